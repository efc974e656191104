// CDefinitions: the server's user accounts and the users file "orx32s.dat".
//
// File layout: a 16-byte validity stamp over the whole file, then 232-byte entries: a u32 head
// (low 16 bits the scrambler start, high 16 bits the record version) and the 228-byte UserRecord
// scrambled from that start. The record count is (size - 16) / 232.
//
// Thread-safe: every operation takes the store's lock. The store does no I/O except in load(),
// save() and mergeUpdateFile().
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/security/user_record.h"

namespace qn::security {

inline constexpr char kUsersFileName[] = "orx32s.dat";
inline constexpr char kSpecialUser[] = "SpecialUser";
inline constexpr char kAnonymous[] = "Anonymous";
inline constexpr char kAdministrator[] = "Administrator";
// The password SpecialUser was shipped with; known to everyone, so never accepted.
inline constexpr char kShippedSpecialUserPassword[] = "Quarn32Update";
inline constexpr u32 kFileEntrySize = 232;
inline constexpr u32 kStampSize = 16;

struct StoreConfig {
  std::string folder;  // read-write data folder holding the users file
  // Passwords the built-in accounts get when they are made; settings of the installation. Empty
  // leaves the account without a usable password until an administrator sets one.
  std::string administratorPassword;
  std::string specialUserPassword;
  std::string backupExtension = "ori";
  // Milliseconds of a steady clock; the login back-off is measured with it (tests set their own).
  std::function<u64()> clockMs;
};

// Wrong passwords for an account in a row before its logins are held back, and the longest wait.
inline constexpr u32 kLoginFailuresFree = 3;
// Wrong passwords from one peer, whatever the accounts, before that peer is held back.
inline constexpr u32 kPeerFailuresFree = 10;
inline constexpr u64 kLoginBackoffMaxMs = 30000;

class CDefinitions {
 public:
  explicit CDefinitions(StoreConfig config);
  ~CDefinitions();
  CDefinitions(const CDefinitions&) = delete;
  CDefinitions& operator=(const CDefinitions&) = delete;

  // Reads the users file (an unreadable or unstamped file loads nothing) and adds the missing
  // built-in accounts. Administrator and SpecialUser records written before their shipped
  // passwords were withdrawn lose those passwords (empty, or SpecialUser's old one) and wait for
  // one to be set. 0 when all four built-ins exist afterwards, else 8.
  u32 load();
  // Writes the file when something changed since the last good save, with fresh scrambler
  // starts, through aUpdateFile (the old file kept as the backup; durable once it answers 0).
  // 0 or the file error; the changed flag stays set on failure so the next call retries.
  u32 save();
  bool changed() const;

  // Login check on a login body (1584 bytes). ownLogin picks the server's own account. Fills
  // body 32..223 (names, owner and group hash, the four rights words). True when accepted. An
  // account whose password was never set takes no login at all; a remote caller (neither
  // AF_UNIX nor loopback) cannot log in to an account with an empty password. A login that names
  // an account and fails is refused: the guest is taken only for a login that asks for it (no
  // user name, or the guest's name).
  // peer names where the login came from (the peer's uid or address). After kLoginFailuresFree
  // wrong passwords in a row for an account from one peer, that account takes no login from that
  // peer for a while (1 s, doubling with each further failure, up to kLoginBackoffMaxMs); after
  // kPeerFailuresFree wrong passwords from one peer for any accounts, that peer is held back
  // likewise. An attempt in that time is refused as a wrong one, uncounted. Other peers are never
  // held back by them. A right password outside that time clears the account's count for that
  // peer, and the peer's.
  bool checkLogin(u8* body, bool ownLogin, bool remote = false, std::string_view peer = {});

  u32 count() const;
  std::optional<UserRecord> get(u32 index) const;
  // Overwrites the record with the same names, or appends a new one; 5 when the names exist and
  // the index lies beyond the store (the index never selects a record). A record whose digest
  // is blank (16 zero bytes, as listings hand it out) keeps the stored password.
  u32 set(u32 index, const UserRecord& record);
  // Changes only the password digest of the user record with these names; a blank digest changes
  // nothing. 2 when there is no such user record. A stored blank digest means "never set".
  u32 setPassword(const std::string& user, const std::string& group, const u8 digest[16]);
  // 87 for -1 or an index beyond the store.
  u32 remove(u32 index);
  // Merges the accounts flagged for updates from another users file, except "SpecialUser".
  // The file's stamp error, read error, or 0.
  u32 mergeUpdateFile(const std::string& path);

  std::string filePath() const;

  // Parses a whole users file image into records (the stamp is checked by the caller); a
  // partial entry at the end is ignored.
  // Shipped passwords of records older than kRecordVersion are withdrawn here.
  static std::vector<UserRecord> parseImage(const std::vector<u8>& image);

 private:
  std::vector<u8> buildImage() const;  // under mutex_
  void addBuiltins();                  // under mutex_
  u32 setLocked(u32 index, const UserRecord& record);
  bool builtinsPresent() const;
  u64 nowMs() const;
  void noteLoginResult(const std::string& key, bool right, u64 now, u32 free);  // under mutex_
  bool heldBack(const std::string& key, u64 now) const;                         // under mutex_

  struct Failures {
    u32 count = 0;
    u64 heldUntil = 0;
  };

  StoreConfig config_;
  mutable std::mutex mutex_;
  std::vector<UserRecord> records_;
  bool changed_ = false;
  // Wrong-password counts by peer and lower-cased "user/group" (existing accounts only), and by
  // peer alone.
  std::map<std::string, Failures> failures_;
};

}  // namespace qn::security
