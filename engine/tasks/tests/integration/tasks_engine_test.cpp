// Tasks on a running QnEngine through the synchronous client over the local transport: a task's
// whole life (create, configure, run, pause, continue, stop, clean, delete) watched by a second
// session, a folder scanned end to end, fed objects, and tasks that survive a restart and a kill
// during saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "engine/tasks/tasks_file.h"
#include "engine/tests/server_root.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "testing/exe_encoders.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr u32 kPrepared = 1u << 31, kRunning = 1u << 29, kPaused = 1u << 28;

// Every body the program callback is given, and a wait for one that matters.
struct Delivered {
  std::mutex m;
  std::condition_variable cv;
  std::vector<MessageBody> bodies;
} g_delivered;

u32 programCallback(void* body, u32) {
  std::lock_guard l(g_delivered.m);
  g_delivered.bodies.push_back(*static_cast<MessageBody*>(body));
  g_delivered.cv.notify_all();
  return 0;
}

void forgetDelivered() {
  std::lock_guard l(g_delivered.m);
  g_delivered.bodies.clear();
}

template <class Pred>
bool waitSeen(Pred pred, std::chrono::seconds limit = 20s) {
  std::unique_lock l(g_delivered.m);
  return g_delivered.cv.wait_for(l, limit, [&] {
    return std::any_of(g_delivered.bodies.begin(), g_delivered.bodies.end(), pred);
  });
}

// Waits for a body that satisfies pred at or after position `from` of what was delivered, and
// moves `from` past it: one session's notices come in the order of the changes they tell, so a
// chain of these waits sees each change after the one before, never an older notice again.
template <class Pred>
bool waitNext(size_t& from, Pred pred, std::chrono::seconds limit = 20s) {
  std::unique_lock l(g_delivered.m);
  return g_delivered.cv.wait_for(l, limit, [&] {
    auto& all = g_delivered.bodies;
    auto it = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                           all.end(), pred);
    if (it == all.end()) return false;
    from = static_cast<size_t>(it - all.begin()) + 1;
    return true;
  });
}

// A notice (tag 0) about task t delivered to session s whose state flags satisfy pred. Answers
// carry the same state record, but a request's notices may reach its session after the answers
// of the next requests, so only notices tell the changes in order.
auto noticeFor(u32 s, u32 t, std::function<bool(u32)> pred) {
  return [=](const MessageBody& b) {
    return b.id() == MSG_TASK_CHANGED && b.tag() == 0 && b.session() == s && b.u32At(32) == t &&
           pred(b.u32At(36));
  };
}

class TasksEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = servertest::makeServerRoot("qntasks", "UseInitLog=1\r\n");
    start();
    ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START, 20000), 0u);
    forgetDelivered();
    admin = login("Administrator", "");
    ASSERT_NE(admin, 0u);
    ASSERT_TRUE(synctest::waitForTasks(admin));
  }
  void TearDown() override {
    sclFreeClient(false);
    kill();
    fs::remove_all(root);
  }
  void start() {
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  void kill() {
    if (server <= 0) return;
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    server = -1;
  }
  u32 login(const char* user, const char* pw, const char* group = nullptr) {
    for (int i = 0; i < 400; ++i) {
      u32 session = sclLogin(nullptr, user, group, pw, nullptr);
      if (session) return session;
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }
  // A new task with one property set (locked for the change, unlocked after); 0 on failure.
  u32 newTaskWith(u32 s, const char* name, const char* value) {
    u32 t = sclNewTask(s, 0);
    bool ok = t && sclLockTask(s, t, 1, 0) == 0 && sclSetProperty(s, t, name, value) == 0 &&
              sclLockTask(s, t, 0, 0) == 0;
    return ok ? t : 0;
  }
  // Runs a new task over a folder tree to its end: its results by object name and its final
  // statistics, all of which come before the notice of the clean that follows the run's end.
  using Results = std::map<std::string, MessageBody>;
  void scanFolder(const fs::path& tree, const char* flagsFile, u32& t, Results& results,
                  MessageBody& last) {
    t = sclNewTask(admin, 0);
    ASSERT_NE(t, 0u);
    ASSERT_EQ(sclLockTask(admin, t, 1, 0), 0u);
    const std::pair<const char*, std::string> properties[] = {
        {"TaskName", "Folder"}, {"InclAreas", tree.string() + "+"},
        {"FlagsArea", "0"},     {"FlagsFile", flagsFile},
        {"FlagsScan", "1"},     {"FlagsEngine", "200000"},
        {"FlagsGui", "0"},      {"StatSendCOunt", "5"}};
    for (const auto& [key, value] : properties)
      ASSERT_EQ(sclSetProperty(admin, t, key, value.c_str()), 0u) << key;
    ASSERT_EQ(sclLockTask(admin, t, 0, 0), 0u);
    ASSERT_EQ(sclTaskExecPrepare(admin, t), 0u);
    ASSERT_EQ(sclTaskExecStart(admin, t, 0), 0u);
    // The run ends on its own; its clean follows and the task is no longer prepared.
    size_t at = 0;
    ASSERT_TRUE(waitNext(at, noticeFor(admin, t, [](u32 f) { return f & kRunning; })));
    ASSERT_TRUE(
        waitNext(at, noticeFor(admin, t, [](u32 f) { return !(f & (kRunning | kPrepared)); }), 60s));
    std::lock_guard l(g_delivered.m);
    for (const MessageBody& b : g_delivered.bodies) {
      if (b.session() != admin || b.handle() != t) continue;
      if (b.id() == MSG_TASK_STATISTICS) last = b;
      if (b.id() != MSG_OBJECT_RESULT) continue;
      const std::string name(b.text(kResultObjectName, kResultObjectNameSize));
      if (name[0] == '*') continue;  // the boot sector of the tree's drive, where it has one
      EXPECT_TRUE(results.emplace(name, b).second) << "twice: " << name;
    }
  }
  std::string property(u32 s, u32 t, const char* name) {
    char out[400] = {};
    u32 size = sizeof out;
    EXPECT_EQ(sclGetProperty(s, t, name, out, &size), 0u);
    return out;
  }

  fs::path root;
  pid_t server = -1;
  u32 admin = 0;  // an administrator's session
};

}  // namespace

TEST_F(TasksEngine, ATasksWholeLifeSeenByASecondSession) {
  u32 watcher = login("Anonymous", "guest", "Anonymous");
  ASSERT_NE(watcher, 0u);

  u32 t = sclNewTask(admin, 0);
  ASSERT_NE(t, 0u);
  size_t seen = 0;  // the watcher's notices, each wait after the one before
  ASSERT_TRUE(waitNext(seen, noticeFor(watcher, t, [](u32) { return true; })));
  EXPECT_EQ(sclSetProperty(admin, t, "TaskName", "E2E"), 32u);  // not locked yet
  ASSERT_EQ(sclLockTask(admin, t, 1, 0), 0u);
  std::string names;
  for (int i = 0; i < 3000; ++i) names += "/e2e/" + std::to_string(i) + "\t";
  EXPECT_EQ(sclSetProperty(admin, t, "TaskName", "E2E"), 0u);
  EXPECT_EQ(sclSetProperty(admin, t, "InclAreas", ""), 0u);
  // The names go in as several adds: one value field holds 389 characters.
  for (size_t at = 0; at < 4000; at += 300)
    ASSERT_EQ(sclAddProperty(admin, t, "InclAreas", names.substr(at, 300).c_str()), 0u);
  // Fed: the run lasts until it is stopped.
  EXPECT_EQ(sclSetProperty(admin, t, "FlagsArea", "80000000"), 0u);
  EXPECT_EQ(sclSetProperty(admin, t, "Spare", "x"), 0u);
  EXPECT_EQ(sclDelProperty(admin, t, "Spare", 0), 0u);
  EXPECT_EQ(sclSetProperty(admin, t, "SecOwner", "0"), RC_ACCESS_DENIED);
  EXPECT_EQ(property(admin, t, "TaskName"), "E2E");
  EXPECT_EQ(property(watcher, t, "Spare"), "");
  EXPECT_EQ(sclLockTask(admin, t, 0, 0), 0u);

  ASSERT_EQ(sclTaskExecPrepare(admin, t), 0u);
  ASSERT_EQ(sclTaskExecStart(admin, t, 0), 0u);
  MessageBody fed{};
  EXPECT_EQ(sclTaskExecFeed(admin, t, "/e2e/0", fed.bytes), 0u);
  ASSERT_TRUE(waitSeen([&](const MessageBody& b) {
    return b.id() == MSG_OBJECT_RESULT && b.session() == admin && b.handle() == t;
  }));
  ASSERT_TRUE(waitNext(seen, noticeFor(watcher, t, [](u32 f) { return f & kRunning; })));
  EXPECT_EQ(sclTaskExecPause(admin, t), 0u);
  EXPECT_TRUE(waitNext(seen, noticeFor(watcher, t, [](u32 f) { return f & kPaused; })));
  EXPECT_EQ(sclTaskExecContinue(admin, t), 0u);
  EXPECT_EQ(sclTaskExecStop(admin, t), 0u);
  EXPECT_TRUE(waitNext(
      seen, noticeFor(watcher, t, [](u32 f) { return (f & kPrepared) && !(f & kRunning); })));
  EXPECT_TRUE(waitSeen([&](const MessageBody& b) {
    return b.id() == MSG_TASK_STATISTICS && b.session() == admin && b.handle() == t;
  }));
  EXPECT_EQ(sclTaskExecClean(admin, t), 0u);
  EXPECT_TRUE(waitNext(seen, noticeFor(watcher, t, [](u32 f) { return !(f & kPrepared); })));
  EXPECT_EQ(property(admin, t, "RunCounter"), "00000001");

  EXPECT_EQ(sclValidateAccessRights(admin, t, 0x4), 0u);
  EXPECT_EQ(sclValidateAccessRights(watcher, t, 0x4), RC_ACCESS_DENIED);
  EXPECT_EQ(sclDeleteTask(watcher, t), RC_ACCESS_DENIED);
  u32 copy = sclCopyTask(admin, t, 0);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(property(admin, copy, "TaskName"), "E2E");
  EXPECT_EQ(sclSetTaskOwnerShip(admin, copy, "Anonymous", "Anonymous"), 0u);
  EXPECT_EQ(sclDeleteTask(admin, t), 0u);
  EXPECT_TRUE(waitNext(seen, noticeFor(watcher, t, [](u32 f) { return f & (1u << 25); })));
  EXPECT_EQ(sclTaskExecPrepare(admin, t), 50u);  // gone
  EXPECT_EQ(sclFlushTask(admin, copy), 0u);
  EXPECT_EQ(sclLogout(watcher), 0u);
  EXPECT_EQ(sclLogout(admin), 0u);

  // The unpacking module of the program folder starts its EXE, ZIP, mail and MAPI store packs.
  std::string log;
  qn::test::pollUntil(
      [&] {
        std::ifstream f(root / "log" / "LastInit.log");
        log.assign(std::istreambuf_iterator<char>(f), {});
        return log.find("packer(s)") != std::string::npos;
      },
      qn::test::kWaitDeadline);
  EXPECT_NE(log.find("Packed files module initialized 4 packer(s)"), std::string::npos) << log;
}

// A folder scanned from a client: one MSG_OBJECT_RESULT per file, the test file found with its
// name (also inside a compressed program), statistics with the counts, and the run ends on its own.
TEST_F(TasksEngine, AFolderScanEndToEnd) {
  const fs::path tree = root / "tree";
  const std::string eicar = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
                            "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  std::set<std::string> clean, infected;
  auto put = [&](const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  };
  for (int i = 0; i < 30; ++i)
    clean.insert(put(tree / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".txt"),
                     std::string(64 + i, 'c')));
  infected.insert(put(tree / "sub" / "eicar.com", eicar));
  infected.insert(put(tree / "sub" / "deeper" / "eicar.txt", eicar));
  const std::string packed = put(tree / "sub" / "packed.com", exetest::pklitePack(eicar, 0));
  clean.insert(packed);
  infected.insert(packed + "\\packed.com");

  Results results;
  MessageBody last{};
  u32 t = 0;
  ASSERT_NO_FATAL_FAILURE(scanFolder(tree, "2001", t, results, last));
  EXPECT_EQ(results.size(), clean.size() + infected.size());
  for (const auto& name : clean) EXPECT_EQ(results[name].status(), 0u) << name;
  for (const auto& name : infected) {
    EXPECT_EQ(results[name].status(), RC_VIRUS_FOUND) << name;
    EXPECT_EQ(results[name].text(kResultVirusName, kResultVirusNameSize), "EICAR-Test-File");
  }
  EXPECT_EQ(last.id(), MSG_TASK_STATISTICS);
  EXPECT_EQ(last.u32At(72 + 12), 3u);  // the job's viruses
  EXPECT_EQ(property(admin, t, "ExecPoint"), "");

  // What the scan reported may be acted on.
  const std::string found = *infected.begin();
  FoundItem item{};
  ASSERT_EQ(sclInitResult(&item, results[found].bytes), 0u);
  EXPECT_EQ(sclFileDelete(SCL_MODE_WAIT, &item, 0), 0u);
  EXPECT_FALSE(fs::exists(found));
}

// A scan finds the test file attached to a mail in a personal-folder file; deleting, repairing
// or moving the member is not offered and the file stays as it was.
TEST_F(TasksEngine, APersonalFolderFileScanned) {
  const fs::path tree = root / "pst";
  fs::create_directories(tree);
  const std::string script =
      std::string(std::getenv("QN_SOURCE_DIR")) + "/plugins/unpack/tests/make_pst.py";
  pid_t maker = -1;
  std::string python = "/usr/bin/python3", out = tree.string();
  char* argv[] = {python.data(), const_cast<char*>(script.c_str()), out.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&maker, python.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ASSERT_EQ(status, 0);
  fs::remove(tree / "empty.pst");
  const std::string pst = (tree / "sample.pst").string();
  std::ifstream in(pst, std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(in), {}};

  const std::string found = pst + "\\Test Store\\Inbox\\Is it clean_\\??00200004??\\eicar.com";
  Results results;
  MessageBody last{};
  u32 t = 0;
  ASSERT_NO_FATAL_FAILURE(scanFolder(tree, "8001", t, results, last));
  ASSERT_EQ(results.count(found), 1u);
  EXPECT_EQ(results[found].status(), RC_VIRUS_FOUND);
  EXPECT_EQ(results[found].text(kResultVirusName, kResultVirusNameSize), "EICAR-Test-File");
  EXPECT_EQ(results.count(pst), 1u);

  FoundItem item{};
  ASSERT_EQ(sclInitResult(&item, results[found].bytes), 0u);
  // Whether the store's pack still takes part (its task may be closing, and it serves only the
  // stores it listed) decides only which refusal comes back.
  EXPECT_NE(sclFileDelete(SCL_MODE_WAIT, &item, 0x100), 0u);
  EXPECT_NE(sclFileRepair(SCL_MODE_WAIT, &item, 0), 0u);
  const fs::path moved = root / "rw" / "Quarantine" / "eicar.com";
  EXPECT_NE(sclFileMove(SCL_MODE_WAIT, &item, moved.c_str(), 0), 0u);
  std::free(item.moveTarget);
  EXPECT_FALSE(fs::exists(moved));
  std::ifstream again(pst, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
}

TEST_F(TasksEngine, FedObjectsAndTheListing) {
  u32 t = newTaskWith(admin, "FlagsArea", "80000000");
  ASSERT_NE(t, 0u);
  ASSERT_EQ(sclTaskExecPrepare(admin, t), 0u);
  ASSERT_EQ(sclTaskExecStart(admin, t, 0), 0u);
  MessageBody result{};
  EXPECT_EQ(sclTaskExecFeed(admin, t, "/srv/fed.txt", result.bytes), 0u);
  EXPECT_EQ(result.id(), MSG_OBJECT_RESULT);
  EXPECT_EQ(result.text(kResultObjectName, kResultObjectNameSize), "/srv/fed.txt");
  // No resident monitor and no unpacking module on this server.
  EXPECT_EQ(sclTaskProviderPause(admin, t, 1), 50u);
  EXPECT_EQ(sclResultsClose(admin, t), 0u);
  EXPECT_EQ(sclTaskExecStop(admin, t), 0u);

  EXPECT_EQ(sclGetTaskNames(admin, 0), 0u);
  EXPECT_TRUE(waitSeen([&](const MessageBody& b) {
    return b.id() == MSG_TASK_CHANGED && b.session() == admin && b.u32At(32) == t &&
           b.status() == 0 && b.tag() == 0;
  }));
}

TEST_F(TasksEngine, TasksSurviveARestartAndKillsDuringSaves) {
  u32 t = newTaskWith(admin, "TaskName", "Survivor");
  ASSERT_NE(t, 0u);
  ASSERT_EQ(sclFlushTask(admin, t), 0u);

  // Saves one after another while the server is killed at a moment nobody chose. A request in
  // flight at the kill waits out the client's time-out, so that is short here.
  sclFreeClient(false);
  ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START, 2000), 0u);
  admin = login("Administrator", "");
  ASSERT_NE(admin, 0u);
  ASSERT_EQ(sclLockTask(admin, t, 1, 0), 0u);
  std::mt19937 rng(std::random_device{}());
  std::thread killer([&, delay = std::uniform_int_distribution<int>(5, 150)(rng)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(server, SIGKILL);
  });
  for (int i = 0; i < 200; ++i) {
    std::string v = "v" + std::to_string(i) + std::string(i % 50, 'x');
    if (sclSetProperty(admin, t, "Comment", v.c_str()) != 0) break;
    if (sclFlushTask(admin, t) != 0) break;
  }
  killer.join();
  ::waitpid(server, nullptr, 0);
  server = -1;

  // Whatever moment it was, the file on disk is whole and holds the task.
  std::vector<qn::tasks::PropertyBlock> blocks;
  ASSERT_EQ(qn::tasks::readTasksFile((root / "rw" / "orx32c.dat").string(), blocks), 0u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].value("TaskName"), "Survivor");

  sclFreeClient(false);
  start();
  ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START, 20000), 0u);
  admin = login("Administrator", "");
  ASSERT_NE(admin, 0u);
  ASSERT_TRUE(synctest::waitForTasks(admin));
  forgetDelivered();
  EXPECT_EQ(sclGetTaskNames(admin, 0), 0u);
  EXPECT_TRUE(waitSeen([&](const MessageBody& b) {
    return b.id() == MSG_TASK_CHANGED && b.session() == admin && b.text(32 + 12, 260) == "Survivor";
  }));
  EXPECT_FALSE(fs::exists(root / "rw" / "orx32c.bad"));
}
