// Tasks and users updates handed to a running QnEngine under the update program's own account.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "client/link/qnlink.h"
#include "core/ini.h"
#include "core/qdf.h"
#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "engine/security/users_store.h"
#include "engine/tasks/tasks_file.h"
#include "engine/tests/test_accounts.h"
#include "maint/refresh/refresh.h"
#include "maint/refresh/tests/refresh_env.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"

extern char** environ;
using namespace std::chrono_literals;

namespace {

using qn::test::freePort;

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
    ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey,
                                 "UpdatePublicKeys", pub),
              0u);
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
  void publish(const std::string& name, const std::string& image, u32 stamp) {
    const std::string file = srv + "/" + name + ".dat", tm = srv + "/" + name + ".tm";
    qntest::writeFile(file, image);
    ASSERT_EQ(run(tool() + " stamp " + tm + " " + std::to_string(stamp)), 0);
    ASSERT_EQ(run(tool() + " sign " + key + " " + tm + " " + file + " " + file + ".sig"), 0);
  }
  void publishTasks(const std::vector<u8>& image, u32 stamp) {
    publish("tasks", std::string(image.begin(), image.end()), stamp);
  }
  // Runs the program once for a kind; its result as the shared record keeps it.
  u32 refresh(const std::string& section = "TaskUpdate") {
    std::string prog = qntest::binDir() + "/QnRefresh";
    std::string arg = "/update=" + section;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    ::waitpid(pid, nullptr, 0);
    return globalServerCfg->dwLastUpdateResult;
  }
  // Runs the program for a kind until the server, which may still be loading, takes the update.
  u32 refreshWhileStarting(const std::string& section) {
    u32 rc = 0;
    auto end = std::chrono::steady_clock::now() + 60s;
    do {
      rc = refresh(section);
      if (rc == 0) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return rc;
  }
  void startServer() {
    std::string prog = qntest::binDir() + "/QnEngine";
    char* argv[] = {prog.data(), nullptr};
    ASSERT_EQ(posix_spawn(&server, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  std::string stamp(const char* section = "TaskUpdate") {
    char out[32] = {};
    qnscfgGetProfileString(section, "Stamp", "", out, sizeof out);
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

  startServer();
  // The tasks server answers 50 while it still loads; nothing is stored until it takes the file.
  EXPECT_EQ(refreshWhileStarting("TaskUpdate"), 0u);
  EXPECT_EQ(stamp(), "10");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taskwork"));  // the handed-over copy is gone

  // A damaged tasks file is refused by the server and the stamp stays.
  std::vector<u8> bad = qn::tasks::buildTasksFile({task});
  bad.back() ^= 1;
  publishTasks(bad, 11);
  EXPECT_EQ(refresh(), 13u);
  EXPECT_EQ(stamp(), "10");
}

// A users file goes to the running server, which merges the accounts marked for updates.
TEST_F(EngineRun, UsersGoToTheRunningServerOnly) {
  qnscfgWriteProfileString("SecurityUpdate", "Working", (dir / "secwork").c_str());
  qnscfgWriteProfileString("SecurityUpdate", "Address", (srv + "/users.dat").c_str());
  const std::string pub = dir / "pub";
  std::filesystem::create_directories(pub);
  {
    qn::security::StoreConfig cfg;
    cfg.folder = pub;
    qn::security::CDefinitions users(cfg);
    users.load();
    qn::security::UserRecord fetched;
    fetched.setUser("fetched");
    fetched.setWord(qn::security::UserRecord::kFlags, qn::security::kAccUpdatable);
    ASSERT_EQ(users.set(0xFFFFFFFF, fetched), 0u);
    ASSERT_EQ(users.save(), 0u);
  }
  publish("users", qntest::readFile(pub + "/" + qn::security::kUsersFileName), 10);
  EXPECT_EQ(refresh("SecurityUpdate"), 1062u);  // no server to take them
  EXPECT_EQ(stamp("SecurityUpdate"), "");

  startServer();
  EXPECT_EQ(refreshWhileStarting("SecurityUpdate"), 0u);
  EXPECT_EQ(stamp("SecurityUpdate"), "10");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "secwork"));
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  server = -1;
  // The server kept the merged account.
  qn::security::StoreConfig cfg;
  cfg.folder = orxGetRWFolder();
  qn::security::CDefinitions kept(cfg);
  kept.load();
  bool found = false;
  for (u32 i = 0; i < kept.count(); ++i) found = found || kept.get(i)->sameNames("fetched", "");
  EXPECT_TRUE(found);
}

// What QnLink delivers to the test, in arrival order.
std::mutex g_answersMutex;
std::condition_variable g_answersCv;
std::deque<MessageBody> g_answers;

u32 keepAnswer(void* body) {
  {
    std::lock_guard l(g_answersMutex);
    g_answers.push_back(*static_cast<MessageBody*>(body));
  }
  g_answersCv.notify_all();
  return 0;
}

// The answer with this tag, waited for up to a request's time-out.
std::optional<MessageBody> answerTo(u32 tag) {
  std::unique_lock l(g_answersMutex);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    for (auto it = g_answers.begin(); it != g_answers.end(); ++it) {
      if (it->tag() != tag) continue;
      MessageBody got = *it;
      g_answers.erase(it);
      return got;
    }
    if (g_answersCv.wait_until(l, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

// An administrator asks the running server for a manual update, as the console's Update... dialog
// does; the server's idle pass starts the update program, which takes the package from a folder.
TEST_F(EngineRun, ManualUpdateAskedByAClientRunsFromAFolderSource) {
  qnscfgWriteProfileString("TaskUpdate", "Check", "0");  // no schedule: only the request starts it
  qnscfgWriteProfileString("TaskUpdate", "CheckManual", "1");
  qnscfgWriteProfileString("TaskUpdate", "CheckCmdLine", "0");
  // The server starts the update program from its program folder, and answers no information
  // request (the update request among them) without a definitions file there.
  for (const char* file : {"QnRefresh", QDF_FILE_NAME})
    std::filesystem::create_symlink(qntest::binDir() + "/" + file, ro(file));
  qn::tasks::PropertyBlock task;
  task.set("TaskName", "Asked");
  publishTasks(qn::tasks::buildTasksFile({task}), 12);
  ASSERT_TRUE(servertest::writeTestAccounts(orxGetRWFolder()));  // Administrator, password empty

  startServer();
  ASSERT_EQ(clnStart(keepAnswer), 0u);
  struct StopLink {
    ~StopLink() { clnStop(); }
  } stopLink;
  u32 tag = 0, session = 0;
  auto login = [&] {
    if (clnLogin(++tag, nullptr, "Administrator", nullptr, "") != 0) return false;
    auto got = answerTo(tag);
    if (got && got->status() == 0) session = got->session();
    return session != 0;
  };
  ASSERT_TRUE(qn::test::pollUntil(login, 180s, 50ms)) << "no login";
  // The tasks server answers 50 until it has loaded its tasks, and would refuse the handed file.
  auto tasksLoaded = [&] {
    if (clnValidateAccessRights(++tag, session, 0, 0) != 0) return false;
    auto got = answerTo(tag);
    return got && got->status() != plat::kErrNotSupported;
  };
  ASSERT_TRUE(qn::test::pollUntil(tasksLoaded, 180s, 50ms));
  EXPECT_EQ(stamp(), "");

  ASSERT_EQ(clnUpdateImmediately(++tag, session, 1), 0u);  // slot 1: the tasks update
  auto got = answerTo(tag);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status(), 0u);
  EXPECT_TRUE(qn::test::pollUntil([&] { return stamp() == "12"; }, 120s, 50ms))
      << "the update program did not store the package's stamp; last result "
      << globalServerCfg->dwLastUpdateResult << ", entry flags " << std::hex
      << globalServerCfg->UpdStruct[1].dwCheck;
  clnLogout(0, session, 0);
}

// An installation without definitions asks for them from the GUI: the server refuses the
// definitions queries but takes the administrator's request, the update program installs the
// file update's "Quarn32.qdf", and the restarted server answers with the new file's version.
TEST_F(EngineRun, DefinitionsMissingAreFetchedByAClientsUpdateRequest) {
  const std::string source = dir / "new.qdfsrc", built = dir / "new.qdf";
  qntest::writeFile(
      source,
      "version 7 3\ndate 15.12.2026\n"
      "first 0x1f 0x00 Fetched-Test 4650435445442d544553542d5349474e41545552452121\n");
  ASSERT_EQ(run(qntest::binDir() + "/QnQdfBuild " + source + " " + built), 0);
  std::string hex;
  for (unsigned char c : qntest::readFile(built)) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string pkg =
      package(R"([{"target":"ro\\Quarn32.qdf","command":0,"vhigh":7,"vlow":3,"payload_hex":")" +
              hex + R"("}])");
  publish("files", qntest::readFile(pkg), 13);
  qnscfgWriteProfileString("FileUpdate", "Address", (srv + "/files.dat").c_str());
  qnscfgWriteProfileString("FileUpdate", "Working", (dir / "filework").c_str());
  qnscfgWriteProfileString("FileUpdate", "Check", "0");
  qnscfgWriteProfileString("FileUpdate", "CheckManual", "1");
  qnscfgWriteProfileString("FileUpdate", "CheckCmdLine", "0");
  std::filesystem::create_symlink(qntest::binDir() + "/QnRefresh", ro("QnRefresh"));
  ASSERT_FALSE(std::filesystem::exists(ro(QDF_FILE_NAME)));
  ASSERT_TRUE(servertest::writeTestAccounts(orxGetRWFolder()));

  ASSERT_EQ(clnStart(keepAnswer), 0u);
  struct StopLink {
    ~StopLink() { clnStop(); }
  } stopLink;
  u32 tag = 0;
  auto loginAsAdministrator = [&] {
    u32 session = 0;
    EXPECT_TRUE(qn::test::pollUntil(
        [&] {
          if (clnLogin(++tag, nullptr, "Administrator", nullptr, "") != 0) return false;
          auto got = answerTo(tag);
          if (got && got->status() == 0) session = got->session();
          return session != 0;
        },
        180s, 50ms))
        << "no login";
    return session;
  };
  // The definitions version as the server answers it: status and version.
  auto definitionsVersion = [&](u32 session) {
    EXPECT_EQ(clnGetVDVersion(++tag, session), 0u);
    auto got = answerTo(tag);
    return got ? std::make_pair(got->status(), got->u32At(kBodyData)) : std::make_pair(~0u, 0u);
  };

  startServer();
  u32 session = loginAsAdministrator();
  ASSERT_NE(session, 0u);
  EXPECT_EQ(definitionsVersion(session).first, 2u);        // the file is missing
  ASSERT_EQ(clnUpdateImmediately(++tag, session, 3), 0u);  // slot 3: the file update
  auto got = answerTo(tag);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status(), 0u);
  EXPECT_TRUE(qn::test::pollUntil([&] { return stamp("FileUpdate") == "13"; }, 120s, 50ms))
      << "the update program did not store the package's stamp; last result "
      << globalServerCfg->dwLastUpdateResult << ", entry flags " << std::hex
      << globalServerCfg->UpdStruct[3].dwCheck;
  EXPECT_TRUE(qntest::readFile(ro(QDF_FILE_NAME)) == qntest::readFile(built));
  clnLogout(0, session, 0);

  // The definitions are loaded at the server's start.
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  server = -1;
  startServer();
  session = loginAsAdministrator();
  ASSERT_NE(session, 0u);
  EXPECT_EQ(definitionsVersion(session), std::make_pair(0u, 0x00070003u));
  clnLogout(0, session, 0);
}

}  // namespace
