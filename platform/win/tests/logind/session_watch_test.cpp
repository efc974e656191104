// The session watch against a private D-Bus daemon of the test's own, on which a stand-in for
// logind owns its name: the delay lock is taken and held while a shutdown is handled, given back
// after it and taken again when the shutdown is called off; a removed session is told. Skipped
// where dbus-daemon is missing.
#include "platform/win/session_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "platform/win/spawn.h"
#include "platform/win/tests/logind/stand_in_logind.h"
#include "platform/win/tests/test_support.h"

namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) { return qn::test::pollUntil(done, 30s, 10ms); }

class SessionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.start(dir.path())) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(logind.start());
  }
  plat_test::TempDir dir;
  logindtest::PrivateBus bus;
  logindtest::StandInLogind logind;
};

TEST_F(SessionWatchTest, HoldsTheDelayLockWhileAShutdownIsHandledAndHearsRemovedSessions) {
  std::mutex mu;
  std::vector<std::string> heard;
  bool heldDuring = false;
  plat::SessionWatch watch(
      [&](plat::SessionEvent what, const std::string& session) {
        std::lock_guard<std::mutex> lock(mu);
        if (what == plat::SessionEvent::kShutdown) {
          heldDuring = logind.held(0);
          heard.push_back("shutdown");
        } else {
          heard.push_back("removed " + session);
        }
      },
      "Quarn32", "Removable media are checked");
  ASSERT_EQ(watch.start(), 0u);
  ASSERT_TRUE(eventually([&] { return logind.locksTaken() == 1; }));
  EXPECT_EQ(logind.lastRequest(), "shutdown Quarn32 Removable media are checked delay");
  EXPECT_TRUE(watch.inhibiting());
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return heard.size();
  };

  logind.emitShutdown(true);
  ASSERT_TRUE(eventually([&] { return count() == 1; }));
  EXPECT_TRUE(heldDuring);
  // Given back once handled.
  EXPECT_TRUE(eventually([&] { return !logind.held(0); }));
  // Called off: the next shutdown finds the lock taken again.
  logind.emitShutdown(false);
  EXPECT_TRUE(eventually([&] { return logind.locksTaken() == 2 && logind.held(1); }));

  logind.emitRemoved("c7");
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(heard, (std::vector<std::string>{"shutdown", "removed c7"}));
}

TEST(SessionWatchNoBus, StartFailsWithoutABus) {
  plat_test::TempDir dir;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  plat::SessionWatch watch(nullptr, "Quarn32", "test");
  EXPECT_NE(watch.start(), 0u);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
