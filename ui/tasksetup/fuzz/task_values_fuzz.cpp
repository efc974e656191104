// Task property values as a server may send them: each input line is the value of one property
// of a stored task, which is opened, read, changed and saved again over the in-memory server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/tasksetup/page_values.h"
#include "ui/tasksetup/task_config.h"
#include "ui/tasksetup/task_values.h"
#include "ui/tasksetup/tests/fake_task_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tasksetup;
  static const char* const kNames[] = {
      "USES_QNRX", "QNRX_A_CONFIG_0", "QNRX_A_CONFIG_1", "FlagsGui",
      "FlagsScan", "StatSendCOunt",   "VirusAction",     "Icons",
      "InclAreas", "NetAlert",        "TestException0",  "TestException1",
      "Priority",  "InclFileTypes",   "RunVirus",        "QNRX_B_CONFIG_0"};
  std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<u8> block;
  if (hexToBlock(text, &block)) {
    std::string back = blockToHex(block);
    for (size_t i = 0; i < text.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[i])) != back[i]) std::abort();
  }

  testing::FakeTaskHost host;
  u32 t = host.addTask(size && data[0] == '*' ? "*SSaver" : "Fuzzed");
  size_t at = 0;
  for (const char* name : kNames) {
    if (at > text.size()) break;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    host.put(t, name, text.substr(at, end - at));
    at = end + 1;
  }
  SConfigurationData req;
  req.session = 7;
  req.task = host.recordOf(t);
  TaskConfig cfg(host, 7);
  if (cfg.Open(&req) != 0) return 0;
  if (cfg.virusAction.size() < 48) std::abort();
  for (int i = 0; i < 4; ++i)
    if (((cfg.icons >> (8 * i)) & 0xFF) == 0) std::abort();
  // The area and exception lists give back every stored entry and bit they do not change.
  for (u32 packs : {0u, kPackMapi | kPackExchange}) {
    u32 flags = cfg.flagsArea;
    std::vector<std::string> areas;
    writeAreas(readAreas(flags, cfg.inclAreas, packs, packs != 0), &flags, &areas);
    std::vector<std::string> stored;
    for (const auto& a : cfg.inclAreas)
      if (!a.empty()) stored.push_back(a);
    if (flags != cfg.flagsArea || areas.size() != stored.size()) std::abort();
  }
  cfg.modified = true;
  cfg.Commit();
  return 0;
}
