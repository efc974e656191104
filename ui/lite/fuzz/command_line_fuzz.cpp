// QnLite's command line on arbitrary words (ended by zero bytes): every word that is not an
// option is one path, whole and in order, and only "-min" (any case) or "/min" minimise.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ui/lite/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto words = qnfuzz::words(data, size);
  const LiteCommandLine line = ParseLiteCommandLine(words);
  size_t next = 0;
  bool minimized = false;
  for (const std::string& w : words) {
    if (w == "/min" || (!w.empty() && w[0] == '-')) {
      minimized = minimized || w == "/min" || ::strcasecmp(w.c_str(), "-min") == 0;
      continue;
    }
    if (w.empty()) continue;
    if (next >= line.paths.size() || line.paths[next] != w) std::abort();
    ++next;
  }
  if (next != line.paths.size() || minimized != line.minimized) std::abort();
  return 0;
}
