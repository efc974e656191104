// Compressed DOS programs: what a COM or EXE file's first bytes say about its load image, the
// table of packer signatures near the entry point, the decompressors of PKLite, LZEXE, Diet and
// Ice, and the rebuilt program file. Everything reads through a ByteSource, so the pack, the tests
// and the fuzzers share one path. The packed program's own code is never run.
#pragma once
#include <string>

#include "platform/win/types.h"
#include "plugins/unpack/byte_source.h"

namespace unpack::exe {

// A rebuilt load image may not exceed what DOS can load; its relocation table is bounded by the
// 16-bit entry count of the MZ header.
inline constexpr size_t kMaxImageBytes = 1u << 20;
inline constexpr size_t kMaxRelocationBytes = 0xFFFF * 4;

enum class ImageKind { Exe, Com };

struct ExecutableImage {
  ImageKind kind = ImageKind::Com;
  u32 entry = 0;       // first instruction, within the load image
  u32 headerSize = 0;  // bytes before the load image
  u32 imageSize = 0;
  u8 header[28] = {};
};

// False when the file cannot be used (an EXE whose entry lies beyond its image, or a COM file
// larger than 0xFEFD bytes).
bool readExecutableImage(const ByteSource& file, ExecutableImage& out);

enum Method : u16 {
  kNotUnpackable = 0,
  kPkliteTiny = 1,
  kPkliteSmall = 2,
  kPkliteLarge = 3,
  kIce = 4,
  kLzexe = 5,
  kDiet = 6
};

struct SignatureRow {
  const char* family;
  const char* version;
  u8 signature[20];  // 0xDD after the first byte matches any byte
  u8 length;
  u16 method;
  u32 entryMin;
  u32 dataStart;
  u32 signatureOffset;
  u32 variant;
};

inline constexpr int kSignatureRows = 32;
const SignatureRow& signatureRow(int index);
bool rowMatches(const ByteSource& file, const ExecutableImage& image, const SignatureRow& row);
// The first matching row, or -1.
int findSignature(const ByteSource& file, const ExecutableImage& image);

struct Unpacked {
  bool exe = false;
  std::string image;
  std::string relocations;  // entries of offset word, segment word
  u16 cs = 0, ip = 0, ss = 0, sp = 0;
};

// Runs the decompressor of a row's method; 0 or RC_UNPACK_FAILED.
u32 decompress(const ByteSource& file, const ExecutableImage& image, const SignatureRow& row,
               Unpacked& out);
// Recognises and decompresses a whole file; 0 or RC_UNPACK_FAILED.
u32 unpackProgram(const ByteSource& file, Unpacked& out);

// The rebuilt COM or EXE file.
std::string writeProgram(const Unpacked& program);

}  // namespace unpack::exe
