// QnIpSwitch's controller against a fake suite: the order of a change, what it does when the
// settings cannot be written, the write fails or the libraries do not restart, and the tray and
// menu events; the program's own control on a ciphered settings file.
#include "tools/ipswitch/ip_switch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/ini.h"
#include "core/tests/test_env.h"
#include "tools/ipswitch/about.h"
#include "tools/ipswitch/suite_control.h"
#include "tools/ipswitch/tests/fake_suite.h"

namespace ipswitch {
namespace {

// Runs all eight combinations of running, write result and rebind result. A failed rebind outranks
// a failed write: with both failing the result is RebindFailed. The later steps run whatever the
// earlier ones returned, so the call list differs only between a running and an idle suite. The
// setting ends false exactly where the write succeeded, since the fake keeps its old value of 1
// otherwise.
TEST(IpSwitch, ChangesOverRunningWriteAndRebind) {
  struct Case {
    bool running, writeOk, rebindOk;
    ApplyResult result;
    const char* calls;
    bool setting;
  } cases[] = {
      {false, true, true, ApplyResult::Applied, "write0 rebind ", false},
      {false, false, true, ApplyResult::WriteFailed, "write0 rebind ", true},
      {false, true, false, ApplyResult::RebindFailed, "write0 rebind ", false},
      {false, false, false, ApplyResult::RebindFailed, "write0 rebind ", true},
      {true, true, true, ApplyResult::Applied, "kill wait wait stop write0 rebind start ", false},
      {true, false, true, ApplyResult::WriteFailed, "kill wait wait stop write0 rebind start ",
       true},
      {true, true, false, ApplyResult::RebindFailed, "kill wait wait stop write0 rebind start ",
       false},
      {true, false, false, ApplyResult::RebindFailed, "kill wait wait stop write0 rebind start ",
       true},
  };
  for (const Case& c : cases) {
    FakeSuite suite;
    suite.running = c.running;
    // The fake counts polls by waitOneSecond after the kill, so a running suite is gone after two
    // waits and the list reads "kill wait wait stop". An idle suite is never killed and this
    // number has no effect.
    suite.stopsAfterPolls = 2;
    suite.writeOk = c.writeOk;
    suite.rebindRc = c.rebindOk ? 0 : 1;
    IpSwitchController controller(suite);
    // The fake starts with value 1; apply(false) must begin from true for the change to be
    // visible.
    ASSERT_TRUE(controller.setting());
    const std::string what =
        std::to_string(c.running) + std::to_string(c.writeOk) + std::to_string(c.rebindOk);
    EXPECT_EQ(controller.apply(false), c.result) << what;
    EXPECT_EQ(suite.calls, c.calls) << what;
    // The value shown is the one read back.
    EXPECT_EQ(controller.setting(), c.setting) << what;
    EXPECT_EQ(controller.icon(), c.setting ? kIconOn : kIconOff) << what;
    EXPECT_EQ(suite.running, c.running) << what;  // what ran runs again
  }
}

// The empty call list proves that writability is checked before the kill. A running suite must not
// be taken down for a change that cannot be stored.
TEST(IpSwitch, StopsNothingWhenTheSettingsCannotBeWritten) {
  FakeSuite suite;
  suite.running = true;
  suite.writable = false;
  IpSwitchController controller(suite);
  EXPECT_EQ(controller.apply(false), ApplyResult::NotWritable);
  EXPECT_EQ(suite.calls, "");
  EXPECT_TRUE(controller.setting());
}

TEST(IpSwitch, ASuiteThatDoesNotStopIsStoppedHardAfterTenPolls) {
  FakeSuite suite;
  suite.running = true;
  // With -1 the fake stays running however many polls pass; only stopProcesses clears it. The
  // controller therefore uses up all kStopPolls waits, stops the server, and then has to stop the
  // processes hard before it writes.
  suite.stopsAfterPolls = -1;
  IpSwitchController controller(suite);
  EXPECT_EQ(controller.apply(false), ApplyResult::Applied);
  std::string waits;
  for (int i = 0; i < kStopPolls; ++i) waits += "wait ";
  EXPECT_EQ(suite.calls, "kill " + waits + "stop hard write0 rebind start ");
}

// The steps build on each other: the value goes from 1 to 0 by the double click, stays at 0 when
// the checked item is chosen again, and returns to 1 by the other menu item.
TEST(IpSwitch, TrayAndMenu) {
  FakeSuite suite;
  IpSwitchController controller(suite);
  EXPECT_EQ(controller.checkedCommand(), kCmdUseIp);
  EXPECT_EQ(controller.onTray(kLeftDoubleClick), Action::UpdateIcon);
  EXPECT_EQ(suite.value, 0);
  EXPECT_EQ(controller.icon(), kIconOff);
  EXPECT_EQ(controller.checkedCommand(), kCmdNoIp);
  suite.calls.clear();
  EXPECT_EQ(controller.onCommand(kCmdNoIp), Action::None);  // the checked item again
  EXPECT_EQ(suite.calls, "");
  EXPECT_EQ(controller.onCommand(kCmdUseIp), Action::UpdateIcon);
  EXPECT_EQ(controller.icon(), kIconOn);
  EXPECT_EQ(controller.onTray(kRightButtonUp), Action::ShowMenu);
  EXPECT_EQ(controller.onTray(0x200), Action::None);
  EXPECT_EQ(controller.onCommand(kCmdAbout), Action::ShowAbout);
  EXPECT_EQ(controller.onCommand(kCmdClose), Action::Close);
  // The last toggle still writes its value, but a failed rebind turns the answer from UpdateIcon
  // into Close.
  suite.rebindRc = 1;
  EXPECT_EQ(controller.onTray(kLeftDoubleClick), Action::Close);
  // A text of 200 characters comes back cut to 127.
  EXPECT_EQ(trayTip(std::string(200, 'x')).size(), 127u);
}

TEST(IpSwitch, AboutThroughQnForms) {
  const std::string folder = std::string(std::getenv("QN_BIN_DIR")) + "/../tests/fake_forms";
  char tmpl[] = "/tmp/qn_formsXXXXXX";
  // mkstemp fills in the X characters in place, so the template has to be a writable array.
  ASSERT_NE(::mkstemp(tmpl), -1);
  ::setenv("FAKE_FORMS_LOG", tmpl, 1);
  EXPECT_TRUE(showAbout(folder, nullptr));
  ::setenv("FAKE_FORMS_REFUSE", "1", 1);
  EXPECT_FALSE(showAbout(folder, nullptr));
  ::unsetenv("FAKE_FORMS_REFUSE");
  ::unsetenv("FAKE_FORMS_LOG");
  EXPECT_FALSE(showAbout("/nonexistent", nullptr));
  std::ifstream in(tmpl);
  std::stringstream log;
  log << in.rdbuf();
  // The first call gives "init about free"; the refused start adds "init" alone, so neither the
  // box nor the free follows a failed start. The log variable is already unset for the third call,
  // which is judged by its return value only.
  EXPECT_EQ(log.str(), "init about free init ");
  std::filesystem::remove(tmpl);
}

class IpSwitchSettings : public qn_test::IsolatedCoreTest {};

TEST_F(IpSwitchSettings, WritesThroughTheCipheredIni) {
  { std::ofstream(dir_ + "/rw/Quarn32.ini") << "[Server]\r\nUseIPProtocolAuto=1\r\n"; }
  // The block above has closed its stream, so the plain text is on disk before it is ciphered.
  ASSERT_EQ(qnscfgEncryptIni(true), 0u);
  ProcessSuiteControl control;
  EXPECT_TRUE(control.settingsWritable());
  // The default 7 is neither 0 nor 1, so a 1 here can only have been read from the file.
  EXPECT_EQ(control.readSetting(7), 1);
  ASSERT_TRUE(control.writeSetting("0"));
  EXPECT_EQ(control.readSetting(7), 0);
  std::ifstream in(dir_ + "/rw/Quarn32.ini");
  std::stringstream text;
  text << in.rdbuf();
  // The key's name must not appear in the raw bytes: the write has to leave the file ciphered.
  EXPECT_EQ(text.str().find("UseIPProtocolAuto"), std::string::npos) << text.str();
  if (::geteuid() != 0) {  // root writes whatever the mode says
    std::filesystem::permissions(dir_ + "/rw/Quarn32.ini", std::filesystem::perms::owner_read);
    EXPECT_FALSE(control.settingsWritable());
  }
}

}  // namespace
}  // namespace ipswitch
