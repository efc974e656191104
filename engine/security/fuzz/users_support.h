// What the users-file targets share: a users file written into the process's scratch folder with a
// stamp that checks, the store's records, and users files made by the store's own writer.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "engine/security/users_store.h"
#include "fuzz/fuzz_support.h"

namespace usersfuzz {

using qn::security::CDefinitions;
using qn::security::UserRecord;

inline std::string usersFolder() { return (qnfuzz::scratch() / "users").string(); }

inline qn::security::StoreConfig storeConfig() {
  qn::security::StoreConfig cfg;
  cfg.folder = usersFolder();
  cfg.clockMs = [] { return u64(1000); };
  return cfg;
}

// The bytes as a users file (or an update file) at path, stamped so its records are read.
inline void writeStamped(const std::string& path, const uint8_t* data, size_t size) {
  std::vector<u8> image(data, data + size);
  if (image.size() < qn::security::kStampSize) image.resize(qn::security::kStampSize);
  qnfuzz::writeFile(path, image.data(), image.size());
  if (aWriteDataFileValidity(path.c_str()) != 0) std::abort();
}

inline std::vector<UserRecord> records(const CDefinitions& store) {
  std::vector<UserRecord> out;
  for (u32 i = 0, n = store.count(); i < n; ++i) out.push_back(*store.get(i));
  return out;
}

inline bool same(const std::vector<UserRecord>& a, const std::vector<UserRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].bytes != b[i].bytes) return false;
  return true;
}

// Users files made by the store: the built-in accounts, a user and a group of some rights, one of
// them flagged for updates; the file itself is left at path.
inline std::string writeUsersFile(const std::string& folder, bool updatable) {
  qn::security::StoreConfig cfg = storeConfig();
  cfg.folder = folder;
  cfg.administratorPassword = "admin";
  cfg.specialUserPassword = "special";
  CDefinitions store(cfg);
  if (store.load() != 0) std::abort();
  UserRecord user;
  user.setUser("operator");
  user.setGroup("Operators");
  user.setWord(UserRecord::kFlags, updatable ? qn::security::kAccUpdatable | 0x4 : 0x4);
  user.setWord(UserRecord::kRightsOwner, 0xFF1D);
  qn::security::passwordDigest("secret", user.digest());
  store.set(0xFFFFFFFFu, user);
  UserRecord group;
  group.setGroup("Operators");
  group.setWord(UserRecord::kFlags, qn::security::kAccUpdatable);
  group.setWord(UserRecord::kRightsGroup, 0x1B08);
  store.set(0xFFFFFFFFu, group);
  if (store.save() != 0) std::abort();
  return store.filePath();
}

}  // namespace usersfuzz
