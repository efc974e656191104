/*
 * Turns argument words into paths and a minimized flag, and filters the words of a hand-over down
 * to usable paths. Both functions are stateless and keep the input order.
 */
#include "ui/lite/command_line.h"

#include <strings.h>

#include "outside/shared/single_instance.h"

namespace {

constexpr size_t kMaxPathBytes = 260;

bool isPath(const std::string& word) {
  if (word.empty() || word.size() >= kMaxPathBytes) return false;
  for (unsigned char c : word)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

LiteCommandLine ParseLiteCommandLine(const std::vector<std::string>& args) {
  LiteCommandLine line;
  for (const std::string& arg : args) {
    if (arg == "/min") {
      line.minimized = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // The pointer skips the dash, so "-MIN" is compared as "MIN" and matches. A lone "-"
      // compares as empty text and is ignored.
      if (::strcasecmp(arg.c_str() + 1, "min") == 0) line.minimized = true;
    } else if (!arg.empty()) {
      line.paths.push_back(arg);
    }
  }
  return line;
}

std::vector<std::string> DecodeLiteHandover(u32 dataWord, const std::vector<std::string>& words) {
  std::vector<std::string> paths;
  if (dataWord != CDS_INSTANCE_PARAMS) return paths;
  for (const std::string& word : words) {
    if (paths.size() == kMaxHandoverPaths) break;
    if (isPath(word)) paths.push_back(word);
  }
  return paths;
}
