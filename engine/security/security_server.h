// The security server: owns the accounts store, checks logins for the communication server and
// answers the account messages (class 5). Runs on the dispatcher thread; login checks and saves
// may come from other threads, the store locks itself.
#pragma once
#include <functional>
#include <memory>

#include "engine/security/users_store.h"

namespace qn::security {

struct SecurityConfig {
  StoreConfig store;
  // Updated users files are taken only from inside this folder (the update program's working
  // folder).
  std::string updateFolder;
};

// True when a session's identity block is the update program's account ("SpecialUser", no group).
bool isSpecialUserIdentity(const u8* identity);

class SecurityServer {
 public:
  // Copies the 192-byte identity block of a full session; false when there is none.
  using IdentityLookup = std::function<bool(u32 session, u8* identity)>;
  using StoppingFlag = std::function<bool()>;

  SecurityServer(SecurityConfig config, IdentityLookup identity, StoppingFlag stopping);
  ~SecurityServer();

  // Loads the users file and makes the built-in accounts; the result (0 or 8) is kept, and a
  // non-zero one refuses every login and answers every account message with it.
  u32 start();
  // Saves pending changes and drops the store.
  void stop();
  u32 startResult() const { return startResult_; }

  // Login check on a login body; see CDefinitions::checkLogin. False when not started.
  bool checkLogin(u8* body, bool ownLogin, bool remote = false, std::string_view peer = {});
  // Class-5 handler: takes the whole record, answers the status for body word 2. A session that
  // is not an administrator's may only set the password digest of the account it logged in as
  // (not the guest's nor SpecialUser's); every other field of that record stays as stored.
  u32 handle(u8* record);

  CDefinitions* store() { return store_.get(); }

 private:
  bool isAdministrator(u32 session) const;
  bool isSpecialUser(u32 session) const;
  bool insideUpdateFolder(const std::string& path) const;
  // The change's result, or the error of saving it when it succeeded.
  u32 saved(u32 rc);
  u32 setOwnPassword(u32 session, const UserRecord& record);
  std::optional<UserRecord> findUser(const std::string& user, const std::string& group) const;

  SecurityConfig config_;
  IdentityLookup identity_;
  StoppingFlag stopping_;
  std::unique_ptr<CDefinitions> store_;
  u32 startResult_ = 50;
};

}  // namespace qn::security
