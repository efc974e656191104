// The copy of a dropped task against a running QnEngine reached twice: as the local server and as
// a second computer over TCP (127.0.0.2). A copy onto the task's own computer is the server's; a
// copy onto the other logs in there and makes the task anew from its properties, and a copy that
// cannot be made whole leaves nothing behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <map>
#include <thread>

#include "ui/console/explorer/tree_drop.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/console_engine_fixture.h"

namespace {

using consoletest::serveUntil;

// The console's own calls, as the drop's worker makes them.
class ClientCopyHost : public qn::console::TaskCopyHost {
 public:
  explicit ClientCopyHost(CServerClient* client) : client_(client) {}
  CConsoleTask* findTaskByPath(const std::string& path, bool login) override {
    return client_->FindTaskByPath(path, login);
  }
  u32 copyTask(u32 session, u32 task) override { return sclCopyTask(session, task, 0); }
  u32 enumProperties(u32 session, u32 task,
                     std::vector<std::pair<std::string, std::string>>* out) override {
    const u32 rc = sclEnumProperties(session, task, out);
    out->insert(out->end(), extra.begin(), extra.end());
    return rc;
  }
  u32 connectServer(_SComputer* computer) override {
    return client_->ConnectServer(computer, true, nullptr);
  }
  void beep() override { ++beeps; }
  std::atomic<int> beeps{0};
  // Appended to what the server gives: a property the target refuses forces a failure half way.
  std::vector<std::pair<std::string, std::string>> extra;

 private:
  CServerClient* client_;
};

// The server's own calls, remembering the last task made.
class MadeTasks : public TaskServer {
 public:
  u32 newTask(u32 session, u32 flags) override {
    const u32 task = TaskServer::newTask(session, flags);
    made = task;
    return task;
  }
  std::atomic<u32> made{0};
};

// The task handles of a computer's records named name.
std::vector<u32> tasksNamed(_SComputer* computer, const std::string& name) {
  std::vector<u32> out;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r))
    if (r->computer == computer && r->name == name && !(r->flags & TASKREC_REMOVING))
      out.push_back(r->task);
  comLockTasks(0);
  return out;
}

std::map<std::string, std::string> copied(u32 session, u32 task) {
  std::vector<std::pair<std::string, std::string>> all;
  EXPECT_EQ(sclEnumProperties(session, task, &all), 0u);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : all)
    if (qn::console::copyableProperty(k)) out[k] = v;
  return out;
}

// Whether every listed task of those names has its console task with the comment given.
bool consoleTasksRead(const std::map<std::string, std::string>& comments) {
  std::vector<std::pair<CConsoleTask*, std::string>> tasks;
  bool all = true;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
    auto it = comments.find(r->name);
    if (it == comments.end()) continue;
    auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
    if (task == nullptr) all = false;
    else tasks.emplace_back(task, it->second);
  }
  comLockTasks(0);
  for (const auto& [task, comment] : tasks) all = all && task->Cached().comment == comment;
  return all;
}

class TreeCopyEngine : public consoletest::ConsoleTaskEngine {
 protected:
  TreeCopyEngine() { serverLines_ = "UseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n"; }
  void TearDown() override {
    if (client_) {
      client_->Destroy();
      g_pServerClient = nullptr;
      client_.reset();
    }
    relay_.reset();
    ConsoleTaskEngine::TearDown();
  }
  // Runs the copy on a worker, as a drop does, serving the UI thread meanwhile.
  u32 copy(const std::string& path, _SComputer* target) {
    std::atomic<bool> done{false};
    u32 rc = 0;
    std::thread worker([&] {
      rc = qn::console::CopyDroppedTask({path, target}, *host_);
      done = true;
    });
    EXPECT_TRUE(serveUntil([&] { return done.load(); }));
    worker.join();
    return rc;
  }

  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
  std::unique_ptr<ClientCopyHost> host_;
};

TEST_F(TreeCopyEngine, CopiesOntoBothComputers) {
  relay_ = std::make_unique<MainWindowRelay>();
  client_ = std::make_unique<CServerClient>(relay_.get());
  g_pServerClient = client_.get();
  host_ = std::make_unique<ClientCopyHost>(client_.get());
  _SComputer* far = qn::shared::addServer(inet_addr("127.0.0.2"), 0, "far");
  ASSERT_EQ(client_->Init(), 0u);
  const u32 local = comGetLocal();
  ASSERT_NE(local, 0u);
  const std::string longest(qn::console::kPropertyValueLimit, 'c');
  const std::map<std::string, std::string> comments = {
      {"Nightly", "all disks"}, {"Nightly.1", "all disks"}, {"Longest", longest}};
  _STask* record = makeTask(local, {{"TaskName", "Nightly"}, {"Comment", "all disks"},
                                    {"FlagsScan", "00000001"}, {"InclFileTypes", "COM,EXE"}});
  ASSERT_NE(record, nullptr);
  const u32 source = record->task;
  comRefTask(record, -1);
  // A value as long as the server sends: it may have come cut.
  record = makeTask(local, {{"TaskName", "Longest"}, {"Comment", longest}});
  ASSERT_NE(record, nullptr);
  comRefTask(record, -1);
  _SComputer* home = comGetLocalServer();

  // Onto its own computer: the server's copy, which the server names.
  ASSERT_EQ(copy("Nightly", home), 0u);
  ASSERT_TRUE(serveUntil([&] { return tasksNamed(home, "Nightly.1").size() == 1; }));

  // Onto the other computer, not logged in: a login, then the task made from its properties.
  ASSERT_EQ(far->connection, 0u);
  ASSERT_EQ(copy("Nightly", far), 0u);
  ASSERT_NE(far->connection, 0u);
  // The engine is the same, so far sees the source too; the newest is the copy.
  ASSERT_TRUE(serveUntil([&] { return tasksNamed(far, "Nightly").size() == 2; }));
  std::vector<u32> onFar = tasksNamed(far, "Nightly");
  const u32 made = *std::max_element(onFar.begin(), onFar.end());
  EXPECT_EQ(copied(far->connection, made), copied(local, source));
  EXPECT_EQ(copied(local, source)["Comment"], "all disks");
  // Both listings are complete and every console task has read its properties: no notice is
  // still being handled when the client goes.
  ASSERT_TRUE(serveUntil([&] {
    comLockServers(1);
    const bool listed = (far->flags & home->flags & COMPUTER_LISTED) != 0;
    comLockServers(0);
    return listed && tasksNamed(far, "Longest").size() == 1 && consoleTasksRead(comments);
  }));

  const int beeps = host_->beeps;
  EXPECT_EQ(copy("Longest", far), qn::console::kErrValueCut);
  EXPECT_EQ(host_->beeps, beeps + 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(tasksNamed(far, "Longest").size() == 1);

  // A property the target refuses half way: the task made there is unlocked and deleted.
  MadeTasks server;
  CConsoleTask::SetServer(&server);
  host_->extra = {{"Bad=Key", "x"}};
  EXPECT_NE(copy("Nightly", far), 0u);
  CConsoleTask::SetServer(nullptr);
  host_->extra.clear();
  ASSERT_NE(server.made.load(), 0u);
  char name[64] = {};
  u32 size = sizeof name;
  EXPECT_NE(sclGetProperty(far->connection, server.made, "TaskName", name, &size), 0u);
  EXPECT_EQ(host_->beeps, beeps + 2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
