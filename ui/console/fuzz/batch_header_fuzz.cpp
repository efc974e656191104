// The results batch file header reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/console/batch_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::console::BatchHeader header;
  if (qn::console::parseBatchHeader(
          std::string_view(reinterpret_cast<const char*>(data), size), &header) == 0) {
    for (const auto& [name, value] : header.properties) qn::console::batchPropertyCopied(name);
  }
  return 0;
}
