/*
 * Checks the registry calls, which keep their data in two text files called hives, one for the
 * machine root and one for the current user. The fixture points both hives into a temporary
 * directory through environment variables, so these must be set before the first registry call of
 * a test. Tests then compare three views of the same data: the returned codes, the values read
 * back through key handles, and the text of the file. Codes are Windows error numbers, with 0 for
 * success. The last test stands outside the fixture because it needs those variables unset.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/tests/test_support.h"

namespace {

using namespace plat;
using plat_test::readText;
using plat_test::writeText;

class Registry : public ::testing::Test {
 protected:
  // Only the etc directory is created here. The directories above the user hive are left out, so
  // the first write to that hive has to make them.
  void SetUp() override {
    machine_ = dir_.file("etc/machine.reg");
    user_ = dir_.file("home/quarn32/user.reg");
    ::setenv("QUARN32_MACHINE_HIVE", machine_.c_str(), 1);
    ::setenv("QUARN32_USER_HIVE", user_.c_str(), 1);
    ::mkdir(dir_.file("etc").c_str(), 0755);
  }
  void TearDown() override {
    ::unsetenv("QUARN32_MACHINE_HIVE");
    ::unsetenv("QUARN32_USER_HIVE");
  }
  // Lists the direct children of a key by index until the enumeration returns an error. A key that
  // cannot be opened gives an empty list, the same as a key without children.
  std::vector<std::string> subkeys(HKEY root, const char* path) {
    HKEY k = 0;
    std::vector<std::string> out;
    if (regOpenKey(root, path, &k) != 0) return out;
    char name[64];
    for (u32 i = 0;; ++i) {
      // The size is passed by pointer and may come back as the length of the name, so it is set to
      // the full capacity for each call.
      u32 n = sizeof name;
      if (regEnumKey(k, i, name, &n) != 0) break;
      out.push_back(name);
    }
    regCloseKey(k);
    return out;
  }
  plat_test::TempDir dir_;
  std::string machine_, user_;
};

TEST_F(Registry, ValueTypesRoundTripThroughTheFile) {
  HKEY k = 0;
  u32 disp = 0;
  ASSERT_EQ(regCreateKey(kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32", &k, &disp), 0u);
  EXPECT_EQ(disp, kRegCreatedNewKey);
  // Lengths are given explicitly because the data holds zero bytes, and for text types the ending
  // zero counts as data. Count is stored low byte first, so 0a 00 00 80 appears in the file as
  // dword:8000000a.
  struct Case {
    const char* name;
    u32 type;
    std::string data;
  } cases[] = {
      {"Path", kRegSz, std::string("/opt/quarn32 \"x\" \\y\0", 20)},
      {"Expand", kRegExpandSz, std::string("%HOME%/a\0", 9)},
      {"Count", kRegDword, std::string("\x0a\x00\x00\x80", 4)},
      {"Blob", kRegBinary, std::string("\x00\xff\x10", 3)},
      {"Multi", kRegMultiSz, std::string("a\0bc\0\0", 6)},
      {"Lines", kRegSz, std::string("two\r\nlines\0", 11)},
      {"", kRegSz, std::string("default\0", 8)},
      {"Empty", kRegBinary, std::string()},
      // A name made of a task's name: quotes, backslashes and control characters stay on one line.
      {"srv\\Task \"q\"\n\t\x01@Frame", kRegDword, std::string("\x01\x00\x00\x00", 4)},
  };
  for (auto& c : cases)
    ASSERT_EQ(regSetValue(k, c.name, c.type, c.data.data(), static_cast<u32>(c.data.size())), 0u)
        << c.name;
  regCloseKey(k);
  std::string text = readText(machine_);
  EXPECT_EQ(text.rfind("REGEDIT4\r\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Orlex Software\\Quarn32]"),
            std::string::npos);
  EXPECT_NE(text.find("\"Path\"=\"/opt/quarn32 \\\"x\\\" \\\\y\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Count\"=dword:8000000a\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Blob\"=hex:00,ff,10\r\n"), std::string::npos);
  // The value with an empty name is the default value of the key and is written as @ without
  // quotes.
  EXPECT_NE(text.find("@=\"default\""), std::string::npos);
  EXPECT_NE(text.find("\"srv\\\\Task \\\"q\\\"\\x0a\\x09\\x01@Frame\"=dword:00000001\r\n"),
            std::string::npos);

  ASSERT_EQ(regOpenKey(kHKeyLocalMachine, "SOFTWARE\\orlex software\\QUARN32", &k), 0u);
  for (auto& c : cases) {
    u32 type = 0, size = 0;
    // A null buffer asks only for the size.
    ASSERT_EQ(regQueryValue(k, c.name, &type, nullptr, &size), 0u) << c.name;
    EXPECT_EQ(size, c.data.size());
    std::string got(size, '?');
    // One byte too few must give 234, more data available. Empty data skips this step, since size
    // - 1 would wrap around.
    u32 small = size ? size - 1 : 0;
    if (size) {
      EXPECT_EQ(regQueryValue(k, c.name, &type, got.data(), &small), 234u);
    }
    EXPECT_EQ(regQueryValue(k, c.name, &type, got.data(), &size), 0u);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(got, c.data) << c.name;
  }
  char name[32];
  u32 n = sizeof name, type = 0;
  // Values are listed in the order they were set, not sorted: index 2 is the third entry of the
  // table. Nine values use indexes 0 to 8, so 9 gives 259, no more items.
  ASSERT_EQ(regEnumValue(k, 2, name, &n, &type, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "Count");
  n = sizeof name;
  EXPECT_EQ(regEnumValue(k, 9, name, &n, &type, nullptr, nullptr), 259u);
  EXPECT_EQ(regDeleteValue(k, "COUNT"), 0u);
  EXPECT_EQ(regQueryValue(k, "Count", &type, nullptr, &n), 2u);
  EXPECT_EQ(regDeleteValue(k, "Count"), 2u);
  regCloseKey(k);

  std::string s;
  u32 d = 0;
  // The text comes back without its ending zero, and %HOME% is not expanded.
  EXPECT_EQ(regGetString(kHKeyLocalMachine, "software\\orlex software\\quarn32", "expand", s), 0u);
  EXPECT_EQ(s, "%HOME%/a");
  EXPECT_EQ(regSetDword(kHKeyCurrentUser, "A\\B", "D", 7), 0u);
  EXPECT_EQ(regGetDword(kHKeyCurrentUser, "a\\b", "d", d), 0u);
  EXPECT_EQ(d, 7u);
  // A dword is not converted to text; the call returns 1630, unsupported type.
  EXPECT_EQ(regGetString(kHKeyCurrentUser, "a\\b", "d", s), 1630u);
  EXPECT_NE(readText(user_).find("[HKEY_CURRENT_USER\\A\\B]"), std::string::npos);
}

TEST_F(Registry, KeysEnumerateDeleteAndStayCaseInsensitive) {
  for (const char* p : {"Soft\\Beta", "soft\\alpha\\deep", "SOFT\\Gamma", "Other"})
    ASSERT_EQ(regSetString(kHKeyLocalMachine, p, "v", "1"), 0u) << p;
  // Subkeys are sorted without regard to case; plain byte order would put alpha last. Each key
  // keeps the spelling it was first created with.
  EXPECT_EQ(subkeys(kHKeyLocalMachine, "soft"),
            (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  EXPECT_EQ(subkeys(kHKeyLocalMachine, nullptr), (std::vector<std::string>{"Other", "Soft"}));
  HKEY k = 0;
  EXPECT_EQ(regOpenKey(kHKeyLocalMachine, "Soft\\Missing", &k), 2u);
  EXPECT_EQ(regOpenKey(kHKeyCurrentUser, "Soft", &k), 2u);  // the other hive
  // This root has no hive behind it, so it is refused as an invalid handle (6) and not as a
  // missing key (2).
  EXPECT_EQ(regOpenKey(kHKeyClassesRoot, "Soft", &k), 6u);
  EXPECT_EQ(regDeleteKey(kHKeyLocalMachine, "soft\\ALPHA"), 5u);  // has a subkey
  EXPECT_EQ(regDeleteKey(kHKeyLocalMachine, "soft\\alpha\\deep"), 0u);
  EXPECT_EQ(regOpenKey(kHKeyLocalMachine, "soft\\alpha", &k), 0u);  // the parent stays
  regCloseKey(k);
  EXPECT_EQ(regDeleteTree(kHKeyLocalMachine, "SOFT"), 0u);
  EXPECT_EQ(subkeys(kHKeyLocalMachine, nullptr), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(regDeleteTree(kHKeyLocalMachine, "Soft"), 2u);
  ASSERT_EQ(regOpenKey(kHKeyLocalMachine, "Other", &k), 0u);
  EXPECT_EQ(regDeleteTree(k, nullptr), 0u);  // content only: the key itself stays
  u32 size = 0;
  EXPECT_EQ(regQueryValue(k, "v", nullptr, nullptr, &size), 2u);
  regCloseKey(k);
  // The handle was closed just above, so a second close must report it as invalid.
  EXPECT_EQ(regCloseKey(k), 6u);
  EXPECT_EQ(subkeys(kHKeyLocalMachine, nullptr), (std::vector<std::string>{"Other"}));
}

// A rewrite from the parsed content would drop the lines that could not be read, so any damage
// blocks writing with 13, invalid data, and the file must stay the same byte for byte. Reading
// goes on past a bad line, which is why Good is found even after one. Without the header nothing
// is read.
TEST_F(Registry, DamagedHivesReadWhatTheyCanAndAreNeverRewritten) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;  // "Good"/"v" is still found
  } cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\Good]\r\n\"v\"=\"1\"\r\n", false},
      {"bad dword", "REGEDIT4\r\n[Good]\r\n\"v\"=\"1\"\r\n\"w\"=dword:xyz\r\n", true},
      {"unterminated", "REGEDIT4\r\n[Good]\r\n\"v\"=\"1\"\r\n\"w\"=\"open\r\n", true},
      {"cut continuation", "REGEDIT4\r\n[Good]\r\n\"v\"=\"1\"\r\n\"b\"=hex:01,\\\r\n", true},
      {"value before key", "REGEDIT4\r\n\"w\"=\"1\"\r\n[Good]\r\n\"v\"=\"1\"\r\n", true},
      {"deletion syntax", "REGEDIT4\r\n[-Bad]\r\n[Good]\r\n\"v\"=\"1\"\r\n", true},
  };
  for (auto& c : cases) {
    writeText(machine_, c.text);
    std::string s;
    EXPECT_EQ(regGetString(kHKeyLocalMachine, "Good", "v", s) == 0, c.readable) << c.what;
    EXPECT_EQ(regSetString(kHKeyLocalMachine, "Good", "x", "2"), 13u) << c.what;
    EXPECT_EQ(readText(machine_), c.text) << c.what;
  }
  // A continued hex line (as other tools write long values) and a key without the root name.
  writeText(machine_, "REGEDIT4\r\n\r\n[Good]\r\n\"b\"=hex:01,02,\\\r\n  03\r\n");
  u8 b[8];
  u32 type = 0, size = sizeof b;
  HKEY k = 0;
  ASSERT_EQ(regOpenKey(kHKeyLocalMachine, "Good", &k), 0u);
  ASSERT_EQ(regQueryValue(k, "b", &type, b, &size), 0u);
  EXPECT_EQ(size, 3u);
  // The third byte comes from the continued line, after its leading blanks.
  EXPECT_EQ(b[2], 3);
  regCloseKey(k);
}

TEST_F(Registry, TwoProcessesWritingTheSameHiveLoseNothing) {
  constexpr int kWrites = 50;
  // The children use different keys, P0 and P1, but share one hive file, so a write based on an
  // outdated copy would lose values of the other child.
  ASSERT_TRUE(plat_test::runChildren(2, [&](int p) {
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "Soft\\P" + std::to_string(p);
      ok &= regSetDword(kHKeyCurrentUser, key.c_str(), ("v" + std::to_string(i)).c_str(),
                        static_cast<u32>(i)) == 0;
    }
    return ok;
  }));
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      // The start value differs from all stored numbers, so a read that stores nothing cannot pass
      // for v0, whose value is 0.
      u32 v = ~0u;
      std::string key = "Soft\\P" + std::to_string(p);
      EXPECT_EQ(regGetDword(kHKeyCurrentUser, key.c_str(), ("v" + std::to_string(i)).c_str(), v),
                0u);
      EXPECT_EQ(v, static_cast<u32>(i));
    }
}

TEST(RegistryPaths, EnvironmentOverridesAndDefaults) {
  ::unsetenv("QUARN32_MACHINE_HIVE");
  ::unsetenv("QUARN32_USER_HIVE");
  EXPECT_EQ(machineHivePath(), "/etc/quarn32/machine.reg");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because the pointer from getenv may become invalid once setenv changes the
  // variable. Afterwards xdg is only tested for null, to choose between restoring and unsetting.
  std::string saved = xdg ? xdg : "";
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(userHivePath(), "/x/cfg/quarn32/user.reg");
  xdg ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("QUARN32_USER_HIVE", "/y/u.reg", 1);
  // The override names the hive file itself, so nothing is appended to it, unlike XDG_CONFIG_HOME,
  // which names a directory.
  EXPECT_EQ(userHivePath(), "/y/u.reg");
  ::unsetenv("QUARN32_USER_HIVE");
}

}  // namespace
