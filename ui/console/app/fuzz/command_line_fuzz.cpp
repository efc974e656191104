// QnConsole's command line on arbitrary words (ended by zero bytes): every plain word is one task
// name, whole and in order; "-enh:" lists computers; a password given on it is forgotten when the
// console wipes it. A "-pass:@" file is read only from the scratch folder's name space.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ui/console/app/command_line.h"

namespace {

bool consoleOption(const std::string& rest) {
  auto starts = [&](const char* p) { return ::strncasecmp(rest.c_str(), p, std::strlen(p)) == 0; };
  return ::strcasecmp(rest.c_str(), "min") == 0 || ::strcasecmp(rest.c_str(), "batch") == 0 ||
         starts("enh:") || starts("user:") || starts("group:") || starts("pass:");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto words = qnfuzz::words(data, size);
  // A password file is looked for only inside the scratch folder.
  const std::string folder = qnfuzz::scratch().string() + "/";
  for (std::string& w : words)
    if (w.size() > 6 && ::strncasecmp(w.c_str() + 1, "pass:@", 6) == 0)
      w = w.substr(0, 7) + folder + w.substr(7);
  CConsoleCommandLine line;
  line.ParseCommandLine(words);
  size_t next = 0;
  for (const std::string& w : words) {
    const bool option = !w.empty() && (w[0] == '-' || (w[0] == '/' && consoleOption(w.substr(1))));
    if (option) continue;
    if (next >= line.taskNames.size() || line.taskNames[next] != w) std::abort();
    ++next;
  }
  if (next != line.taskNames.size()) std::abort();
  line.WipePassword();
  if (!line.loginPassword.empty()) std::abort();
  return 0;
}
