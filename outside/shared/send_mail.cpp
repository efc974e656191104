/*
 * Starts xdg-email detached with an argument list, the subject option only when there is one, and
 * returns the start's status.
 */
#include "outside/shared/qnshared.h"
#include "platform/win/spawn.h"
#include "platform/win/win_error.h"

QN_API u32 SendMail(const char* address, const char* subject) {
  if (!address || !*address || *address == '-') return plat::kErrInvalidParameter;
  std::vector<std::string> argv{"xdg-email"};
  if (subject && *subject) {
    argv.push_back("--subject");
    argv.push_back(subject);
  }
  argv.push_back(address);
  return plat::spawnDetached(argv);
}
