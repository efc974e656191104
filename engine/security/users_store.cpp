/*
 * Holds the accounts in records_ and moves them between memory and the scrambled users file.
 * load() parses the file and adds missing built-in accounts; edits set changed_, and save() writes
 * when that flag is set. checkLogin() works in place on a login message, with failures_ making
 * repeated wrong passwords wait. One mutex guards this state, and setLocked(), addBuiltins() and
 * heldBack() rely on their caller to hold it.
 */
#include "engine/security/users_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/checksums.h"
#include "core/files.h"
#include "core/server_control.h"
#include "engine/security/file_io.h"
#include "platform/win/atomic_file.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn::security {
namespace {

using msg::ld32;
using msg::st32;

struct Builtin {
  const char* user;
  const char* group;
  u32 flags;
  u32 owner, groupRights, others;
  int password;  // 0 none, 1 administrator's setting, 2 SpecialUser's setting
};

// Made at load when missing, in this order.
constexpr Builtin kBuiltins[] = {
    {"", kAnonymous, 0xC0000F10, 0xFF1D, 0x1B08, 0x1B08, 0},
    {kAdministrator, "", 0x80000001, 0xFF1D, 0xFF1D, 0xFF1D, 1},
    {kAnonymous, kAnonymous, 0x20000000, 0, 0, 0, 0},
    {kSpecialUser, "", 0x80000001, 0xFF1D, 0xFF1D, 0xFF1D, 2},
};

bool isBuiltin(const UserRecord& r, const Builtin& b) { return r.sameNames(b.user, b.group); }

// The digest that stands for "no password".
void zeroDigest(u8 out[16]) { passwordDigest("", out); }

// A stored digest of 16 zero bytes: no password was ever set; no password matches it.
bool unsetDigest(const u8* d) {
  static constexpr u8 kBlank[16] = {};
  return std::memcmp(d, kBlank, 16) == 0;
}

// An empty password counts for both names, kShippedSpecialUserPassword for kSpecialUser alone. A
// record with a group name does not count, even if its user is kAdministrator.
bool isShippedPassword(const UserRecord& r) {
  if (r.isGroup() || !r.group().empty()) return false;
  const bool admin = plat::asciiIEquals(r.user(), kAdministrator);
  const bool special = plat::asciiIEquals(r.user(), kSpecialUser);
  if (!admin && !special) return false;
  u8 d[16];
  passwordDigest("", d);
  if (std::memcmp(r.digest(), d, 16) == 0) return true;
  passwordDigest(kShippedSpecialUserPassword, d);
  return special && std::memcmp(r.digest(), d, 16) == 0;
}

}  // namespace

CDefinitions::CDefinitions(StoreConfig config) : config_(std::move(config)) {}

CDefinitions::~CDefinitions() {
  // Digests are secrets of a kind: leave none in freed memory.
  for (auto& r : records_) std::memset(r.bytes.data(), 0, r.bytes.size());
}

std::string CDefinitions::filePath() const {
  return (std::filesystem::path(config_.folder) / kUsersFileName).string();
}

u64 CDefinitions::nowMs() const {
  if (config_.clockMs) return config_.clockMs();
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

bool CDefinitions::changed() const {
  std::lock_guard lock(mutex_);
  return changed_;
}

std::vector<UserRecord> CDefinitions::parseImage(const std::vector<u8>& image) {
  std::vector<UserRecord> out;
  // Without this test the unsigned subtraction below would wrap to a huge count. The division then
  // drops a partial entry at the end.
  if (image.size() < kStampSize) return out;
  size_t n = (image.size() - kStampSize) / kFileEntrySize;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const u8* entry = image.data() + kStampSize + i * kFileEntrySize;
    u32 head = ld32(entry, 0);
    u8 plain[kUserRecordSize];
    std::memcpy(plain, entry + 4, kUserRecordSize);
    // The same call scrambles and restores, given the same start. It must run before fromBytes(),
    // whose terminators would otherwise land in scrambled bytes.
    aSimpleCipher(plain, kUserRecordSize, head & 0xFFFF);
    UserRecord r = UserRecord::fromBytes(plain);
    std::memset(plain, 0, sizeof plain);
    // Each entry carries its own version. buildImage() writes 226 for all, so after a save neither
    // this widening nor the shipped-password test applies again.
    r.convertFromVersion(head >> 16);
    // Administrator and SpecialUser came with passwords everyone knows; until a new one is set
    // they take no login.
    if ((head >> 16) <= kShippedPasswordsVersion && isShippedPassword(r))
      std::memset(r.digest(), 0, 16);
    out.push_back(r);
  }
  return out;
}

u32 CDefinitions::load() {
  std::string path = filePath();
  // A save cut short by a kill in an earlier version left its temporary copy under this name.
  plat::removeTempLeftovers(config_.folder, std::string(".") + kUsersFileName + ".");
  // Stays empty if the file fails the check or cannot be read, and load() goes on with the
  // built-in accounts alone. Reading comes before the lock, so other callers do not wait for the
  // disk.
  std::vector<UserRecord> loaded;
  if (aCheckDataFileValidity(path.c_str()) == 0) {
    std::vector<u8> image;
    if (readWholeFile(path, image) == 0) loaded = parseImage(image);
    std::fill(image.begin(), image.end(), 0);
  }
  std::lock_guard lock(mutex_);
  records_ = std::move(loaded);
  // Rewritten at the first save so the records get new scrambler starts.
  changed_ = !records_.empty();
  // Must follow the assignment to changed_, which it may set again: an empty table starts as false
  // and turns true with the first account added.
  addBuiltins();
  return builtinsPresent() ? 0 : plat::kErrNotEnoughMemory;
}

bool CDefinitions::builtinsPresent() const {
  for (const auto& b : kBuiltins) {
    bool found = false;
    for (const auto& r : records_) found = found || isBuiltin(r, b);
    if (!found) return false;
  }
  return true;
}

void CDefinitions::addBuiltins() {
  for (const auto& b : kBuiltins) {
    const std::string& pw = b.password == 1   ? config_.administratorPassword
                            : b.password == 2 ? config_.specialUserPassword
                                              : std::string();
    // An administrator account gets a password from the settings or none usable at all.
    const bool usable =
        b.password != 0 && !pw.empty() && !(b.password == 2 && pw == kShippedSpecialUserPassword);
    bool found = false;
    for (auto& r : records_) {
      if (!isBuiltin(r, b)) continue;
      found = true;
      // One still waiting for its first password takes the settings' one (an upgrade keeps the
      // update program's password working).
      if (usable && !r.isGroup() && unsetDigest(r.digest())) {
        passwordDigest(pw, r.digest());
        changed_ = true;
      }
      break;
    }
    if (found) continue;
    UserRecord r;
    r.setWord(UserRecord::kCreated, static_cast<u32>(std::time(nullptr)));
    r.setWord(UserRecord::kRightsOwner, b.owner);
    r.setWord(UserRecord::kRightsGroup, b.groupRights);
    r.setWord(UserRecord::kRightsOthers, b.others);
    r.setWord(UserRecord::kFlags, b.flags);
    r.setUser(b.user);
    r.setGroup(b.group);
    // Three outcomes: password 0 gets the no-password digest, a usable setting gets its own, and
    // an administrator account without one gets 16 zero bytes, which checkLogin() refuses whatever
    // is sent.
    if (b.password == 0 || usable)
      passwordDigest(pw, r.digest());
    else
      std::memset(r.digest(), 0, 16);
    records_.push_back(r);
    changed_ = true;
  }
}

std::vector<u8> CDefinitions::buildImage() const {
  std::vector<u8> image(kStampSize + records_.size() * kFileEntrySize, 0);
  for (size_t i = 0; i < records_.size(); ++i) {
    u8* entry = image.data() + kStampSize + i * kFileEntrySize;
    u32 start = aSimpleCipherStart();
    // With start 0x1234 the head is 0x00E21234, which parseImage() splits into version 226 (0xE2)
    // and that start. The head stays unscrambled, as it is needed to restore the rest.
    st32(entry, 0, (kRecordVersion << 16) | (start & 0xFFFF));
    std::memcpy(entry + 4, records_[i].bytes.data(), kUserRecordSize);
    aSimpleCipher(entry + 4, kUserRecordSize, start & 0xFFFF);
  }
  u8 stamp[16];
  // The hash covers the finished entries while the stamp's own bytes are still zero, so the stamp
  // must be written last.
  aGenerateHash128(image.data(), static_cast<u32>(image.size()), stamp);
  std::memcpy(image.data(), stamp, sizeof stamp);
  return image;
}

u32 CDefinitions::save() {
  // Held through the file write, so no edit can come between building the image and clearing
  // changed_ and be lost. On failure changed_ stays set and the next save() tries again.
  std::lock_guard lock(mutex_);
  if (!changed_) return 0;
  std::vector<u8> image = buildImage();
  const std::string path = filePath();
  u32 rc = aUpdateFile(image.data(), static_cast<u32>(image.size()), path.c_str(), "new",
                       config_.backupExtension.c_str());
  std::fill(image.begin(), image.end(), 0);
  if (rc == 0) {
    changed_ = false;
    // The stamp file dates the users file for the update program.
    orxCreateStampFile(filePath().c_str(), nullptr);
  }
  return rc;
}

bool CDefinitions::checkLogin(u8* body, bool ownLogin, bool remote, std::string_view peer) {
  std::lock_guard lock(mutex_);
  std::memset(body + msg::kLoginRights, 0, 16);
  auto putWords = [&](const UserRecord& r, bool orIn) {
    // The four words are the three rights and the flags, which lie side by side in the record.
    // With orIn a group adds to its member, flags included: 0x1 and 0x2 give 0x3.
    for (u32 k = 0; k < 4; ++k) {
      u32 v = r.word(UserRecord::kRightsOwner + 4 * k);
      u32 off = msg::kLoginRights + 4 * k;
      st32(body, off, orIn ? (ld32(body, off) | v) : v);
    }
  };
  std::string user, group;
  if (ownLogin) {
    // Fallback for a table with neither a guest-flagged user nor kAnonymous. In the loop a
    // guest-flagged user wins even after kAnonymous was taken; no password is checked on this
    // path.
    UserRecord taken;
    taken.setWord(UserRecord::kRightsOwner, 0xFF1D);
    taken.setWord(UserRecord::kRightsGroup, 0x1B08);
    taken.setWord(UserRecord::kFlags, 0xC0000F10);
    taken.setUser(kAnonymous);
    taken.setGroup(kAnonymous);
    for (const auto& r : records_) {
      if (!r.isGroup() && (r.flags() & kAccGuest)) {
        taken = r;
        break;
      }
      if (r.sameNames(kAnonymous, kAnonymous)) taken = r;
    }
    putWords(taken, false);
    user = taken.user();
    group = taken.group();
  } else {
    user = msg::fieldText(body + msg::kLoginUser, 32);
    group = msg::fieldText(body + msg::kLoginGroup, 32);
    u8 digest[16];
    std::memcpy(digest, body + msg::kLoginDigest, 16);
    u8 none[16];
    zeroDigest(none);
    // An account with the no-password digest takes local logins only. For a remote one it is
    // passed over below, the guest's included, although the answer was noted as right.
    auto localOnly = [&](const UserRecord& r) { return std::memcmp(r.digest(), none, 16) == 0; };
    // Guessing passwords is slowed per account and peer, and per peer; the dispatcher is never
    // made to wait. Keyed by peer, so one peer's wrong tries keep no other peer out.
    const std::string peerKey = "peer " + std::string(peer);
    const std::string failKey =
        peerKey + "\n" + plat::asciiLower(user) + "/" + plat::asciiLower(group);
    const u64 now = nowMs();
    const bool held = heldBack(failKey, now) || heldBack(peerKey, now);
    // Only a login that asks for no account, or for the guest's, may be given the guest's.
    const bool asksForGuest = user.empty() || plat::asciiIEquals(user, kAnonymous);
    bool accepted = false;
    // The first pass tries the account as asked, the second the guest with no password. A wrong
    // password for a named account ends at the break, while an empty user name goes on to the
    // guest even when held back.
    for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
      if (attempt == 1) {
        if (!asksForGuest) break;
        user = kAnonymous;
        group = kAnonymous;
        zeroDigest(digest);
        std::memset(body + msg::kLoginRights, 0, 16);
      }
      const UserRecord* userRec = nullptr;
      const UserRecord* groupRec = nullptr;
      for (const auto& r : records_) {
        if (!r.isGroup()) {
          if (!userRec && r.sameNames(user, group)) {
            // While held back the account takes no password, and the attempt is not counted.
            bool right = !(attempt == 0 && held) && !unsetDigest(r.digest()) &&
                         orxValidatePassword(r.digest(), digest);
            if (attempt == 0 && !held) {
              noteLoginResult(failKey, right, now, kLoginFailuresFree);
              // The guest's password is everyone's: it says nothing of who guesses.
              if (!(r.flags() & kAccGuest)) noteLoginResult(peerKey, right, now, kPeerFailuresFree);
            }
            if (right && !(remote && localOnly(r))) userRec = &r;
          }
        } else if (!groupRec && !group.empty() && plat::asciiIEquals(r.group(), group)) {
          groupRec = &r;
        }
        if (userRec && (groupRec || group.empty())) break;
      }
      if (userRec) {
        putWords(*userRec, false);
        if (groupRec) putWords(*groupRec, true);
        accepted = true;
      }
    }
    std::memset(digest, 0, sizeof digest);
    if (!accepted) return false;
  }
  msg::setFieldText(body + msg::kLoginUser, 32, user);
  msg::setFieldText(body + msg::kLoginGroup, 32, group);
  // Lower case makes the hashes agree however the names were typed: user Bob in group Ops hashes
  // "bobops" for the owner and "ops" for the group.
  std::string lu = plat::asciiLower(user), lg = plat::asciiLower(group);
  std::string both = lu + lg;
  aGenerateHash128(both.data(), static_cast<u32>(both.size()), body + msg::kLoginOwnerHash);
  aGenerateHash128(lg.data(), static_cast<u32>(lg.size()), body + msg::kLoginGroupHash);
  return true;
}

bool CDefinitions::heldBack(const std::string& key, u64 now) const {
  auto it = failures_.find(key);
  return it != failures_.end() && now < it->second.heldUntil;
}

// One right answer clears the key's whole count. While the table is full of waits still running, a
// new key is not counted, but known keys are.
void CDefinitions::noteLoginResult(const std::string& key, bool right, u64 now, u32 free) {
  if (right) {
    failures_.erase(key);
    return;
  }
  // Peers come and go: counts whose wait is over and that have not reached it yet are let go
  // before the table grows without bound.
  constexpr size_t kMostCounts = 4096;
  if (failures_.size() >= kMostCounts && !failures_.count(key))
    std::erase_if(failures_, [&](const auto& e) { return e.second.heldUntil <= now; });
  if (failures_.size() >= kMostCounts && !failures_.count(key)) return;
  Failures& f = failures_[key];
  ++f.count;
  if (f.count >= free) {
    // The wait doubles with each counted failure: 1000 ms when count reaches free, 8000 ms three
    // failures later, up to kLoginBackoffMaxMs. The cap of 16 keeps the shift within 64 bits
    // however high count climbs.
    u32 shift = std::min<u32>(f.count - free, 16);
    f.heldUntil = now + std::min<u64>(u64(1000) << shift, kLoginBackoffMaxMs);
  }
}

u32 CDefinitions::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<u32>(records_.size());
}

std::optional<UserRecord> CDefinitions::get(u32 index) const {
  std::lock_guard lock(mutex_);
  if (index >= records_.size()) return std::nullopt;
  return records_[index];
}

u32 CDefinitions::set(u32 index, const UserRecord& record) {
  std::lock_guard lock(mutex_);
  return setLocked(index, record);
}

// The names pick the record to replace. With 4 records, known names and index 7 give
// kErrAccessDenied, while unknown names are appended whatever the index. 0xFFFFFFFF stands for no
// index.
u32 CDefinitions::setLocked(u32 index, const UserRecord& in) {
  UserRecord record = UserRecord::fromBytes(in.bytes.data());
  static constexpr u8 kBlank[16] = {};
  bool blankDigest = std::memcmp(record.digest(), kBlank, 16) == 0;
  std::string user = record.user(), group = record.group();
  UserRecord* existing = nullptr;
  for (auto& r : records_)
    if (r.sameNames(user, group)) {
      existing = &r;
      break;
    }
  if (existing && (index == 0xFFFFFFFFu || index < records_.size())) {
    // A blank digest means the password is to stay. For a new account it becomes the no-password
    // digest below, as 16 zero bytes would bar every password.
    if (blankDigest) std::memcpy(record.digest(), existing->digest(), 16);
    *existing = record;
    changed_ = true;
    return 0;
  }
  if (existing) return plat::kErrAccessDenied;
  if (blankDigest) passwordDigest("", record.digest());
  records_.push_back(record);
  changed_ = true;
  return 0;
}

u32 CDefinitions::setPassword(const std::string& user, const std::string& group,
                              const u8 digest[16]) {
  std::lock_guard lock(mutex_);
  for (auto& r : records_) {
    if (r.isGroup() || !r.sameNames(user, group)) continue;
    static constexpr u8 kBlank[16] = {};
    if (std::memcmp(digest, kBlank, 16) == 0) return 0;
    std::memcpy(r.digest(), digest, 16);
    changed_ = true;
    return 0;
  }
  return plat::kErrFileNotFound;
}

u32 CDefinitions::remove(u32 index) {
  std::lock_guard lock(mutex_);
  if (index >= records_.size()) return plat::kErrInvalidParameter;
  // Later records move down by one, so indexes held by callers shift: after remove(1) the old
  // record 2 is record 1. A built-in account removed here comes back at the next load().
  records_.erase(records_.begin() + index);
  changed_ = true;
  return 0;
}

// Parses before taking the lock, then merges everything under it, so no login sees half an update.
// The users file gets the result at the next save().
u32 CDefinitions::mergeUpdateFile(const std::string& path) {
  u32 rc = aCheckDataFileValidity(path.c_str());
  if (rc != 0) return rc;
  std::vector<u8> image;
  rc = readWholeFile(path, image);
  if (rc != 0) return rc;
  std::vector<UserRecord> incoming = parseImage(image);
  std::fill(image.begin(), image.end(), 0);
  std::lock_guard lock(mutex_);
  for (const auto& r : incoming) {
    if (!(r.flags() & kAccUpdatable)) continue;
    if (r.sameNames(kSpecialUser, "")) continue;
    // Cannot fail with this index, so the result is dropped. A shipped password in an old file
    // arrives blank from parseImage(), so an existing account keeps its current one.
    setLocked(0xFFFFFFFFu, r);
  }
  return 0;
}

}  // namespace qn::security
