// QnConsole's application on fakes: the command line, the hand-over record, the start-up and
// tear-down order with their messages, the idle trim and the batch workers.
#include "ui/console/app/console_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/tests/poll_until.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/single_instance.h"
#include "outside/uikit/user_int.h"
#include "protocol/result_codes.h"
#include "ui/console/app/command_line.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/console_test_env.h"

namespace {

using Words = std::vector<std::string>;

// Gives each test that reads saved settings or writes files its own environment: setUp runs before
// the test, tearDown after it, and files go under env.root. The hand-over, idle trim and batch
// worker tests need none of this and are plain tests without the fixture.
class ConsoleAppTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setUp(); }
  void TearDown() override { env.tearDown(); }

  // The mode is set by chmod after the file is written and closed, because the mode of a newly
  // created file is cut down by the umask. The password file cases depend on the exact bits.
  std::string writeFile(const char* name, const std::string& text, mode_t mode) {
    const std::string path = (env.root / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  qn::test::ConsoleTestEnv env;
};

// ---- command line ---------------------------------------------------------------------------

TEST_F(ConsoleAppTest, CommandLineWords) {
  // An empty item between semicolons is kept but a trailing semicolon adds none: "a;;b;" gives
  // "a", "" and "b". Option names match in either case. A dash word that is no known option is
  // dropped, so it never becomes a task name. The two switches -MIN and /batch are separate bits
  // that add up to 3.
  const struct {
    Words args;
    Words names, computers;
    u32 flags;
  } cases[] = {
      {{"-ENH:a;;b;"}, {}, {"a", "", "b"}, 0},
      {{"/enh:;x"}, {}, {"", "x"}, 0},
      {{"-enh:"}, {}, {}, 0},
      {{"-enh", "-enhx:a", "-other"}, {}, {}, 0},
      {{"-MIN", "/batch", "t one", "/var/log/a.batch"}, {"t one", "/var/log/a.batch"}, {}, 3},
      // A slash word that is no console option is a plain word (an absolute path).
      {{"/minimal", "pc\\task"}, {"/minimal", "pc\\task"}, {}, 0},
  };
  for (const auto& c : cases) {
    CConsoleCommandLine line;
    line.ParseCommandLine(c.args);
    EXPECT_EQ(line.taskNames, c.names) << c.args[0];
    EXPECT_EQ(line.loginComputers, c.computers) << c.args[0];
    EXPECT_EQ(line.cmdFlags, c.flags) << c.args[0];
  }
}

// The constructor alone fills in the login from the saved settings, and the options parsed later
// replace single fields of it.
TEST_F(ConsoleAppTest, CommandLineLogin) {
  comSaveString("AutologinUser", "auto");
  comSaveString("AutologinGroup", "autogroup");
  comSaveString("AutologinPass", "autosecret");
  comSaveString("LastUser", "last");
  comSaveString("LastPass", "lastsecret");
  {
    CConsoleCommandLine line;
    EXPECT_EQ(line.loginUser, "auto");
    EXPECT_EQ(line.loginGroup, "autogroup");
    EXPECT_EQ(line.loginPassword, "autosecret");
  }
  // With this flag set, a new command line takes the last login instead. The group comes back
  // empty rather than "autogroup", so the two saved logins are not mixed.
  g_pConfigData->ProcessDWord(kConfigFlags, kConfigAutologinLast, true);
  {
    CConsoleCommandLine line;
    EXPECT_EQ(line.loginUser, "last");
    EXPECT_EQ(line.loginGroup, "");
    EXPECT_EQ(line.loginPassword, "lastsecret");
    line.ParseCommandLine({"-user:u", "-GROUP:g", "-pass:plain"});
    EXPECT_EQ(line.loginUser, "u");
    EXPECT_EQ(line.loginGroup, "g");
    EXPECT_EQ(line.loginPassword, "plain");
    line.WipePassword();
    EXPECT_EQ(line.loginPassword, "");
  }
  // Cleared again so that the file cases below start from "autosecret", the value that must
  // survive when a password file is refused.
  g_pConfigData->ProcessDWord(kConfigFlags, kConfigAutologinLast, false);

  // A password file must be the user's own and private.
  const std::string mine = writeFile("pw", "fromfile\nsecond line\n", 0600);
  const std::string open = writeFile("pw_open", "leaked\n", 0644);
  // Only the first line of an accepted file is the password, without its line end. A refused file
  // leaves the password as the constructor set it and reports why in passwordFileError: 5 for a
  // file others can read, 2 for a missing one, 13 for a directory.
  const struct {
    std::string arg;
    std::string password;
    u32 error;
  } files[] = {
      {"-pass:@" + mine, "fromfile", 0},
      {"-pass:@" + open, "autosecret", 5},
      {"-pass:@" + (env.root / "missing").string(), "autosecret", 2},
      {"-pass:@" + env.root.string(), "autosecret", 13},
  };
  for (const auto& f : files) {
    CConsoleCommandLine line;
    line.ParseCommandLine({f.arg});
    EXPECT_EQ(line.loginPassword, f.password) << f.arg;
    EXPECT_EQ(line.passwordFileError, f.error) << f.arg;
  }
}

// ---- hand-over record -----------------------------------------------------------------------

TEST(ConsoleHandover, Record) {
  using namespace std::string_literals;
  // Each word ends in a NUL and one more NUL closes the record. The empty word is left out, since
  // its lone NUL would read as the end of the record. The s suffix keeps the embedded NULs in the
  // expected string.
  EXPECT_EQ(EncodeHandover({"a b", "", "c"}), "a b\0c\0\0"s);
  EXPECT_EQ(EncodeHandover({}), "\0"s);
  // The closing NUL must be there and must be the last byte, otherwise the result is 13. The size
  // limit counts the terminators: kMaxHandover - 2 letters plus two NULs just fit, and one letter
  // more gives 87.
  const struct {
    std::string data;
    u32 rc;
    Words words;
  } cases[] = {
      {"first\0second\0\0"s, 0, {"first", "second"}},
      {"\0"s, 0, {}},
      {""s, 13, {}},
      {"first\0second"s, 13, {}},
      {"first\0second\0"s, 13, {}},
      {"first\0\0junk"s, 13, {}},
      {std::string(kMaxHandover - 2, 'x') + "\0\0"s, 0, {std::string(kMaxHandover - 2, 'x')}},
      {std::string(kMaxHandover - 1, 'x') + "\0\0"s, 87, {}},
  };
  for (const auto& c : cases) {
    // The stale word shows that decoding empties the output on failure too, so a caller cannot run
    // words left from before.
    Words words{"stale"};
    EXPECT_EQ(DecodeHandover(c.data, &words), c.rc) << c.data.size();
    EXPECT_EQ(words, c.words) << c.data.size();
  }
}

// ---- start-up and tear-down -----------------------------------------------------------------

class FakeMainWindow : public ConsoleMainWindow {
 public:
  explicit FakeMainWindow(std::function<void()> run) : run_(std::move(run)) {}
  // The 2 returned here must not become the program's exit code: the ordinary case expects 0.
  int RunModal() override {
    run_();
    return 2;
  }
  void OnHandover(u32, const Words&) override {}

 private:
  std::function<void()> run_;
};

// Stands in for the outside calls of the application and writes each one into calls in order, so
// that a whole start-up and tear-down can be compared as one list.
class RecordingHost : public ConsoleAppHost {
 public:
  u32 comInit() override { return step("com"); }
  void comFree() override { calls.push_back("~com"); }
  u32 dlgInit() override { return step("dlg"); }
  void dlgFree() override { calls.push_back("~dlg"); }
  u32 comCheck() override {
    calls.push_back("check");
    return checkResult;
  }
  bool secondInstance(CSingleInstance&, const Words& words) override {
    calls.push_back("instance");
    handed = words;
    return second;
  }
  // Only the upper half of the flags is recorded. A failing "ole" step with code 0x123 therefore
  // reads "box 1 291 22016".
  void errorMessage(u32 flags, u32 code, u32 id) override {
    calls.push_back("box " + std::to_string(flags >> 16) + " " + std::to_string(code) + " " +
                    std::to_string(id));
  }
  // Only the low four bits of the id are kept, which tell the event before the dialog (0) from the
  // one after it (1).
  void logEvent(CLog&, u32 id, const std::string& title) override {
    calls.push_back("event " + std::to_string(id & 0xF));
    titles.push_back(title);
  }
  void setupResults(CServerClient& client, CFoundFiles& store) override {
    // True only if both global pointers are already set to the very objects passed in.
    // initServerClient then keeps it true only while the store is still there.
    storeBeforeClient = &store == g_pFoundFiles && &client == g_pServerClient;
    calls.push_back("results");
  }
  u32 initServerClient(CServerClient&) override {
    storeBeforeClient = storeBeforeClient && g_pFoundFiles != nullptr;
    return step("client");
  }
  void destroyServerClient(CServerClient&) override { calls.push_back("~client"); }
  u32 initOle() override { return step("ole"); }
  void freeOle() override { calls.push_back("~ole"); }
  std::unique_ptr<ConsoleMainWindow> makeMainDialog(CConsoleApp&) override {
    // "dialog" is recorded when the window runs, not when it is made. An exception from
    // throwInDialog leaves through RunModal, as one from a real window would.
    return std::make_unique<FakeMainWindow>([this] {
      calls.push_back("dialog");
      if (throwInDialog) throwInDialog();
    });
  }

  // The name is recorded before the failure is decided, so a failing step still shows in the list.
  // An empty fail matches no step.
  u32 step(const std::string& name) {
    calls.push_back(name);
    return name == fail ? failCode : 0;
  }
  std::string fail;
  u32 failCode = 1234;
  u32 checkResult = 0;
  bool second = false;
  bool storeBeforeClient = false;
  std::function<void()> throwInDialog;
  Words calls, handed, titles;
};

TEST_F(ConsoleAppTest, StartUpAndTearDown) {
  // Tear-down is not the exact reverse of start-up: the client goes before OLE, although OLE was
  // started after it.
  const Words ordinary = {"com", "dlg",    "check",   "instance", "results", "client", "event 0",
                          "ole", "dialog", "event 1", "~client",  "~ole",    "~dlg",   "~com"};
  // Each row stops or disturbs the start at one point, and only what was reached is torn down. A
  // failed OLE start gets no "~ole", but a failed client still gets "~client". A cancelled client
  // shows no box and logs no event. A failed check ends the start, except the service pack result,
  // which only warns. Exceptions from the dialog become exit codes, 8 for lack of memory and
  // 0xFFFFFFFF for others, and still go through the full tear-down.
  const struct {
    const char* name;
    std::string fail;
    u32 failCode, check;
    bool second;
    std::function<void()> inDialog;
    u32 exit;
    Words calls;
  } cases[] = {
      {"ordinary", "", 0, 0, false, nullptr, 0, ordinary},
      {"service pack warning",
       "",
       0,
       kCheckServicePack,
       false,
       nullptr,
       0,
       {"com", "dlg", "check", "box 4 2145390599 22038", "instance", "results", "client", "event 0",
        "ole", "dialog", "event 1", "~client", "~ole", "~dlg", "~com"}},
      {"check fails",
       "",
       0,
       5,
       false,
       nullptr,
       5,
       {"com", "dlg", "check", "box 1 5 22016", "~dlg", "~com"}},
      {"second start",
       "",
       0,
       0,
       true,
       nullptr,
       0,
       {"com", "dlg", "check", "instance", "~dlg", "~com"}},
      {"ole fails",
       "ole",
       0x123,
       0,
       false,
       nullptr,
       0x123,
       {"com", "dlg", "check", "instance", "results", "client", "event 0", "ole", "box 1 291 22016",
        "event 1", "~client", "~dlg", "~com"}},
      {"cancelled",
       "client",
       ERROR_QN_CANCELLED,
       0,
       false,
       nullptr,
       ERROR_QN_CANCELLED,
       {"com", "dlg", "check", "instance", "results", "client", "~client", "~dlg", "~com"}},
      {"dialog out of memory",
       "",
       0,
       0,
       false,
       [] { throw std::bad_alloc(); },
       8,
       {"com", "dlg", "check", "instance", "results", "client", "event 0", "ole", "dialog",
        "box 1 8 22016", "event 1", "~client", "~ole", "~dlg", "~com"}},
      {"dialog throws",
       "",
       0,
       0,
       false,
       [] { throw std::runtime_error("x"); },
       0xFFFFFFFF,
       {"com", "dlg", "check", "instance", "results", "client", "event 0", "ole", "dialog",
        "box 1 4294967295 22016", "event 1", "~client", "~ole", "~dlg", "~com"}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.fail = c.fail;
    host.failCode = c.failCode;
    host.checkResult = c.check;
    host.second = c.second;
    host.throwInDialog = c.inDialog;
    CConsoleApp app(host);
    EXPECT_EQ(app.InitInstance({"-min", "task"}), c.exit) << c.name;
    EXPECT_EQ(host.calls, c.calls) << c.name;
    // Rows that end early never get to some steps, so the checks on those steps' data apply only
    // where the step was recorded.
    const auto reached = [&](const char* step) {
      return std::find(host.calls.begin(), host.calls.end(), step) != host.calls.end();
    };
    // "-min" is an option and is not handed over; only the task name is.
    if (reached("instance")) EXPECT_EQ(host.handed, Words{"task"}) << c.name;
    // The store exists before the server client connects.
    if (reached("client")) EXPECT_TRUE(host.storeBeforeClient) << c.name;
    // Both events carry the same title.
    if (host.titles.size() == 2) {
      EXPECT_EQ(host.titles[0], host.titles[1]);
      EXPECT_EQ(host.titles[0].rfind("Quarn32 version ", 0), 0u) << host.titles[0];
    }
    // The application object is still alive here, so InitInstance itself must have cleared the
    // globals, on the failing paths as well.
    EXPECT_EQ(g_pServerClient, nullptr);
    EXPECT_EQ(g_pFoundFiles, nullptr);
    EXPECT_EQ(g_pCommandLine, nullptr);
    EXPECT_EQ(g_pLog, nullptr);
    EXPECT_EQ(g_pUI, nullptr);
  }
}

// ---- idle trim ------------------------------------------------------------------------------

TEST(ConsoleIdleTrim, OncePerQuietPeriodAndNeverWhileARunIsBusy) {
  // Time, busy state and trimming are all plain variables here, so the test moves the clock
  // without waiting.
  u64 now = 1000;
  bool busy = false;
  int trims = 0;
  IdleTrim trim([&] { return now; }, [&] { return busy; }, [&] { ++trims; });
  // A count of 0 starts a quiet period at the current time, 1000. The trim is due 10000 later: at
  // 9999 nothing happens, and one more millisecond sets it off.
  EXPECT_TRUE(trim.OnIdle(0, false));
  now += 9999;
  EXPECT_TRUE(trim.OnIdle(1, false));
  EXPECT_EQ(trims, 0);
  now += 1;
  EXPECT_FALSE(trim.OnIdle(2, false));  // the trimming call passes the framework's answer on
  EXPECT_EQ(trims, 1);
  // However long the same period goes on, it does not trim a second time; only a new count of 0
  // opens the next one.
  now += 60000;
  EXPECT_TRUE(trim.OnIdle(3, false));
  EXPECT_EQ(trims, 1);

  // A busy run keeps the whole period from trimming, even once it ends.
  busy = true;
  // The trim due after 10000 is lost because the run is busy then, and the call at 20000 does not
  // make up for it although the run has ended.
  EXPECT_TRUE(trim.OnIdle(0, false));
  now += 10000;
  trim.OnIdle(1, false);
  busy = false;
  now += 10000;
  trim.OnIdle(2, false);
  EXPECT_EQ(trims, 1);
  // A short period never trims.
  trim.OnIdle(0, false);
  now += 5000;
  trim.OnIdle(1, false);
  // The count of 0 restarts the clock, so the two stretches of 5000 do not add up to the 10000
  // needed.
  trim.OnIdle(0, false);
  now += 5000;
  trim.OnIdle(1, false);
  EXPECT_EQ(trims, 1);
}

// ---- batch workers --------------------------------------------------------------------------

TEST(ConsoleBatchWorkers, OneSlotRunsInTurnAndCancelJoins) {
  std::mutex lock;
  std::condition_variable cv;
  const bool release = false;
  Words ran;
  // One place for two files. Since release stays false, the body ends only when it sees the cancel
  // flag.
  BatchWorkers workers(
      [&](const std::string& file, const std::atomic<bool>& cancel) {
        // Guards ran against the test thread. The timed wait in the loop gives the lock up on each
        // pass, which lets the test read ran while the body is still running.
        std::unique_lock wait(lock);
        ran.push_back(file);
        // The body looks at the flag now and then, as a real one does between records.
        while (!release && !cancel) cv.wait_for(wait, std::chrono::milliseconds(5));
      },
      1);
  EXPECT_EQ(workers.Start("a"), 0u);
  // Start accepts a file even when the place is taken, and Busy counts the waiting one too, hence
  // 2.
  EXPECT_EQ(workers.Start("b"), 0u);
  EXPECT_EQ(workers.Busy(), 2);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        std::lock_guard hold(lock);
        return ran.size() == 1;
      },
      std::chrono::seconds(30)));
  {
    std::lock_guard hold(lock);
    EXPECT_EQ(ran.size(), 1u);  // the second waits for the one place
  }
  // Cancelling ends the running one and drops the waiting one.
  EXPECT_TRUE(workers.CancelAndJoin(std::chrono::seconds(30)));
  EXPECT_EQ(workers.Busy(), 0);
  // Read without the lock, because after a successful join no worker is left to change it. The
  // count is still 1, so "b" was dropped without running.
  EXPECT_EQ(ran.size(), 1u);
  // Cancelling is final: the workers take no new file afterwards.
  EXPECT_EQ(workers.Start("c"), ERROR_QN_CANCELLED);
}

}  // namespace
