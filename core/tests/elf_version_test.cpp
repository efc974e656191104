// The build's version note: carried by the programs and modules of this build, read from made-up
// images of both ELF classes through program or section headers, refused when damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/elf_note.h"
#include "core/pe_resource.h"
#include "core/version_info.h"

namespace {

// Writes v as width bytes, low byte first, and grows the buffer as needed, so at == b.size()
// appends. The value 0x30001 in 4 bytes becomes 01 00 03 00.
void put(std::vector<u8>& b, size_t at, u64 v, int width) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// Builds one ELF note: the owner's length with its terminator, the description's length in bytes,
// the type, then the owner and the description.
std::vector<u8> note(const std::string& owner, u32 type, std::vector<u32> desc) {
  std::vector<u8> n;
  put(n, 0, owner.size() + 1, 4);
  put(n, 4, desc.size() * 4, 4);
  put(n, 8, type, 4);
  n.insert(n.end(), owner.begin(), owner.end());
  // Adds the terminator and pads to 4 bytes. "Quarn32" ends at 12 + 7 = 19 and is filled to 20;
  // "GNU" ends at 15 and is filled to 16.
  n.resize((n.size() + 1 + 3) & ~size_t{3});
  for (u32 d : desc) put(n, n.size(), d, 4);
  return n;
}

// An ELF header, one header of the note kind (a program header, or a section header) and the
// notes after them.
std::vector<u8> elf(bool wide, bool section, const std::vector<u8>& notes) {
  std::vector<u8> b(wide ? 64 : 52);
  // The magic, the class (2 for 64-bit, 1 for 32-bit), little-endian byte order and the format
  // version.
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = wide ? 2 : 1, b[5] = 1, b[6] = 1;
  const size_t header = b.size(), entry = wide ? (section ? 64 : 56) : (section ? 40 : 32);
  // The notes start right after the single header entry, for example at 64 + 56 = 120 for a 64-bit
  // program header.
  const size_t data = header + entry;
  // Fills in the offset, entry size and entry count of the chosen table only. The fields of the
  // other table stay 0, so the reader has to find the notes through this one.
  if (wide) {
    put(b, section ? 40 : 32, header, 8);
    put(b, section ? 58 : 54, entry, 2);
    put(b, section ? 60 : 56, 1, 2);
  } else {
    put(b, section ? 32 : 28, header, 4);
    put(b, section ? 46 : 42, entry, 2);
    put(b, section ? 48 : 44, 1, 2);
  }
  b.resize(data);
  // A section header has its type at offset 4, where 7 means notes; a program header has it at
  // offset 0, where 4 means notes.
  put(b, header + (section ? 4 : 0), section ? 7 : 4, 4);
  const int w = wide ? 8 : 4;
  // The file offset of the notes, followed by their size. Both fields lie at different places in
  // the four header layouts, except that the 64-bit size is at 32 in both.
  put(b, header + (wide ? (section ? 24 : 8) : (section ? 16 : 4)), data, w);
  put(b, header + (wide ? 32 : (section ? 20 : 16)), notes.size(), w);
  b.insert(b.end(), notes.begin(), notes.end());
  return b;
}

u32 readImage(const std::vector<u8>& image, qn::ElfVersion& v) {
  return qn::readElfVersionNote(
      [&](u64 offset, void* out, size_t size) {
        // The offset is compared first, because image.size() - offset would wrap round to a huge
        // number for an offset past the end.
        if (offset > image.size() || image.size() - offset < size) return false;
        std::memcpy(out, image.data() + offset, size);
        return true;
      },
      v);
}

}  // namespace

TEST(ElfVersion, TheBuildsFilesCarryItsVersion) {
  // QN_BIN_DIR has to be set for this test, since a std::string cannot be made from a null
  // pointer.
  const std::string bin = std::getenv("QN_BIN_DIR");
  for (const std::string& file : {bin + "/libQnCore.so", bin + "/qn_stub_server",
                                  std::string("/proc/self/exe")}) {
    for (u32 which : {1u, 0u}) {
      // Declared inside the loop, so values from the call before cannot stand in for a result that
      // was not written.
      u32 high = 0, low = 0;
      ASSERT_EQ(aGetVersionNumber(file.c_str(), which, &high, &low), 0u) << file;
      EXPECT_EQ(high, u32{QN_BUILD_VERSION_HIGH}) << file;
      EXPECT_EQ(low, u32{QN_BUILD_VERSION_LOW}) << file;
    }
  }
  u32 high = 0;
  // A program of the system has no version of ours: to an update it is older than any.
  EXPECT_EQ(aGetVersionNumber("/bin/sh", 1, &high, nullptr), qn::kErrResourceTypeNotFound);
}

TEST(ElfVersion, MadeUpImages) {
  // The four words are the high and low halves of the file version and then of the product
  // version, as checked below.
  const auto ours = note("Quarn32", 1, {0x30001, 0xE10002, 0x40000, 0x5});
  // A foreign note of 12 + 4 + 20 = 36 bytes comes first, and the reader has to step over it to
  // reach ours.
  std::vector<u8> first = note("GNU", 3, {1, 2, 3, 4, 5});
  first.insert(first.end(), ours.begin(), ours.end());
  // Drops the last word while the note still gives a description of 16 bytes, so the description
  // runs past the end of the note area.
  std::vector<u8> cut(ours.begin(), ours.end() - 4);
  std::vector<u8> headerOnly = elf(true, false, ours);
  // Keeps the magic and the class but cuts the 64-byte header itself, which counts as a bad format
  // and not as a missing note.
  headerOnly.resize(20);
  struct Case {
    const char* what;
    std::vector<u8> image;
    u32 rc;
  } cases[] = {
      {"64-bit, program header", elf(true, false, ours), 0},
      {"32-bit, program header", elf(false, false, ours), 0},
      {"64-bit, section header", elf(true, true, ours), 0},
      {"32-bit, section header", elf(false, true, ours), 0},
      {"after another note", elf(true, false, first), 0},
      {"cut description", elf(true, false, cut), qn::kErrResourceTypeNotFound},
      {"other owner", elf(true, false, note("Quarn3", 1, {1, 2, 3, 4})),
       qn::kErrResourceTypeNotFound},
      {"other type", elf(true, false, note("Quarn32", 2, {1, 2, 3, 4})),
       qn::kErrResourceTypeNotFound},
      {"short description", elf(true, false, note("Quarn32", 1, {1, 2, 3})),
       qn::kErrResourceTypeNotFound},
      {"no ELF", std::vector<u8>(64, 'M'), qn::kErrBadExeFormat},
      {"header only", headerOnly, qn::kErrBadExeFormat},
  };
  for (Case& c : cases) {
    qn::ElfVersion v;
    EXPECT_EQ(readImage(c.image, v), c.rc) << c.what;
    // The version fields are compared only for the images that have to be read successfully.
    if (c.rc == 0) {
      EXPECT_EQ(v.fileHigh, 0x30001u) << c.what;
      EXPECT_EQ(v.fileLow, 0xE10002u) << c.what;
      EXPECT_EQ(v.productHigh, 0x40000u) << c.what;
      EXPECT_EQ(v.productLow, 5u) << c.what;
    }
  }
  std::vector<u8> big = elf(true, false, ours);
  // Byte 5 of an ELF file gives its byte order.
  big[5] = 2;  // big-endian
  qn::ElfVersion v;
  EXPECT_EQ(readImage(big, v), qn::kErrBadExeFormat);
  std::vector<u8> huge = elf(true, false, ours);
  // 64 + 32 is the size field of the one program header. The header is well formed, so the answer
  // is that there is no version, not a bad format.
  put(huge, 64 + 32, u64{1} << 62, 8);  // a note area larger than the file
  EXPECT_EQ(readImage(huge, v), qn::kErrResourceTypeNotFound);
}
