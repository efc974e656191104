/*
 * Fills server configuration records from invented settings and invented machine facts, then
 * checks the resulting fields, so that results do not depend on the host. Most tests build both
 * fakes, change the few values they examine and pass them through one helper. Further tests call
 * the computer ID, update entry and OS flag functions directly. The last two leave that pattern:
 * one reads the real host's time zone, and the other opens the global record as if run from a CD.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "core/qncore.h"
#include "core/system_facts.h"
#include "core/tests/test_env.h"

namespace {

// Keeps settings in a map that tells upper from lower case, so a test must spell a key exactly as
// the filling code asks for it; a misspelt key reads as missing and the default applies.
class FakeSettings : public qn::SettingsSource {
 public:
  bool present = true;
  std::map<std::string, std::string> values;  // "Section/Key"
  bool exists() const override { return present; }
  std::string get(const char* section, const char* key) const override {
    auto it = values.find(std::string(section) + "/" + key);
    // A missing key and an empty value look the same to the caller.
    return it == values.end() ? std::string() : it->second;
  }
};

// The starting values describe an ordinary NT 5.0 machine whose user is no administrator. The
// fields are public so that a test changes only the fact it is about.
class FakeFacts : public qn::SystemFacts {
 public:
  qn::OsVersionInfo version{qn::kPlatformNT, 5, 0, 2195, ""};
  std::string product = "WinNT";
  std::string computer = "pc1";
  std::string domain = "WORK";
  std::string user = "alice";
  bool admin = false;
  u64 memory = 8ull << 30;
  int mapix = 1;
  qn::OsVersionInfo osVersion() const override { return version; }
  std::string productType() const override { return product; }
  std::string computerName() const override { return computer; }
  void netInfo(std::string& d, std::string& u) const override {
    d = domain;
    u = user;
  }
  bool isAdmin() const override { return admin; }
  u64 totalMemory() const override { return memory; }
  // Only C differs from the other letters, which lets a test see that each type lands at its own
  // letter's index.
  u32 driveType(char letter) const override { return letter == 'C' ? 3 : 1; }
  WinTimeZoneInformation timeZone() const override {
    WinTimeZoneInformation tz{};
    tz.Bias = -60;
    return tz;
  }
  int mailMapix() const override { return mapix; }
};

SServerCfg filled(const FakeSettings& ini, const FakeFacts& facts, bool ciphered = false) {
  // Zeroing the record first makes fields that the filling leaves alone readable as 0; the checks
  // of update entry 2 and of the descriptor bytes count on it.
  SServerCfg cfg{};
  qn::fillServerCfg(cfg, ini, facts, ciphered);
  return cfg;
}

TEST(FillServerCfg, WithoutSettingsFileEverythingTakesItsDefault) {
  FakeSettings ini;
  ini.present = false;
  ini.values["Server/StartResidents"] = "1";  // never read without a file
  FakeFacts facts;
  facts.mapix = 0;  // consulted only when the file exists
  SServerCfg cfg = filled(ini, facts);
  EXPECT_EQ(cfg.dwFlags, 0x81880u);
  EXPECT_EQ(cfg.dwScanFlags, 0u);
  const u32 numbers[] = {
      cfg.dwSendRetryCount,     cfg.dwSendRetryInterval,   cfg.dwIdleProcessCheck,
      cfg.dwIdleProcessFree,    cfg.dwExecWaitTime,        cfg.dwStatSendCount,
      cfg.dwMinTestFileSize,    cfg.dwCheckEngineInterval, cfg.dwCheckEngineCount,
      cfg.dwInfoEngineInterval, cfg.dwFileOpDelay};
  // In the same order as the fields above, since the two lists are compared by index.
  const u32 defaults[] = {3, 100, 1000, 60, 15, 10, 16, 5, 3, 1, 4};
  for (size_t i = 0; i < std::size(defaults); ++i) EXPECT_EQ(numbers[i], defaults[i]) << i;
  EXPECT_STREQ(cfg.szNewFileType, "new");
  EXPECT_STREQ(cfg.szBackupFileType, "ori");
  EXPECT_STREQ(cfg.szStampFileType, "tm");
  EXPECT_STREQ(cfg.szTemporaryFileBase, "orx");
  EXPECT_STREQ(cfg.szBatchProcessFileType, "batch");
  EXPECT_STREQ(cfg.szLogFileType, "log");
  EXPECT_STREQ(cfg.szDNS, "localhost");
  // The address is stored in network byte order, so 127 is the first byte in memory and 1 the
  // last.
  const u8* addr = reinterpret_cast<const u8*>(&cfg.addrLocal);
  EXPECT_EQ(addr[0], 127);
  EXPECT_EQ(addr[3], 1);
  for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(cfg.UpdStruct[i].dwCheck, 6u) << i;
  // Entry 2 gets no default check bits, unlike its neighbours.
  EXPECT_EQ(cfg.UpdStruct[2].dwCheck, 0u);
  for (u8 b : cfg.sdNullDacl) EXPECT_EQ(b, 0);  // no "everyone" descriptor
  // The index is the letter's distance from A, so 2 is drive C.
  EXPECT_EQ(cfg.dwDriveTypes[2], 3u);
  EXPECT_EQ(cfg.dwDriveTypes[0], 1u);
  EXPECT_EQ(cfg.tziLocal.Bias, -60);
}

TEST(FillServerCfg, FlagKeys) {
  struct Case {
    const char* key;
    const char* value;
    bool ciphered;
    u32 flags;
  };
  // A file with no keys gives more than no file does: 0x40 and 0x2000 come on top of 0x81880.
  const u32 kEmptySection = 0x40 | 0x80 | 0x800 | 0x1000 | 0x2000 | 0x80000;
  // Each row changes one key and expects the whole flag word, so a side effect on another bit
  // fails as well. Values are read as leading numbers and any nonzero one switches the flag on: "
  // 7x" counts as 7 and "-1" is on, while "no" reads as 0 and is off.
  const Case cases[] = {
      {nullptr, nullptr, false, kEmptySection},
      {nullptr, nullptr, true, kEmptySection | 0x20000},
      {"UseInitLog", "0", false, kEmptySection & ~0x1000u},
      {"UseInitLog", "", false, kEmptySection},  // empty counts as missing
      {"DHCPEnabled", "no", false, kEmptySection & ~0x80u},
      {"StartResidents", " 7x", false, kEmptySection | 0x1},
      {"UseIPProtocolAuto", "1", false, kEmptySection | 0x8000},
      {"ServerInTray", "-1", false, kEmptySection | 0x40000},
  };
  for (const Case& c : cases) {
    FakeSettings ini;
    if (c.key) ini.values[std::string("Server/") + c.key] = c.value;
    EXPECT_EQ(filled(ini, FakeFacts{}, c.ciphered).dwFlags, c.flags)
        << (c.key ? c.key : "-") << "=" << (c.value ? c.value : "") << " ciphered " << c.ciphered;
  }
}

TEST(FillServerCfg, NumbersTextsAndScanKeys) {
  FakeSettings ini;
  // Values that are too small are raised to a minimum: 2 becomes 4 here, and the two engine
  // settings below go from 1 to 2 and from 0 to 1.
  ini.values["Server/MinFileSizeLength"] = "2";
  ini.values["Server/CheckEngineInterval"] = "1";
  ini.values["Server/CheckEngineCount"] = "0";
  // Text without digits gives 0, not the default of 3.
  ini.values["Server/SendRetryCount"] = "abc";
  // Too large for a signed 32-bit number, so it stops at 0x7FFFFFFF.
  ini.values["Server/StatSendCOunt"] = "99999999999";
  // Cut to 31 characters, with the terminating zero after them.
  ini.values["Server/LogFileType"] = std::string(40, 'x');
  ini.values["Server/TurboMode"] = "1";
  ini.values["Server/SkipMapiPack"] = "0";
  FakeFacts facts;
  // With this fact at 0 the skip flag is set although the settings say 0; with 1, further down,
  // the setting decides.
  facts.mapix = 0;
  SServerCfg cfg = filled(ini, facts);
  EXPECT_EQ(cfg.dwMinTestFileSize, 4u);
  EXPECT_EQ(cfg.dwCheckEngineInterval, 2u);
  EXPECT_EQ(cfg.dwCheckEngineCount, 1u);
  EXPECT_EQ(cfg.dwSendRetryCount, 0u);
  EXPECT_EQ(cfg.dwStatSendCount, 0x7FFFFFFFu);
  EXPECT_EQ(std::string(cfg.szLogFileType), std::string(31, 'x'));
  EXPECT_EQ(cfg.dwScanFlags, ScanFlag::TurboMode | ScanFlag::SkipMapiPack);

  ini.values["Server/MinFileSizeLength"] = "-5";  // compared unsigned: stays
  // -5 becomes 4294967291 as an unsigned number, far above the minimum of 4.
  facts.mapix = 1;
  cfg = filled(ini, facts);
  EXPECT_EQ(cfg.dwMinTestFileSize, 4294967291u);
  EXPECT_EQ(cfg.dwScanFlags, ScanFlag::TurboMode);
}

TEST(FillServerCfg, UpdateEntriesAndRefresh) {
  FakeSettings ini;
  ini.values["TaskUpdate/Check"] = "1";
  ini.values["FileUpdate/Interval"] = "90";
  ini.values["FileUpdate/Stamp"] = "1700000000";
  ini.values["FileUpdate/CheckCmdLine"] = "0";
  SServerCfg cfg = filled(ini, FakeFacts{});
  // The default 6 is bits 1 and 2, and Check=1 adds bit 0, which makes 7.
  EXPECT_EQ(cfg.UpdStruct[1].dwCheck, 0x7u);
  EXPECT_EQ(cfg.UpdStruct[1].dwInterval, 0u);
  // CheckCmdLine=0 removes bit 2 from the default 6 and leaves 2.
  EXPECT_EQ(cfg.UpdStruct[3].dwCheck, 0x2u);
  EXPECT_EQ(cfg.UpdStruct[3].dwInterval, 90u);
  EXPECT_EQ(cfg.UpdStruct[3].dwStamp, 1700000000u);

  // A refresh changes bits 0-2 only; a pending manual request (bit 4) stays.
  cfg.UpdStruct[1].dwCheck |= 0x10;
  ini.values["TaskUpdate/CheckManual"] = "0";
  qn::readUpdateEntries(cfg, ini, true);
  // From 0x17, CheckManual=0 takes away bit 1, which leaves 0x15 with bit 4 untouched.
  EXPECT_EQ(cfg.UpdStruct[1].dwCheck, 0x15u);
  // With false the entries return to their defaults whatever the settings hold: the pending bit
  // goes too, and the stamp becomes 0.
  qn::readUpdateEntries(cfg, ini, false);
  EXPECT_EQ(cfg.UpdStruct[1].dwCheck, 6u);
  EXPECT_EQ(cfg.UpdStruct[3].dwStamp, 0u);
}

TEST(FillServerCfg, AccountFactsAndComputerId) {
  FakeFacts facts;
  facts.computer = "pc1";
  facts.domain = "orlex";
  facts.memory = 64ull << 30;  // more than a 32-bit word holds
  SServerCfg cfg = filled(FakeSettings{}, facts);
  EXPECT_STREQ(cfg.szComputer, "pc1");
  EXPECT_STREQ(cfg.szNetUser, "alice");
  // The ID is taken over the upper-case computer name between backslashes, without the domain held
  // in the facts. The 16-bit sum runs over domain and computer name joined as they are.
  EXPECT_EQ(cfg.dwComputerID, aGenerateCRC("\\PC1\\", 5));
  EXPECT_EQ(cfg.dwComputerCRC16, aGenerateCRC16("orlexpc1", 8));
  EXPECT_TRUE(cfg.dwOSFlags & OsFlag::Orx);
  // 64 GB is 2^36, whose low 32 bits are all zero, so plain truncation would report no memory; the
  // value stops at the largest word instead.
  EXPECT_EQ(cfg.dwTotalMemory, 0xFFFFFFFFu);

  // The first argument does not affect the result, a null domain equals an empty one, and the case
  // of the computer name does not matter.
  EXPECT_EQ(qnscfgGetComputerID(7, nullptr, "pc1"), qnscfgGetComputerID(0, "", "PC1"));
  EXPECT_EQ(qnscfgGetComputerID(0, "dom", "pc1"), aGenerateCRC("\\PC1\\DOM", 8));
}

TEST(FillServerCfg, OsFlagsOfVersions) {
  struct Case {
    const char* name;
    qn::OsVersionInfo v;
    const char* product;
    bool admin;
    u32 flags;
  };
  // Neighbouring rows differ in the one fact that moves a bit. On 9x the build number's upper half
  // repeats the version, so 0x040A08AE is 4.10 build 2222, and builds 2222 and 1111 each add a bit
  // over 1998 and 950. Bit 0x1 is set on 9x even without administrator rights, but on NT only with
  // them. NT4 gets 0x4 with service pack 6 and not with 2, while 5.0 has it without a pack.
  const Case cases[] = {
      {"98 SE", {qn::kPlatformWin9x, 4, 10, 0x040A08AE, ""}, "", false, 0x2 | 0x40 | 0x800 | 0x1},
      {"98", {qn::kPlatformWin9x, 4, 10, 1998, ""}, "", false, 0x2 | 0x40 | 0x1},
      {"95 OSR2", {qn::kPlatformWin9x, 4, 0, 1111, ""}, "", false, 0x2 | 0x20 | 0x200 | 0x1},
      {"95", {qn::kPlatformWin9x, 4, 0, 950, ""}, "", false, 0x2 | 0x20 | 0x1},
      {"NT4 SP6",
       {qn::kPlatformNT, 4, 0, 1381, "Service Pack 6"},
       "WinNT",
       false,
       0x2 | 0x4 | 0x10},
      {"NT4 SP2", {qn::kPlatformNT, 4, 0, 1381, "Service Pack 2"}, "WinNT", true, 0x2 | 0x10 | 0x1},
      {"NT3 SP5", {qn::kPlatformNT, 3, 51, 1057, "Service Pack 5"}, "", false, 0x4 | 0x10},
      {"2000 server",
       {qn::kPlatformNT, 5, 0, 2195, ""},
       "lanmannt",
       false,
       0x2 | 0x4 | 0x10 | 0x100 | 0x400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qn::osFlagsFrom(c.v, c.product, "WORK", c.admin), c.flags) << c.name;
}

}  // namespace

namespace {

TEST(HostFacts, TimeZoneInWindowsForm) {
  const char* old = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the text that getenv returned; old itself then
  // only tells whether the variable was set.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  WinTimeZoneInformation tz = qn::hostSystemFacts().timeZone();
  // The bias is what must be added to local time to get UTC, in minutes, so one hour east is -60.
  // The daylight bias is added to it, giving -120 in summer.
  EXPECT_EQ(tz.Bias, -60);
  EXPECT_EQ(tz.DaylightBias, -60);
  EXPECT_EQ(tz.StandardBias, 0);
  // Summer time starts on the last Sunday of March at 02:00 and ends on the last Sunday of
  // October at 03:00, local time before the change.
  EXPECT_EQ(tz.DaylightDate.wMonth, 3);
  EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 0);
  // In this form of date, day 5 means the last such weekday of the month, not the fifth day.
  EXPECT_EQ(tz.DaylightDate.wDay, 5);
  EXPECT_EQ(tz.DaylightDate.wHour, 2);
  EXPECT_EQ(tz.StandardDate.wMonth, 10);
  EXPECT_EQ(tz.StandardDate.wDay, 5);
  EXPECT_EQ(tz.StandardDate.wHour, 3);
  EXPECT_EQ(tz.StandardName[0], u'C');  // "CET"

  setenv("TZ", "UTC", 1);
  tzset();
  tz = qn::hostSystemFacts().timeZone();
  EXPECT_EQ(tz.Bias, 0);
  // Month 0 marks a zone without summer time.
  EXPECT_EQ(tz.DaylightDate.wMonth, 0);
  old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
}

class RunFromCdTest : public qn_test::IsolatedCoreTest {};

TEST_F(RunFromCdTest, RecordTakesTheCdBitAndDropsTheSettingsItCannotKeep) {
  FakeSettings ini;
  // Switching on every one of these settings shows which the CD rule drops, since a setting left
  // off could not be told from a dropped one.
  for (const char* key :
       {"StartResidents", "TestMemoryOnStart", "StartAsService", "NotParanoid", "UseIPProtocolAuto",
        "MemoryTestAvailable", "ServerInTray", "PrefereSpeed"})
    ini.values[std::string("Server/") + key] = "1";
  ASSERT_EQ(qn::openServerCfg(false, true, ini, FakeFacts{}, false), 0u);
  // Kept of the set bits: PrefereSpeed, DHCPEnabled, UpdateUseInternet; then the CD bit.
  EXPECT_EQ(globalServerCfg->dwFlags, 0x20u | 0x80u | 0x2000u | SrvFlag::RunFromCD);
  // Releases the global record, so that later tests do not find the one opened here.
  qn::closeServerCfg();
}

}  // namespace
