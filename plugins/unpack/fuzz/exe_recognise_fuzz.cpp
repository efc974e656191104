// Recognition and unpacking of arbitrary bytes as a DOS program: the header arithmetic, every
// signature row, and whichever decompressor the first matching row names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/unpack/exe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  unpack::MemorySource source(bytes);
  unpack::exe::ExecutableImage image;
  if (unpack::exe::readExecutableImage(source, image)) unpack::exe::findSignature(source, image);
  unpack::exe::Unpacked out;
  if (unpack::exe::unpackProgram(source, out) == 0) {
    if (out.image.size() > unpack::exe::kMaxImageBytes ||
        out.relocations.size() > unpack::exe::kMaxRelocationBytes)
      std::abort();
    unpack::exe::writeProgram(out);
  }
  return 0;
}
