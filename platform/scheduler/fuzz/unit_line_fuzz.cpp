// Command lines and calendar values read from unit files: every word read back quotes and reads
// back to itself, and every calendar value that parses is the one it builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/scheduler/scheduler.h"
#include "platform/win/service_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words, again;
  if (plat::sched::splitCommandLine(text, words)) {
    for (const std::string& w : words) {
      if (w.empty() || plat::sched::checkArgument(w) != 0) continue;
      if (!plat::sched::splitCommandLine(plat::quoteArg(w), again) || again.size() != 1 ||
          again[0] != w)
        std::abort();
    }
  }
  plat::sched::Schedule s;
  if (plat::sched::parseCalendar(text, s) && plat::sched::calendarText(s) != text) std::abort();
  return 0;
}
