// Shared by the decompressor fuzzers: runs the pack on a file that a test packer's stub made
// around the fuzzer's bytes, so the bytes reach the decompressor rather than the recogniser, and
// checks the bounds of what comes out.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/unpack/exe_image.h"

inline void unpackStub(const std::string& file) {
  unpack::exe::Unpacked out;
  if (unpack::exe::unpackProgram(unpack::MemorySource(file), out) != 0) return;
  if (out.image.size() > unpack::exe::kMaxImageBytes ||
      out.relocations.size() > unpack::exe::kMaxRelocationBytes || out.relocations.size() % 4 != 0)
    std::abort();
  unpack::exe::writeProgram(out);
}
