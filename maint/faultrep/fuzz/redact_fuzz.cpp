// The settings and tasks files a report carries are outside input: cleaning them must not crash,
// and what it gives must already be clean (a second pass changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "maint/faultrep/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> changes;

  std::string value = text;
  qn::faultrep::redactValue(value);
  std::string again = value;
  if (qn::faultrep::redactValue(again) || again != value) std::abort();

  std::string ini = qn::faultrep::redactIni(text, "fuzz.ini", changes);
  changes.clear();
  if (qn::faultrep::redactIni(ini, "fuzz.ini", changes) != ini || !changes.empty()) std::abort();

  std::vector<uint8_t> tasks;
  qn::faultrep::redactTasksFile(text, "orx32c.dat", tasks, changes);
  return 0;
}
