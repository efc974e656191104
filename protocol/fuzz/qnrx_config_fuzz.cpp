// The hex pieces of the resident configuration come from the tasks file: lines of the input are
// the pieces. Whatever decodes must encode back to the same block.
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/qnrx_config_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  auto block = qnrx::decodeStandardConfig(pieces);
  if (block && qnrx::decodeStandardConfig(qnrx::encodeStandardConfig(*block)) != block)
    std::abort();
  return 0;
}
