// Settings values a server's ini or record may hold: the input's lines are the exclusion list,
// an address in dotted text, an update address and the alert entries (zero bytes apart).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/progsetup/server_values.h"

// Each line feeds one parser, and abort marks a broken rule: a joined list over its limit, an
// address that does not survive formatting, or built alerts over theirs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace progsetup;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size() && lines.size() < 4) {
    size_t end = text.find('\n', at);
    // The fourth line takes the whole rest, newlines included. Setting end to the text's size
    // makes the next start exceed it, which ends the loop.
    if (end == std::string::npos || lines.size() == 3) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  lines.resize(4);

  const ExclusionValues v = joinExclusions(readExclusions(lines[0], size ? data[0] : 0));
  if (v.exclude.size() > kExcludeLimit) std::abort();

  u32 address = 0;
  if (parseDotted(lines[1], &address)) {
    u32 again = 0;
    // Only the value must survive the round trip; the text may differ from the input.
    if (!parseDotted(formatDotted(address), &again) || again != address) std::abort();
  }

  UpdateSections sections;
  for (auto& s : sections) s.address = lines[2];
  std::string location;
  sharedLocation(sections, &location);
  applyLocation(sections, location);

  std::vector<std::string> entries;
  size_t from = 0;
  while (from <= lines[3].size()) {
    size_t end = lines[3].find('\0', from);
    if (end == std::string::npos) end = lines[3].size();
    entries.push_back(lines[3].substr(from, end - from));
    from = end + 1;
  }
  std::vector<std::string> built;
  if (buildAlerts(parseAlerts(entries), &built)) {
    // Counts one zero byte per entry and one closing the list: entries of 3 and 5 characters take
    // 11 bytes.
    size_t bytes = 1;
    for (const auto& e : built) bytes += e.size() + 1;
    if (bytes > kAlertListLimit) std::abort();
  }
  return 0;
}
