// The users file of a test server with Administrator's password set, empty: a fresh users file
// leaves it unusable, and an empty one set on purpose opens it over the local endpoint (and
// loopback) only. The guest gets the given password unless it is empty. True when written.
#pragma once
#include <string>

#include "engine/security/users_store.h"

namespace servertest {

inline bool writeTestAccounts(const std::string& folder, const std::string& guestPassword = "") {
  qn::security::StoreConfig users;
  users.folder = folder;
  qn::security::CDefinitions store(users);
  store.load();
  if (!guestPassword.empty()) {
    qn::security::UserRecord guest = *store.get(2);
    qn::security::passwordDigest(guestPassword, guest.digest());
    store.set(0xFFFFFFFF, guest);
  }
  u8 empty[16];
  qn::security::passwordDigest("", empty);
  return store.setPassword(qn::security::kAdministrator, "", empty) == 0 && store.save() == 0;
}

}  // namespace servertest
