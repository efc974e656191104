// The task choice of the continue dialog over the task list QnShared keeps from a running QnEngine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "ui/forms/common_dialogs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a real engine process, logs in to it and checks which of its tasks forms::continueChoices
// offers. This callback hands each message body to comProcessMessage. The test therefore creates
// its tasks first and then polls until the list has caught up.
u32 programCallback(void* body, u32) {
  comProcessMessage(body, nullptr);
  return 0;
}

TEST(ContinueChoices, ListsTheLoggedInServersOrdinaryTasks) {
  const fs::path root = servertest::makeServerRoot("qnforms", "");
  qn::reloadProcessFolders();
  pid_t server = 0;
  // The server goes with the test on every path: one left running holds the test's output open.
  struct EndServer {
    // A reference, because the guard is made before the engine starts and must see the process id
    // filled in later. The check for zero matters: kill with pid 0 would signal the test's own
    // process group.
    pid_t& pid;
    ~EndServer() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } endServer{server};
  ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server));
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS | COM_SERVER_NOTICES, programCallback),
            0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);

  auto newTask = [&](const char* name) {
    // The name is set between taking the task's lock (1) and giving it back (0).
    const u32 task = sclNewTask(session, 0);
    EXPECT_NE(task, 0u);
    EXPECT_EQ(sclLockTask(session, task, 1, 0), 0u);
    EXPECT_EQ(sclSetProperty(session, task, "TaskName", name), 0u);
    EXPECT_EQ(sclLockTask(session, task, 0, 0), 0u);
    return task;
  };
  const u32 next = newTask("Next scan");
  // A name that begins with an asterisk keeps the task out of the choices.
  const u32 hidden = newTask("*Hidden");
  auto listed = [](const std::vector<forms::ServerTasks>& choices, const std::string& name) {
    for (const forms::ServerTasks& s : choices) {
      if (std::count(s.tasks.begin(), s.tasks.end(), name)) return true;
    }
    return false;
  };
  std::vector<forms::ServerTasks> choices;
  // Waiting for the ordinary task first gives the later check for the hidden one its meaning: the
  // list has been filled by then.
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        choices = forms::continueChoices(false);
        return listed(choices, "Next scan");
      },
      30s));
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].server, "");  // the local server
  EXPECT_FALSE(listed(choices, "*Hidden"));
  EXPECT_EQ(forms::continuePath(choices[0].server, "Next scan"), "\\Next scan");

  // After the logout the server offers nothing.
  EXPECT_EQ(sclDeleteTask(session, next), 0u);
  EXPECT_EQ(sclDeleteTask(session, hidden), 0u);
  EXPECT_EQ(comLogout(session, nullptr, 0), 0u);
  EXPECT_TRUE(forms::continueChoices(false).empty());
  EXPECT_EQ(comRelease(0), 0u);
  comFreeLibrary();
  sclFreeLibrary();
  fs::remove_all(root);
}

}  // namespace
