// The server message client against a running QnEngine, reached twice: as the local server and
// as a second computer over TCP (127.0.0.2). The first listing reaches a window made later, a
// task path of the second computer logs in on demand, a finished run starts its chained task
// there, a chain to a task still running is refused, and a server killed while a login on demand
// waits for its listing ends that wait and lets the console end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "engine/tests/server_root.h"
#include "outside/shared/tests/engine_autologin.h"
#include "outside/uikit/user_int.h"
#include "ui/console/server/server_client.h"

using namespace qn::console;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Window : public QObject {
 public:
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      if (m->message == WM_STARTUP_LOGIN) ++startups;
      return true;
    }
    return QObject::event(e);
  }
  int startups = 0;
};

class QuietUI : public CUserInt {
 protected:
  int ShowBox(u32, const std::string&, const std::string&) override { return 6; }
};

// The messages QnShared would show, noted instead.
struct Shown {
  std::mutex m;
  std::vector<std::string> texts;
  std::vector<std::string> all() {
    std::lock_guard l(m);
    return texts;
  }
};

bool serveUntil(const std::function<bool()>& pred) {
  return qn::test::pollUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        return pred();
      },
      60s, 5ms);
}

class ServerClientEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnsclient", "UseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n");
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    if (client_) {
      // The server may be gone already: ending must not wait for it.
      client_->Destroy();
      client_.reset();
    }
    relay_.reset();
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // A task of files in a folder of its own (or, fed, one that runs until stopped); its handle.
  u32 makeTask(u32 session, const std::string& name, const std::string& continueTask,
               bool fed = false) {
    const fs::path data = root_ / ("data_" + name);
    fs::create_directories(data);
    for (int i = 0; i < 3; ++i) std::ofstream(data / ("f" + std::to_string(i) + ".com")) << "MZ";
    const u32 handle = sclNewTask(session, 0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(sclLockTask(session, handle, 1, 0), 0u);
    for (auto [key, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"TaskName", name},
             {"FlagsScan", "00000001"},
             {"FlagsArea", fed ? "80000000" : "00000000"},
             {"FlagsGui", "00000008"},
             {"InclAreas", data.string() + "+"},
             {"ContinueTask", continueTask}})
      EXPECT_EQ(sclSetProperty(session, handle, key, value.c_str()), 0u) << key;
    EXPECT_EQ(sclLockTask(session, handle, 0, 0), 0u);
    return handle;
  }

  fs::path root_;
  pid_t server_ = -1;
  std::unique_ptr<ServerClientHost> host_;  // outlives the client
  QuietUI ui_;
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
};

TEST_F(ServerClientEngine, FollowsTwoServersLogsInOnDemandAndChainsTasks) {
  relay_ = std::make_unique<MainWindowRelay>();
  client_ = std::make_unique<CServerClient>(relay_.get());
  g_pServerClient = client_.get();
  _SComputer* far = qn::shared::addServer(inet_addr("127.0.0.2"), 0, "far");
  ASSERT_EQ(client_->Init(), 0u);
  const u32 local = comGetLocal();
  ASSERT_NE(local, 0u);
  makeTask(local, "Second", "");
  makeTask(local, "First", "far\\Second");

  // The first listing ends before the window exists; the window hears of it once.
  ASSERT_TRUE(serveUntil([&] { return !(client_->clientFlags & CLIENT_FIRST_LISTING); }));
  Window window;
  relay_->SetWindow(&window);
  ASSERT_TRUE(serveUntil([&] { return window.startups == 1; }));

  // A task path of the second computer logs in there and waits for its listing.
  ASSERT_EQ(far->connection, 0u);
  std::atomic<CConsoleTask*> found{nullptr};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    found = client_->FindTaskByPath("far\\second", true);
    done = true;
  });
  ASSERT_TRUE(serveUntil([&] { return done.load(); }));
  worker.join();
  ASSERT_NE(found.load(), nullptr);
  EXPECT_NE(far->connection, 0u);
  EXPECT_EQ(found.load()->Record()->computer, far);
  comRefTask(found.load()->Record(), -1);
  const u32 farSession = far->connection;

  // Logged out again, the chain of a finished local run logs in anew and starts the task there.
  EXPECT_EQ(client_->DisconnectServer(far), 0u);
  EXPECT_EQ(far->connection, 0u);
  CConsoleTask* task = client_->FindTask("First");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(plat::getLastError(), 0u);
  comRefTask(task->Record(), -1);
  ASSERT_TRUE(serveUntil([&] {
    CConsoleTask* chained = client_->FindTaskByPath("far\\Second", false);
    if (chained == nullptr) return false;
    const bool started = chained->serverStartTime != 0;
    comRefTask(chained->Record(), -1);
    return started && far->connection != farSession;
  }));
  EXPECT_TRUE(serveUntil([&] { return client_->RunningCount() == 0; }));
  window.startups = 0;
  relay_->SetWindow(nullptr);
  EXPECT_GE(client_->RunningCount(), 0);
}

TEST_F(ServerClientEngine, AChainToARunningTaskIsRefused) {
  relay_ = std::make_unique<MainWindowRelay>();
  client_ = std::make_unique<CServerClient>(relay_.get());
  g_pServerClient = client_.get();
  ASSERT_EQ(client_->Init(), 0u);
  const u32 local = comGetLocal();
  ASSERT_NE(local, 0u);
  const u32 held = makeTask(local, "Held", "", true);
  makeTask(local, "Chain", "Held");
  Shown shown;
  qn::shared::setMessageSink([&](const std::string& m) {
    std::lock_guard l(shown.m);
    shown.texts.push_back(m);
  });
  Window window;
  relay_->SetWindow(&window);
  ASSERT_TRUE(serveUntil([&] { return window.startups == 1; }));

  // Held waits for objects to be fed, so it is still running when Chain ends.
  ASSERT_EQ(sclTaskExecPrepare(local, held), 0u);
  ASSERT_EQ(sclTaskExecStart(local, held, 0), 0u);
  ASSERT_TRUE(serveUntil([&] {
    _STask* record = comFindTask(held, local);
    const bool running = record != nullptr && (record->flags & TASKREC_RUNNING);
    comRefTask(record, -1);
    return running;
  }));
  CConsoleTask* chain = client_->FindTask("Chain");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(plat::getLastError(), 0u);
  comRefTask(chain->Record(), -1);
  ASSERT_TRUE(serveUntil([&] {
    for (const std::string& t : shown.all())
      if (t.find("Held") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(shown.all().size(), 1u) << ::testing::PrintToString(shown.all());
  EXPECT_EQ(sclTaskExecStop(local, held), 0u);
  relay_->SetWindow(nullptr);
  qn::shared::setMessageSink(nullptr);
}

// Kills the server when this console asks it for a computer's task listing.
class KillingHost : public ServerClientHost {
 public:
  explicit KillingHost(pid_t& victim) : victim_(victim) {}
  u32 listTasks(u32 session) override {
    if (victim_ > 0) {
      ::kill(victim_, SIGKILL);
      ::waitpid(victim_, nullptr, 0);
      victim_ = -1;
    }
    return ServerClientHost::listTasks(session);
  }

 private:
  pid_t& victim_;
};

TEST_F(ServerClientEngine, AServerKilledDuringTheListingWaitEndsIt) {
  host_ = std::make_unique<KillingHost>(server_);
  relay_ = std::make_unique<MainWindowRelay>();
  client_ = std::make_unique<CServerClient>(relay_.get(), host_.get());
  g_pServerClient = client_.get();
  _SComputer* far = qn::shared::addServer(inet_addr("127.0.0.2"), 0, "far");
  ASSERT_EQ(client_->Init(), 0u);
  std::atomic<bool> done{false};
  CConsoleTask* found = nullptr;
  std::thread worker([&] {
    found = client_->FindTaskByPath("far\\Anything", true);
    done = true;
  });
  // The listing never comes: the lost server's logout ends the wait (one that ran into its
  // time-out would leave the computer logged in).
  const bool ended = serveUntil([&] { return done.load(); });
  if (!ended) client_->Destroy();  // releases the wait
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(far->connection, 0u);
  EXPECT_EQ(server_, -1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
