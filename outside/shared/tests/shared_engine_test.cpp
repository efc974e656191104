// QnShared against a running QnEngine: the autologin of comInitialize with stored credentials,
// the task list kept from the server's notices, a feed task and the logout.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "core/system_info.h"
#include "engine/tests/server_root.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/settings_store.h"
#include "outside/shared/tests/engine_autologin.h"
#include "protocol/message_ids.h"

// Each test starts a server process of its own on a fresh folder tree and then lets comInitialize
// log in and open the local session. Bodies from the library reach programCallback, which records
// them under g_m and wakes waitFor. States that the library keeps itself, such as the computer's
// flags or the task list, signal nothing here and are polled instead. TearDown frees the library
// while the server still runs, then kills the server and removes the tree.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::mutex g_m;
std::condition_variable g_cv;
std::vector<u32> g_ids;          // ids of the bodies the program was given
// Entry i belongs to g_ids[i]: both are pushed under one hold of g_m, so a reader holding it sees
// equal lengths.
std::vector<bool> g_libraryOwn;  // what comProcessMessage said of each

// The library handles the body before g_m is taken, so its work never runs under the test's lock,
// and a waiter sees an id only once the library is done with it.
u32 programCallback(void* body, u32) {
  const bool own = comProcessMessage(body, nullptr);
  std::lock_guard l(g_m);
  g_ids.push_back(static_cast<MessageBody*>(body)->id());
  g_libraryOwn.push_back(own);
  g_cv.notify_all();
  return 0;
}

// The predicate runs with g_m held: it may read both vectors but must not lock g_m itself. It is
// checked before the first wait, so bodies that came earlier count too.
template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = qn::test::kWaitDeadline) {
  std::unique_lock l(g_m);
  return g_cv.wait_for(l, limit, pred);
}

class SharedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnshared", "");
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    comFreeLibrary();
    sclFreeLibrary();
    // With the initial -1, kill would signal every process this user may signal, so a server that
    // never started has to be skipped. TearDown runs even when SetUp failed.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  fs::path root_;
  pid_t server_ = -1;
};

TEST_F(SharedEngine, LogsInKeepsTheTaskListFeedsAndLogsOut) {
  {
    // The vectors outlive a test, so they are emptied before any body can come. The block gives
    // g_m back before comInitialize, whose callback needs it.
    std::lock_guard l(g_m);
    g_ids.clear();
    g_libraryOwn.clear();
  }
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS | COM_SERVER_NOTICES, programCallback),
            0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  _SComputer* local = comGetLocalServer();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(comFindServerConn(session), local);
  EXPECT_TRUE(local->flags & COMPUTER_LOGGED_IN);
  EXPECT_EQ(local->user, "Administrator");
  EXPECT_EQ(local->serverBuild, kServerBuild);
  EXPECT_EQ(local->os.dwPlatformId, 2u);
  EXPECT_TRUE(
      waitFor([] { return std::count(g_ids.begin(), g_ids.end(), MSG_LOCAL_SERVER_KNOWN) > 0; }));
  // The listing of the server's tasks ends with a notice the library takes note of.
  EXPECT_TRUE(qn::test::pollUntil([&] { return (local->flags & COMPUTER_LISTED) != 0; },
                                  qn::test::kWaitDeadline, 50ms));

  // A task made by the program shows up in the list from its notices.
  const u32 task = sclNewTask(session, 0);
  ASSERT_NE(task, 0u);
  ASSERT_EQ(sclLockTask(session, task, 1, 0), 0u);
  ASSERT_EQ(sclSetProperty(session, task, "TaskName", "Shared contract"), 0u);
  // Areas: folders walked with their subfolders, files alone; a list too long for one property
  // is refused whole.
  std::vector<std::string> paths = {"/etc", "/etc/hostname"};
  std::vector<std::string> tooMany = paths;
  // Twelve names of 30 or 31 characters, with a sign each and tabs between, bring the joined list
  // to about 406 characters.
  for (int i = 0; i < 12; ++i)
    tooMany.push_back("/srv/rather/long/folder/name/" + std::to_string(i));
  EXPECT_EQ(ChangeTaskAreasUNC(session, task, tooMany, 0x10), 206u);
  ASSERT_EQ(ChangeTaskAreasUNC(session, task, paths, 0x10), 0u);
  ASSERT_EQ(sclLockTask(session, task, 0, 0), 0u);
  // Entries are joined by a tab; + marks the folder and - the plain file.
  const std::string expected = "/etc+\t/etc/hostname-";
  std::vector<char> value(2048);
  u32 size = static_cast<u32>(value.size());
  ASSERT_EQ(sclGetProperty(session, task, "InclAreas", value.data(), &size), 0u);
  EXPECT_EQ(std::string(value.data()), expected);
  // The size goes in as the room in the buffer and is passed by address, so it is set again before
  // the second read.
  size = static_cast<u32>(value.size());
  ASSERT_EQ(sclGetProperty(session, task, "FlagsArea", value.data(), &size), 0u);
  EXPECT_STREQ(value.data(), "00000010");
  _STask* rec = nullptr;
  qn::test::pollUntil(
      [&] {
        // Each find takes a reference. A record still without its new name is given back and rec
        // cleared, so a timeout leaves nullptr for the assert below.
        rec = comFindTask(task, session);
        if (rec && rec->name == "Shared contract") return true;
        comRefTask(rec, -1);
        rec = nullptr;
        return false;
      },
      qn::test::kWaitDeadline, 50ms);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->computer, local);
  comRefTask(rec, -1);

  // The feed task scans one object; its result belongs to the library.
  ASSERT_EQ(comCreateFeedTask(local), 0u);
  ASSERT_NE(local->feedTask, 0u);
  std::vector<MessageBody> results;
  ASSERT_EQ(comTaskExecFeed(session, local->feedTask, "/etc/hostname", &results), 0u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id(), MSG_OBJECT_RESULT);
  EXPECT_EQ(results[0].text(kResultObjectName, kResultObjectNameSize), "/etc/hostname");
  comFreeArray(&results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(waitFor([] {
    for (size_t i = 0; i < g_ids.size(); ++i) {
      // True from comProcessMessage marks the body as the library's own.
      if (g_ids[i] == MSG_OBJECT_RESULT && g_libraryOwn[i]) return true;
    }
    return false;
  }));

  EXPECT_EQ(sclDeleteTask(session, task), 0u);
  EXPECT_EQ(comLogout(session, nullptr, 0), 0u);
  EXPECT_EQ(comGetLocal(), 0u);
  // The computer's record is still readable after the logout; only its feed task is reset.
  EXPECT_EQ(local->feedTask, 0u);
  EXPECT_EQ(comFindTask(task, session), nullptr);
  EXPECT_EQ(comRelease(0), 0u);
}

TEST_F(SharedEngine, RefusedAutologinLeavesNothingStarted) {
  // Both must be stored before comInitialize, which logs in with them.
  ASSERT_EQ(comSaveString("AutologinPass", "wrong"), 0u);
  ASSERT_EQ(comSaveString("AutologinUser", "Anonymous"), 0u);
  g_pConfigData->SetDWord(kConfigFlags, kConfigAutologin);
  // The test root's guest account has a password, so a wrong one is refused.
  EXPECT_NE(comInitialize(COM_LOCAL_ONLY, programCallback), 0u);
  EXPECT_EQ(comGetLocal(), 0u);
  EXPECT_EQ(comRelease(0), 0u);  // nothing to release
}

TEST_F(SharedEngine, SettingsGoToTheServerAndComeBackWithoutTheCommandLines) {
  ASSERT_EQ(comInitialize(COM_LOCAL_ONLY, programCallback), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  EXPECT_EQ(LoadSettings(session, nullptr), 2u) << "nothing saved yet";
  g_pConfigData->SetDWord(20, 0x22);
  // 252 is the last place of a four-byte word below 256, and the value uses the top bit.
  g_pConfigData->SetDWord(252, 0xDEADBEEF);
  g_pConfigData->SetString(ConfigText::kUiKind, "_Simple20");
  g_pConfigData->SetList(ConfigText::kRunStop, {"/bin/true"});
  ASSERT_EQ(SaveSettings(session, nullptr), 0u);

  // Everything is overwritten in memory first, so what is read back below can only come from the
  // server.
  g_pConfigData->SetDWord(20, 0);
  g_pConfigData->SetDWord(252, 0);
  g_pConfigData->SetString(ConfigText::kUiKind, "_Enhanced30");
  g_pConfigData->SetList(ConfigText::kRunStop, {});
  ASSERT_EQ(LoadSettings(session, nullptr), 0u);
  EXPECT_EQ(g_pConfigData->GetDWord(20), 0x22u);
  EXPECT_EQ(g_pConfigData->GetDWord(252), 0xDEADBEEFu);
  EXPECT_EQ(g_pConfigData->GetString(ConfigText::kUiKind), "_Simple20");
  EXPECT_TRUE(g_pConfigData->GetRunStop().empty()) << "command lines stay on this computer";

  // A damaged entry changes nothing.
  ASSERT_EQ(sclWriteProfileString(session,
                                  qn::shared::settingsSection(aGetNetUser(), aGetNetDomain()).c_str(),
                                  "Words2", "not hex", kConsoleSettingsFile),
            0u);
  // The server still holds 0x22 for this word; a load that stopped halfway could have replaced the
  // 7.
  g_pConfigData->SetDWord(20, 7);
  EXPECT_EQ(LoadSettings(session, nullptr), 13u);
  EXPECT_EQ(g_pConfigData->GetDWord(20), 7u);
  EXPECT_EQ(comRelease(0), 0u);
}

}  // namespace
