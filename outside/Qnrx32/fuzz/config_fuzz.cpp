// The resident task's configuration text as the monitor reads it from the task's properties: the
// input's lines are the pieces "QNRX_STANDARD_CONFIG_0", "_1", ... A block it takes has every list
// ended inside its field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/Qnrx32/monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      pieces.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  pieces.push_back(line);
  auto block = qnrx32::readStandardConfig(
      [&](u32 i) { return i < pieces.size() ? pieces[i] : std::string(); });
  if (block && !qnrx32::listsEndInFields(*block)) __builtin_trap();
  return 0;
}
