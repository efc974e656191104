// QnEngine hears the end of the machine from logind: against a private D-Bus daemon with a
// stand-in for logind, the server takes its delay lock; a shutdown with a diskette in A: leaves a
// warning in the server's log and the server running, the lock given back; once the shutdown is
// called off the lock is taken again, and the next shutdown without a medium stops the server.
// Skipped where dbus-daemon is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "engine/tests/server_log.h"
#include "engine/tests/server_root.h"
#include "platform/win/registry.h"
#include "platform/win/spawn.h"
#include "platform/win/tests/logind/stand_in_logind.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& done) { return qn::test::pollUntil(done, 60s, 20ms); }

class SessionEndBus : public ::testing::Test {
 protected:
  void SetUp() override {
    root = servertest::makeServerRoot("qnsessionend", "");
    if (!bus.start(root.string())) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(logind.start());
    bin = std::getenv("QN_BIN_DIR");
  }
  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
    fs::remove_all(root);
  }
  bool serverLogHas(const std::string& text) {
    return servertest::dumpHas(
        servertest::serverLogDump(bin, (root / "log" / "Quarn32.log").string(),
                                  (root / "log.txt").string()),
        text);
  }
  bool serverEnded() {
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) != server) return false;
    server = -1;
    return true;
  }

  fs::path root;
  std::string bin;
  logindtest::PrivateBus bus;
  logindtest::StandInLogind logind;
  pid_t server = -1;
};

TEST_F(SessionEndBus, ADisketteWarnsAndKeepsTheServerWithoutOneItStops) {
  // A diskette in A: (an image with a boot sector).
  const std::string image = (root / "floppy.img").string();
  std::ofstream(image, std::ios::binary) << std::string(1474560, '\0');
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "FloppyA", image),
            0u);
  ASSERT_EQ(plat::spawnProcess({bin + "/QnEngine"}, {}, server), 0u);
  ASSERT_TRUE(eventually([&] { return logind.locksTaken() == 1; }));

  logind.emitShutdown(true);
  EXPECT_TRUE(eventually([&] { return !logind.held(0); }));
  EXPECT_TRUE(eventually([&] { return serverLogHas("The machine shuts down"); }));
  EXPECT_TRUE(serverLogHas("The session ends with a medium in drive A: (A:\\)"));
  EXPECT_FALSE(serverEnded());

  // Called off; the diskette taken out; the next shutdown ends the server.
  logind.emitShutdown(false);
  ASSERT_TRUE(eventually([&] { return logind.locksTaken() == 2; }));
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "FloppyA", ""),
            0u);
  logind.emitShutdown(true);
  EXPECT_TRUE(eventually([&] { return serverEnded(); }));
  EXPECT_FALSE(logind.held(1));
}

}  // namespace
