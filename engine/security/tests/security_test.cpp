#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/checksums.h"
#include "engine/security/file_io.h"
#include "engine/security/security_server.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;
using namespace qn;
using namespace qn::security;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("qnsec_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static int& counter() {
    static int c = 0;
    return c;
  }
};

StoreConfig storeConfig(const fs::path& dir) {
  StoreConfig c;
  c.folder = dir.string();
  c.administratorPassword = "";
  c.specialUserPassword = "update-secret";
  return c;
}

UserRecord makeUser(const std::string& user, const std::string& group, const std::string& pw,
                    u32 flags, u32 owner = 0x100) {
  UserRecord r;
  r.setUser(user);
  r.setGroup(group);
  r.setWord(UserRecord::kFlags, flags);
  r.setWord(UserRecord::kRightsOwner, owner);
  passwordDigest(pw, r.digest());
  return r;
}

// Writes a users file the way an older or another server would: entries with the given versions.
void writeUsersFile(const fs::path& file, const std::vector<std::pair<UserRecord, u32>>& recs) {
  std::vector<u8> image(16 + recs.size() * 232, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    u8* e = image.data() + 16 + i * 232;
    u32 start = 77 + u32(i);
    msg::st32(e, 0, recs[i].second << 16 | start);
    std::memcpy(e + 4, recs[i].first.bytes.data(), 228);
    aSimpleCipher(e + 4, 228, start);
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(image.data()), image.size());
  ASSERT_EQ(aWriteDataFileValidity(file.string().c_str()), 0u);
}

msg::Record loginRecord(const std::string& user, const std::string& group, const std::string& pw) {
  msg::Record rec{};
  u8* b = msg::body(rec.data());
  msg::st32(b, msg::kId, MSG_LOGIN);
  msg::setFieldText(b + msg::kLoginUser, 32, user);
  msg::setFieldText(b + msg::kLoginGroup, 32, group);
  passwordDigest(pw, b + msg::kLoginDigest);
  return rec;
}

std::vector<std::string> names(CDefinitions& s) {
  std::vector<std::string> out;
  for (u32 i = 0; i < s.count(); ++i) out.push_back(s.get(i)->user() + "/" + s.get(i)->group());
  return out;
}

}  // namespace

TEST(UsersStore, FreshStartMakesBuiltinsAndSavesThemReadably) {
  TempDir d;
  CDefinitions s(storeConfig(d.path));
  EXPECT_EQ(s.load(), 0u);
  EXPECT_EQ(names(s), (std::vector<std::string>{"/Anonymous", "Administrator/",
                                                "Anonymous/Anonymous", "SpecialUser/"}));
  EXPECT_TRUE(s.changed());
  ASSERT_EQ(s.save(), 0u);
  EXPECT_FALSE(s.changed());
  fs::path file = d.path / kUsersFileName;
  EXPECT_EQ(fs::file_size(file), 16u + 4 * 232);
  EXPECT_EQ(aCheckDataFileValidity(file.string().c_str()), 0u);
  // Nothing changed: no rewrite.
  auto before = fs::last_write_time(file);
  EXPECT_EQ(s.save(), 0u);
  EXPECT_EQ(fs::last_write_time(file), before);

  CDefinitions again(storeConfig(d.path));
  ASSERT_EQ(again.load(), 0u);
  EXPECT_EQ(names(again), names(s));
  EXPECT_EQ(again.get(1)->bytes, s.get(1)->bytes);
  // Every load marks the store changed so the records get new scrambler starts.
  EXPECT_TRUE(again.changed());
}

TEST(UsersStore, BadStampLoadsOnlyBuiltinsAndNextSaveOverwrites) {
  TempDir d;
  fs::path file = d.path / kUsersFileName;
  writeUsersFile(file, {{makeUser("joe", "staff", "pw", 0), 225}});
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5a');
  }
  CDefinitions s(storeConfig(d.path));
  EXPECT_EQ(s.load(), 0u);
  EXPECT_EQ(s.count(), 4u);
  ASSERT_EQ(s.save(), 0u);
  EXPECT_EQ(aCheckDataFileValidity(file.string().c_str()), 0u);
  EXPECT_EQ(fs::file_size(file), 16u + 4 * 232);
  // The replaced file was kept as the backup.
  EXPECT_TRUE(fs::exists(d.path / "orx32s.ori"));
}

TEST(UsersStore, OldVersionRecordsGetPauseRights) {
  TempDir d;
  UserRecord old = makeUser("joe", "", "pw", 0, 0x1000);
  old.setWord(UserRecord::kRightsGroup, 0x2000);
  UserRecord current = makeUser("ann", "", "pw", 0, 0x1000);
  writeUsersFile(d.path / kUsersFileName, {{old, 180}, {current, 225}});
  CDefinitions s(storeConfig(d.path));
  s.load();
  EXPECT_EQ(s.get(0)->word(UserRecord::kRightsOwner), 0x5000u);
  EXPECT_EQ(s.get(0)->word(UserRecord::kRightsGroup), 0xA000u);
  EXPECT_EQ(s.get(1)->word(UserRecord::kRightsOwner), 0x1000u);
  EXPECT_EQ(s.count(), 6u);  // two loaded, four built-ins added
}

TEST(UsersStore, TruncatedFileTailIsIgnored) {
  TempDir d;
  fs::path file = d.path / kUsersFileName;
  writeUsersFile(file, {{makeUser("joe", "", "pw", 0), 225}});
  fs::resize_file(file, 16 + 232 + 100);
  ASSERT_EQ(aWriteDataFileValidity(file.string().c_str()), 0u);
  CDefinitions s(storeConfig(d.path));
  s.load();
  EXPECT_EQ(s.get(0)->user(), "joe");
  EXPECT_EQ(s.count(), 5u);
}

TEST(UsersStore, LoginChecks) {
  TempDir d;
  writeUsersFile(d.path / kUsersFileName, {{makeUser("", "staff", "", 0x10, 0x2), 225},
                                           {makeUser("joe", "staff", "right", 0x4, 0x1), 225},
                                           {makeUser("ann", "", "", 0x0, 0x8), 225}});
  CDefinitions s(storeConfig(d.path));
  ASSERT_EQ(s.load(), 0u);
  struct Case {
    const char *user, *group, *pw;
    bool accepted;
    const char *asUser, *asGroup;
    u32 ownerRights, flags;
  } cases[] = {
      // user's words OR-ed with the group's
      {"JOE", "Staff", "right", true, "JOE", "Staff", 0x3, 0x14},
      {"ann", "", "", true, "ann", "", 0x8, 0x0},
      {"SpecialUser", "", "update-secret", true, "SpecialUser", "", 0xFF1D, 0x80000001},
      // asking for no account, or for the guest: the guest, with the Anonymous group's words
      {"", "", "", true, "Anonymous", "Anonymous", 0xFF1D, 0xE0000F10},
      {"anonymous", "", "whatever", true, "Anonymous", "Anonymous", 0xFF1D, 0xE0000F10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.pw);
    auto rec = loginRecord(c.user, c.group, c.pw);
    u8* b = msg::body(rec.data());
    ASSERT_EQ(s.checkLogin(b, false), c.accepted);
    EXPECT_EQ(msg::fieldText(b + msg::kLoginUser, 32), c.asUser);
    EXPECT_EQ(msg::fieldText(b + msg::kLoginGroup, 32), c.asGroup);
    EXPECT_EQ(msg::ld32(b, msg::kLoginRights), c.ownerRights);
    EXPECT_EQ(msg::ld32(b, msg::kLoginRights + 12), c.flags);
    std::string lower = plat::asciiLower(c.asUser) + plat::asciiLower(c.asGroup);
    u8 hash[16];
    aGenerateHash128(lower.data(), u32(lower.size()), hash);
    EXPECT_EQ(std::memcmp(b + msg::kLoginOwnerHash, hash, 16), 0);
  }
  // A login that names an account is refused when it fails, never made the guest's: a wrong
  // password, an account never given one, a user that does not exist.
  for (const char* user : {"joe", "Administrator", "nobody"}) {
    auto rec = loginRecord(user, user == std::string("joe") ? "staff" : "", "wrong");
    EXPECT_FALSE(s.checkLogin(msg::body(rec.data()), false)) << user;
  }

  // From another computer an account without password, and SpecialUser with its shipped
  // password, are refused (and the guest, having none, takes nobody in); a password opens.
  CDefinitions builtin(storeConfig(d.path));
  StoreConfig withDefault = storeConfig(d.path);
  withDefault.specialUserPassword = kShippedSpecialUserPassword;
  TempDir d2;
  withDefault.folder = d2.path.string();
  CDefinitions fresh(withDefault);
  ASSERT_EQ(fresh.load(), 0u);
  ASSERT_EQ(builtin.load(), 0u);
  struct Remote {
    CDefinitions* store;
    const char *user, *group, *pw;
    bool local, remote;
  } remoteCases[] = {
      {&builtin, "Administrator", "", "", false, false},
      {&builtin, "ann", "", "", true, false},
      {&builtin, "joe", "staff", "right", true, true},
      {&builtin, "SpecialUser", "", "update-secret", true, true},
      {&fresh, "SpecialUser", "", kShippedSpecialUserPassword, false, false},
  };
  for (const auto& c : remoteCases) {
    SCOPED_TRACE(c.user + std::string("/") + c.pw);
    auto rec = loginRecord(c.user, c.group, c.pw);
    EXPECT_EQ(c.store->checkLogin(msg::body(rec.data()), false, false), c.local);
    rec = loginRecord(c.user, c.group, c.pw);
    EXPECT_EQ(c.store->checkLogin(msg::body(rec.data()), false, true), c.remote);
  }

  // Without a password-free guest a wrong password is refused.
  UserRecord guest = *s.get(5);  // Anonymous/Anonymous
  ASSERT_EQ(guest.user(), "Anonymous");
  passwordDigest("guestpw", guest.digest());
  ASSERT_EQ(s.set(0xFFFFFFFF, guest), 0u);
  auto rec = loginRecord("joe", "staff", "wrong");
  EXPECT_FALSE(s.checkLogin(msg::body(rec.data()), false));
}

// Administrator and SpecialUser come with no usable password: a login to either is refused, on
// the local endpoint too, until one is set; shipped passwords of older files are withdrawn, and
// a password of the settings is taken on the way.
TEST(UsersStore, AdministratorAccountsNeedASetPassword) {
  // The account the login was granted, or "" when it was refused.
  auto as = [](CDefinitions& s, const std::string& user, const std::string& pw, bool remote,
               bool zeroDigest = false) {
    auto rec = loginRecord(user, "", pw);
    u8* b = msg::body(rec.data());
    if (zeroDigest) std::memset(b + msg::kLoginDigest, 0, 16);
    return s.checkLogin(b, false, remote) ? msg::fieldText(b + msg::kLoginUser, 32) : std::string();
  };
  auto digestOf = [](const char* pw) {
    UserRecord r;
    passwordDigest(pw, r.digest());
    return r;
  };
  TempDir fresh, old, upgraded;
  StoreConfig none = storeConfig(fresh.path);
  none.specialUserPassword = kShippedSpecialUserPassword;  // the shipped one counts as none
  CDefinitions s(none);
  ASSERT_EQ(s.load(), 0u);
  // Files of the last version: the shipped passwords go, a password set by someone stays; an
  // empty one of an ordinary account stays (local only).
  UserRecord admin = makeUser("Administrator", "", "", 0x80000001, 0xFF1D);
  UserRecord special = makeUser("SpecialUser", "", kShippedSpecialUserPassword, 0x80000001);
  UserRecord ann = makeUser("ann", "", "", 0);
  writeUsersFile(old.path / kUsersFileName, {{admin, 225}, {special, 225}, {ann, 225}});
  StoreConfig oldConfig = storeConfig(old.path);
  oldConfig.specialUserPassword = "";
  CDefinitions o(oldConfig);
  ASSERT_EQ(o.load(), 0u);
  // The same file where the install set SpecialUserPassword: the account takes it.
  writeUsersFile(upgraded.path / kUsersFileName, {{admin, 225}, {special, 225}});
  CDefinitions u(storeConfig(upgraded.path));
  ASSERT_EQ(u.load(), 0u);
  struct Case {
    CDefinitions* store;
    const char *user, *pw;
    bool remote, zeroDigest;
    const char* granted;
  } cases[] = {
      {&s, "Administrator", "", false, false, ""},
      {&s, "Administrator", "", false, true, ""},
      {&s, "SpecialUser", kShippedSpecialUserPassword, false, false, ""},
      {&s, "SpecialUser", kShippedSpecialUserPassword, true, false, ""},
      {&o, "Administrator", "", false, false, ""},
      {&o, "SpecialUser", kShippedSpecialUserPassword, false, false, ""},
      {&o, "ann", "", false, false, "ann"},
      {&u, "Administrator", "", false, false, ""},
      {&u, "SpecialUser", "update-secret", true, false, "SpecialUser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pw + (c.remote ? " remote" : " local"));
    EXPECT_EQ(as(*c.store, c.user, c.pw, c.remote, c.zeroDigest), c.granted);
  }
  // Once an administrator sets the passwords they open, from here and from elsewhere.
  ASSERT_EQ(s.setPassword("Administrator", "", digestOf("adm-pw").digest()), 0u);
  ASSERT_EQ(s.setPassword("SpecialUser", "", digestOf("upd-pw").digest()), 0u);
  EXPECT_EQ(as(s, "Administrator", "adm-pw", false), "Administrator");
  EXPECT_EQ(as(s, "Administrator", "adm-pw", true), "Administrator");
  EXPECT_EQ(as(s, "SpecialUser", "upd-pw", true), "SpecialUser");
  EXPECT_EQ(as(s, "Administrator", "", false), "");
  // They outlive a save and a load (now of the current version: an empty password an
  // administrator sets on purpose stays too, for the local endpoint).
  ASSERT_EQ(o.setPassword("Administrator", "", digestOf("").digest()), 0u);
  ASSERT_EQ(s.save(), 0u);
  ASSERT_EQ(o.save(), 0u);
  CDefinitions s2(none), o2(oldConfig);
  ASSERT_EQ(s2.load(), 0u);
  ASSERT_EQ(o2.load(), 0u);
  EXPECT_EQ(as(s2, "Administrator", "adm-pw", false), "Administrator");
  EXPECT_EQ(as(o2, "Administrator", "", false), "Administrator");
  EXPECT_EQ(as(o2, "Administrator", "", true), "");
}

TEST(UsersStore, OwnLoginTakesTheGuestAccount) {
  TempDir d;
  CDefinitions s(storeConfig(d.path));
  s.load();
  msg::Record rec{};
  u8* b = msg::body(rec.data());
  ASSERT_TRUE(s.checkLogin(b, true));
  EXPECT_EQ(msg::fieldText(b + msg::kLoginUser, 32), "Anonymous");
  EXPECT_EQ(msg::ld32(b, msg::kLoginRights + 12), 0x20000000u);
}

TEST(UsersStore, SetMatchesByNamesNotIndex) {
  TempDir d;
  CDefinitions s(storeConfig(d.path));
  s.load();
  UserRecord joe = makeUser("joe", "", "a", 0);
  EXPECT_EQ(s.set(0xFFFFFFFF, joe), 0u);  // new names: appended
  EXPECT_EQ(s.count(), 5u);
  joe.setWord(UserRecord::kFlags, 0x10);
  EXPECT_EQ(s.set(0, joe), 0u);  // index 0 names another record: the names decide
  EXPECT_EQ(s.get(0)->user(), "");
  EXPECT_EQ(s.get(4)->flags(), 0x10u);
  EXPECT_EQ(s.set(99, joe), 5u);  // names exist, index beyond the store
  // A blank digest (as listings hand records out) keeps the password.
  std::memset(joe.digest(), 0, 16);
  EXPECT_EQ(s.set(0xFFFFFFFF, joe), 0u);
  u8 a[16];
  passwordDigest("a", a);
  EXPECT_EQ(std::memcmp(s.get(4)->digest(), a, 16), 0);
  EXPECT_EQ(s.remove(0xFFFFFFFF), 87u);
  EXPECT_EQ(s.remove(5), 87u);
  EXPECT_EQ(s.remove(4), 0u);
  EXPECT_EQ(s.count(), 4u);
}

// The class-5 handler with a fake session table.
class SecurityHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    SecurityConfig cfg;
    cfg.store = storeConfig(dir.path);
    fs::create_directories(dir.path / "upd");
    cfg.updateFolder = (dir.path / "upd").string();
    server = std::make_unique<SecurityServer>(
        cfg,
        [this](u32 s, u8* id) {
          auto it = sessions.find(s);
          if (it == sessions.end()) return false;
          std::memcpy(id, it->second.data(), 192);
          return true;
        },
        [this] { return stopping; });
    ASSERT_EQ(server->start(), 0u);
    addSession(1, "Administrator", "", 0x80000001);
    addSession(2, "joe", "", 0x10);
    addSession(3, "SpecialUser", "", 0x80000001);
  }
  void addSession(u32 h, const std::string& u, const std::string& g, u32 flags) {
    std::array<u8, 192> id{};
    msg::setFieldText(id.data(), 32, u);
    msg::setFieldText(id.data() + 32, 32, g);
    msg::st32(id.data(), 172, flags);
    sessions[h] = id;
  }
  u32 call(u32 id, u32 session, u32 index, const UserRecord* r = nullptr,
           const std::string& path = "", msg::Record* out = nullptr) {
    msg::Record rec{};
    u8* b = msg::body(rec.data());
    msg::st32(b, msg::kId, id);
    msg::st32(b, msg::kSession, session);
    msg::st32(b, msg::kValue, index);
    if (r) std::memcpy(b + 36, r->bytes.data(), 228);
    if (!path.empty()) msg::setFieldText(b + 32, 260, path);
    u32 rc = server->handle(rec.data());
    if (out) *out = rec;
    return rc;
  }
  TempDir dir;
  std::map<u32, std::array<u8, 192>> sessions;
  bool stopping = false;
  std::unique_ptr<SecurityServer> server;
};

TEST_F(SecurityHandler, OnlyAdministratorsReadAndChangeAccounts) {
  UserRecord r = makeUser("eve", "", "x", 1);
  EXPECT_EQ(call(MSG_SECURITY_COUNT, 2, 0), RC_ACCESS_DENIED);
  EXPECT_EQ(call(MSG_SECURITY_GET, 2, 0), RC_ACCESS_DENIED);
  EXPECT_EQ(call(MSG_SECURITY_SET, 2, 0xFFFFFFFF, &r), RC_ACCESS_DENIED);
  EXPECT_EQ(call(MSG_SECURITY_DELETE, 2, 0), RC_ACCESS_DENIED);
  EXPECT_EQ(call(MSG_SECURITY_COUNT, 99, 0), RC_ACCESS_DENIED);
  EXPECT_EQ(server->store()->count(), 4u);

  msg::Record out;
  EXPECT_EQ(call(MSG_SECURITY_COUNT, 1, 0, nullptr, "", &out), 0u);
  EXPECT_EQ(msg::bodyWord(out.data(), msg::kValue), 4u);
  EXPECT_EQ(call(MSG_SECURITY_GET, 1, 3, nullptr, "", &out), 0u);
  UserRecord got = UserRecord::fromBytes(msg::body(out.data()) + 36);
  EXPECT_EQ(got.user(), "SpecialUser");
  const u8 blank[16] = {};
  EXPECT_EQ(std::memcmp(got.digest(), blank, 16), 0);
  EXPECT_EQ(call(MSG_SECURITY_GET, 1, 4), 87u);
  EXPECT_EQ(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &r), 0u);
  EXPECT_EQ(call(MSG_SECURITY_DELETE, 1, 4), 0u);
  EXPECT_EQ(call(0x50286, 1, 0), RC_UNKNOWN_MESSAGE);

  stopping = true;
  EXPECT_EQ(call(MSG_SECURITY_SET, 2, 0xFFFFFFFF, &r), 0u);
  EXPECT_EQ(server->store()->count(), 4u);
}

TEST_F(SecurityHandler, UpdateOnlyFromSpecialUserAndUpdateFolder) {
  UserRecord special = makeUser("SpecialUser", "", "stolen", 0x80000001);
  UserRecord fresh = makeUser("new", "", "n", 0x80000000);
  UserRecord local = makeUser("local", "", "l", 0x1);
  fs::path inside = dir.path / "upd" / "orx32s.dat";
  writeUsersFile(inside, {{special, 225}, {fresh, 225}, {local, 225}});
  fs::path outside = dir.path / "other.dat";
  fs::copy_file(inside, outside);

  EXPECT_EQ(call(MSG_SECURITY_UPDATE, 1, 0, nullptr, inside.string()), RC_ACCESS_DENIED);
  EXPECT_EQ(call(MSG_SECURITY_UPDATE, 3, 0, nullptr, outside.string()), 5u);
  EXPECT_EQ(
      call(MSG_SECURITY_UPDATE, 3, 0, nullptr, (dir.path / "upd" / ".." / "other.dat").string()),
      5u);
  EXPECT_EQ(server->store()->count(), 4u);

  ASSERT_EQ(call(MSG_SECURITY_UPDATE, 3, 0, nullptr, inside.string()), 0u);
  ASSERT_EQ(server->store()->count(), 5u);
  EXPECT_EQ(server->store()->get(4)->user(), "new");
  u8 kept[16];
  passwordDigest("update-secret", kept);
  EXPECT_EQ(std::memcmp(server->store()->get(3)->digest(), kept, 16), 0);

  // A file whose stamp fails answers the stamp error.
  {
    std::fstream f(inside, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(30);
    f.put('\x11');
  }
  EXPECT_EQ(call(MSG_SECURITY_UPDATE, 3, 0, nullptr, inside.string()), 13u);
}

TEST_F(SecurityHandler, SaveMessageWritesAndStopSaves) {
  fs::path file = dir.path / kUsersFileName;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call(MSG_SECURITY_SAVE, 0, 0), 0u);
  EXPECT_TRUE(fs::exists(file));
  UserRecord r = makeUser("late", "", "x", 0);
  ASSERT_EQ(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &r), 0u);
  server->stop();
  CDefinitions again(storeConfig(dir.path));
  again.load();
  EXPECT_EQ(again.get(4)->user(), "late");
  // A stopped server refuses logins.
  auto rec = loginRecord("Administrator", "", "");
  EXPECT_FALSE(server->checkLogin(msg::body(rec.data()), false));
}

// A change is on disk before its answer: a server killed right after it loses nothing. When the
// save fails the answer says so, and the change waits in memory for the next save.
TEST_F(SecurityHandler, ConfirmedChangesAreOnDiskBeforeTheAnswer) {
  auto onDisk = [&] {
    CDefinitions again(storeConfig(dir.path));
    again.load();
    std::vector<std::string> users;
    for (u32 i = 0; i < again.count(); ++i) users.push_back(again.get(i)->user());
    return users;
  };
  UserRecord late = makeUser("late", "", "x", 0);
  ASSERT_EQ(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &late), 0u);
  EXPECT_EQ(onDisk().back(), "late");
  ASSERT_EQ(call(MSG_SECURITY_DELETE, 1, 4), 0u);
  EXPECT_EQ(onDisk().size(), 4u);

  const fs::path away = dir.path.string() + ".away";
  fs::rename(dir.path, away);
  UserRecord lost = makeUser("lost", "", "x", 0);
  EXPECT_NE(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &lost), 0u);
  fs::rename(away, dir.path);
  EXPECT_EQ(call(MSG_SECURITY_SAVE, 0, 0), 0u);
  EXPECT_EQ(onDisk().back(), "lost");
}

TEST(UsersStore, LoadRemovesWhatAnInterruptedSaveLeft) {
  TempDir d;
  const fs::path stale = d.path / (std::string(".") + kUsersFileName + ".a1B2c3");
  const fs::path other = d.path / (std::string(".") + kUsersFileName + ".keep-me");
  std::ofstream(stale) << "half";
  std::ofstream(other) << "not ours to judge";
  CDefinitions s(storeConfig(d.path));
  ASSERT_EQ(s.load(), 0u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(SecurityHandler, UsersSetOnlyTheirOwnPassword) {
  UserRecord joe = makeUser("joe", "", "old", 0x10, 0x100);
  UserRecord ann = makeUser("ann", "", "annpw", 0x10);
  ASSERT_EQ(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &joe), 0u);
  ASSERT_EQ(call(MSG_SECURITY_SET, 1, 0xFFFFFFFF, &ann), 0u);
  addSession(4, "Anonymous", "Anonymous", 0x20000000);
  addSession(5, "ann", "", 0x10);
  addSession(6, "SpecialUser", "", 0x10);  // as if its administrator bit had been taken away
  // joe asks for administrator's flags, other rights and a new password at once.
  UserRecord wish = makeUser("JOE", "", "new", 0x80000001, 0xFFFF);
  UserRecord blank = wish;
  std::memset(blank.digest(), 0, 16);
  UserRecord guest = makeUser("Anonymous", "Anonymous", "g", 0);
  UserRecord special = makeUser("SpecialUser", "", "s", 0);
  struct Case {
    const char* what;
    u32 session;
    const UserRecord* record;
    u32 rc;
    const char* joePassword;  // what joe's digest is afterwards
  } cases[] = {
      {"another account", 5, &wish, RC_ACCESS_DENIED, "old"},
      {"the guest for joe", 4, &wish, RC_ACCESS_DENIED, "old"},
      {"the guest for itself", 4, &guest, RC_ACCESS_DENIED, "old"},
      {"SpecialUser for itself", 6, &special, RC_ACCESS_DENIED, "old"},
      {"joe for ann", 2, &ann, RC_ACCESS_DENIED, "old"},
      {"no session", 77, &wish, RC_ACCESS_DENIED, "old"},
      {"blank digest", 2, &blank, 0, "old"},
      {"own record", 2, &wish, 0, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(MSG_SECURITY_SET, c.session, 0xFFFFFFFF, c.record), c.rc);
    auto stored = server->store()->get(4);
    ASSERT_EQ(stored->user(), "joe");
    u8 d[16];
    passwordDigest(c.joePassword, d);
    EXPECT_EQ(std::memcmp(stored->digest(), d, 16), 0);
    EXPECT_EQ(stored->flags(), 0x10u);
    EXPECT_EQ(stored->word(UserRecord::kRightsOwner), 0x100u);
  }
  u8 annDigest[16];
  passwordDigest("annpw", annDigest);
  EXPECT_EQ(std::memcmp(server->store()->get(5)->digest(), annDigest, 16), 0);
  EXPECT_NE(std::memcmp(server->store()->get(3)->digest(), special.digest(), 16), 0);

  // The record went away after the login: no account; after logout nothing at all.
  ASSERT_EQ(call(MSG_SECURITY_DELETE, 1, 5), 0u);
  UserRecord annWish = makeUser("ann", "", "x", 0);
  EXPECT_EQ(call(MSG_SECURITY_SET, 5, 0xFFFFFFFF, &annWish), 2u);
  EXPECT_EQ(server->store()->count(), 5u);
  sessions.erase(2);
  EXPECT_EQ(call(MSG_SECURITY_SET, 2, 0xFFFFFFFF, &wish), RC_ACCESS_DENIED);
}

TEST(UsersStore, WrongPasswordsHoldTheAccountBack) {
  TempDir d;
  u64 now = 1000000;
  StoreConfig cfg = storeConfig(d.path);
  cfg.clockMs = [&] { return now; };
  CDefinitions s(cfg);
  ASSERT_EQ(s.load(), 0u);
  ASSERT_EQ(s.set(0xFFFFFFFF, makeUser("joe", "", "right", 0)), 0u);
  ASSERT_EQ(s.set(0xFFFFFFFF, makeUser("ann", "", "annpw", 0)), 0u);
  auto login = [&](const char* user, const char* pw) {
    auto rec = loginRecord(user, "", pw);
    u8* b = msg::body(rec.data());
    return s.checkLogin(b, false) ? msg::fieldText(b + msg::kLoginUser, 32) : std::string("-");
  };
  // Two wrong passwords cost nothing.
  EXPECT_EQ(login("joe", "a"), "-");
  EXPECT_EQ(login("joe", "b"), "-");
  EXPECT_EQ(login("joe", "right"), "joe");
  for (const char* pw : {"a", "b", "c"}) EXPECT_EQ(login("joe", pw), "-");
  // The third wrong one in a row holds joe back for a second, the right password included;
  // other accounts are not touched.
  EXPECT_EQ(login("joe", "right"), "-");
  EXPECT_EQ(login("JOE", "right"), "-");
  EXPECT_EQ(login("ann", "annpw"), "ann");
  now += 999;
  EXPECT_EQ(login("joe", "right"), "-");
  now += 1;
  // Each further failure doubles the wait; tries while held back do not extend it.
  EXPECT_EQ(login("joe", "d"), "-");
  now += 1999;
  EXPECT_EQ(login("joe", "right"), "-");
  now += 1;
  EXPECT_EQ(login("joe", "right"), "joe");
  // The right password cleared the count.
  EXPECT_EQ(login("joe", "e"), "-");
  EXPECT_EQ(login("joe", "right"), "joe");
  // The wait stops growing at its cap.
  for (int i = 0; i < 40; ++i) {
    login("joe", "x");
    now += kLoginBackoffMaxMs;
  }
  now -= 1;
  EXPECT_EQ(login("joe", "right"), "-");
  now += 1;
  EXPECT_EQ(login("joe", "right"), "joe");
}
