/*
 * Looks up the computer name behind a session and builds the display form of a found item's object
 * name, optionally as a path on that computer.
 */
#include "ui/forms/found_names.h"

#include <cstring>

#include "outside/shared/qnshared.h"

namespace forms {

std::string serverComputer(u32 session) {
  std::string computer;
  comLockServers(1);
  // The name is copied before the unlock, since the connection found belongs to the locked table.
  if (const _SComputer* c = comFindServerConn(session)) {
    if (!(c->flags & COMPUTER_LOCAL) && c->address != 0) computer = c->name;
  }
  comLockServers(0);
  return computer;
}

std::string friendlyName(const FoundItem& item, const std::string& computer) {
  // Room for a "\\computer\" before a full-length name.
  char name[520] = {};
  std::memcpy(name, item.name, sizeof item.name);
  name[sizeof item.name - 1] = 0;
  sclCreateFriendFileName(name, computer.empty() ? nullptr : computer.c_str());
  return name;
}

}  // namespace forms
