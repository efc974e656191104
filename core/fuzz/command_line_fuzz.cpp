// Command lines of any shape: splitting must end and never read past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::splitCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
