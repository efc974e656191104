// The results batch file reader over arbitrary bytes: the header, then every record behind it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "outside/shared/batch_results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qn::shared::BatchHeader header;
  if (qn::shared::parseBatchHeader(bytes, &header) != 0) return 0;
  std::istringstream in(bytes.substr(header.recordsOffset));
  MessageBody body;
  while (qn::shared::readBatchRecord(in, &body) == 0) {
  }
  return 0;
}
