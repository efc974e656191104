// A tasks update handed to a running QnEngine under the update program's own account.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/ini.h"
#include "engine/tasks/tasks_file.h"
#include "maint/refresh/refresh.h"
#include "maint/refresh/tests/refresh_env.h"
#include "platform/win/registry.h"

extern char** environ;
using namespace std::chrono_literals;

namespace {

u16 freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class EngineRun : public refresh_test::RefreshEnv {
 protected:
  void SetUp() override {
    RefreshEnv::SetUp();
    ::setenv("QUARN32_EPM_PORT", std::to_string(freePort()).c_str(), 1);
    std::filesystem::create_directories(srv);
    key = dir / "key.pem";
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + key + " 2>/dev/null"), 0);
    std::string pub = qntest::runCapture(tool() + " pubkey " + key);
    pub.erase(pub.find_last_not_of('\n') + 1);
    ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "UpdatePublicKeys", pub), 0u);
    qnscfgWriteProfileString("Server", "SpecialUserPassword", "Upd-Test-Word");
    qnscfgWriteProfileString("TaskUpdate", "Working", (dir / "taskwork").c_str());
    qnscfgWriteProfileString("TaskUpdate", "Address", (srv + "/tasks.dat").c_str());
  }
  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    ::unsetenv("QUARN32_EPM_PORT");
    RefreshEnv::TearDown();
  }
  void publishTasks(const std::vector<u8>& image, u32 stamp) {
    qntest::writeFile(srv + "/tasks.dat", std::string(image.begin(), image.end()));
    ASSERT_EQ(run(tool() + " stamp " + srv + "/tasks.tm " + std::to_string(stamp)), 0);
    ASSERT_EQ(run(tool() + " sign " + key + " " + srv + "/tasks.tm " + srv + "/tasks.dat " + srv + "/tasks.dat.sig"), 0);
  }
  // Runs the program once for the tasks kind; its result as the shared record keeps it.
  u32 refresh() {
    std::string prog = qntest::binDir() + "/QnRefresh";
    char* argv[] = {prog.data(), const_cast<char*>("/update=TaskUpdate"), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    ::waitpid(pid, nullptr, 0);
    return globalServerCfg->dwLastUpdateResult;
  }
  std::string stamp() {
    char out[32] = {};
    qnscfgGetProfileString("TaskUpdate", "Stamp", "", out, sizeof out);
    return out;
  }

  std::string srv = dir / "srv";
  std::string key;
  pid_t server = -1;
};

TEST_F(EngineRun, TasksGoToTheRunningServerOnly) {
  qn::tasks::PropertyBlock task;
  task.set("TaskName", "Fetched");
  publishTasks(qn::tasks::buildTasksFile({task}), 10);
  EXPECT_EQ(refresh(), 1062u);  // no server to take them
  EXPECT_EQ(stamp(), "");

  std::string prog = qntest::binDir() + "/QnEngine";
  char* argv[] = {prog.data(), nullptr};
  ASSERT_EQ(posix_spawn(&server, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  // The tasks server answers 50 while it still loads; nothing is stored until it takes the file.
  u32 rc = 0;
  auto end = std::chrono::steady_clock::now() + 60s;
  do {
    rc = refresh();
    if (rc == 0) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(stamp(), "10");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taskwork"));  // the handed-over copy is gone

  // A damaged tasks file is refused by the server and the stamp stays.
  std::vector<u8> bad = qn::tasks::buildTasksFile({task});
  bad.back() ^= 1;
  publishTasks(bad, 11);
  EXPECT_EQ(refresh(), 13u);
  EXPECT_EQ(stamp(), "10");
}

}  // namespace
