// A console task against a running QnEngine: its properties read from the server, a run started
// and ended, the report file and the end-of-run command of a run prepared here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "ui/console/console_task.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

u32 keepLists(void* body, u32) {
  comProcessMessage(body, nullptr);
  return 0;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until pred holds, for at most a minute.
template <class Pred>
bool eventually(Pred pred) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    if (pred()) return true;
  return pred();
}

class ConsoleTaskEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnctask", "");
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    comRelease(0);
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  fs::path root_;
  pid_t server_ = -1;
};

TEST_F(ConsoleTaskEngine, RunsATaskToItsEndWithReportAndEndCommand) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);

  const fs::path data = root_ / "data";
  fs::create_directories(data);
  for (int i = 0; i < 20; ++i) std::ofstream(data / ("f" + std::to_string(i) + ".com")) << "MZ ok";
  const fs::path recorder = root_ / "recorder.sh";
  const fs::path record = root_ / "recorded.txt";
  std::ofstream(recorder) << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
  fs::permissions(recorder, fs::perms::owner_all);

  const u32 handle = sclNewTask(session, 0);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(sclLockTask(session, handle, 1, 0), 0u);
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"TaskName", "Console e2e"},
           {"FlagsScan", "00000001"},
           {"FlagsArea", "00000000"},
           {"InclAreas", data.string() + "+"},
           {"FlagsGui", "00000100"},
           {"ReportFile", "console_e2e"},
           {"RunStop", recorder.string() + " ended %3"}})
    ASSERT_EQ(sclSetProperty(session, handle, name, value.c_str()), 0u) << name;
  ASSERT_EQ(sclLockTask(session, handle, 0, 0), 0u);

  _STask* rec = nullptr;
  ASSERT_TRUE(eventually([&] {
    comRefTask(rec, -1);
    rec = comFindTask(handle, session);
    return rec != nullptr && rec->name == "Console e2e";
  }));
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(rec), 0u);
    EXPECT_EQ(task.Cached().inclAreas, data.string() + "+");
    EXPECT_EQ(task.Cached().ownerName, "Administrator");

    ASSERT_EQ(task.Start(true), 0u);
    EXPECT_TRUE(task.RecordFlags() & TASKREC_PREPARED);
    EXPECT_TRUE(task.CreateReportFile());
    // The run ends on its own: the server counts it and the task stops running.
    ASSERT_TRUE(eventually([&] {
      task.SetStaleGroups(0x40);
      task.RefreshProperties(0x40);
      return task.stats[6] >= 1 && !(task.RecordFlags() & TASKREC_RUNNING);
    }));
    task.OnTaskEnd();
    EXPECT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(readAll(record), "ended Console e2e\n");
    // The report was opened for the run and closed at its end (its texts come from the
    // language module, which this test does not load).
    EXPECT_TRUE(fs::exists(root_ / "log" / "console_e2e.rpt"));
  }
  comRefTask(rec, -1);
}

}  // namespace
