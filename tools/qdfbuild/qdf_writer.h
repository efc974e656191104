// Writes the definitions file: the enciphered and packed definitions resource and the
// resource-only PE module that carries it. Used by QnQdfBuild and by tests that need definitions.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qdfbuild {

struct Record {
  u8 flags = 0x1F;  // kinds 0-4; 0x40 wildcard; 0x80 not used
  u8 attr2 = 0;
  std::string name;
  std::vector<u8> signature;
};

// A code segment: triples have an extra part, pairs do not.
struct Segment {
  std::vector<u8> data, extra, code;
};

struct Definitions {
  u16 major = 1;
  u16 minor = 0;
  std::string date = "01.01.2000";  // DD.MM.YYYY
  std::vector<Record> firstByte;    // written sorted by first signature byte
  std::vector<Record> checksum;
  std::vector<Segment> triples, pairs;
};

// Inverse of orxDecodeQdf with the same start value.
void encipher(u8* buffer, size_t length, u16 counter);

// Run-length packing that orxDecompressQdf unpacks.
std::vector<u8> pack(std::span<const u8> data);

// The definitions resource. Returns "" or what is wrong with the definitions.
std::string buildResource(const Definitions& defs, std::vector<u8>* out);

// A resource-only PE32 module with one .rsrc section holding `data` as resource (type, id).
std::vector<u8> buildPeModule(const std::string& type, u16 id, std::span<const u8> data);

// buildResource wrapped in the module and written to `path`. Returns "" or the error.
std::string writeDefinitionsFile(const Definitions& defs, const std::string& path);

}  // namespace qdfbuild
