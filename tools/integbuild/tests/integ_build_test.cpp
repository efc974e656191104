/*
 * Drives IntegBuildTask through whole builds with no server behind it. FakeHost stands in for the
 * system: it records calls and answers at once, and its public fields set up refusals, infected
 * names and failing accepts. The tests play the server's side themselves by passing task and
 * result messages to OnMessage, so the test fixes their order. BuildRun holds the usual sequence,
 * from Start through the notices to the closed view and Stop; the checks then read what the host
 * recorded.
 */
#include "tools/integbuild/integ_build.h"
#include "tools/integbuild/tests/recording_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

using namespace std::chrono_literals;

// The two task ids differ so that Feed can tell a check sent to the feed task from one sent to the
// integrity task.
constexpr u32 kSession = 7, kTask = 0x55, kFeedTask = 0x66;
constexpr u32 kLocalIp = 0x0100007F, kRemoteIp = 0x0200000A;

// Records the calls; answers as a server would.
class FakeHost : public IntegBuildHost {
 public:
  // The callback is dropped: no message comes from the host, the tests call OnMessage instead.
  u32 Initialize(MsgCallback) override { return log("init"), 0; }
  void Release() override { log("release"); }
  void ProcessMessage(const MessageBody&) override {}
  // Matches the text exactly, so the "  local " case resolves only if the build trims the name
  // first.
  u32 ResolveAddress(const std::string& text, u32* address) override {
    if (text == "local") *address = kLocalIp;
    else if (text == "remote") *address = kRemoteIp;
    else return 53;
    return 0;
  }
  u32 LocalAddress() override { return kLocalIp; }
  std::string SpecialUserPassword() override { return "from the settings"; }
  // Gives a session one above the local one, so the test can see from sessionUsed which login was
  // taken.
  u32 RemoteLogin(u32 address, const std::string& password, u32* session,
                  std::string* computer) override {
    log("remote login");
    // Runs before the session is written and with m free, so a hook may act while the build still
    // waits for the login.
    if (duringLogin) duringLogin();
    passwordUsed = password;
    if (address != kRemoteIp || refuseRemote) return RC_BAD_LOGIN;
    *session = kSession + 1;
    *computer = "far";
    return 0;
  }
  void RemoteLogout(u32) override { log("remote logout"); }
  u32 LocalSession() override { return kSession; }
  u32 NewTask(u32 session, u32, u32* error) override {
    sessionUsed = session;
    *error = 0;
    return kTask;
  }
  u32 LockTask(u32, u32, u32) override { return 0; }
  u32 CreateSpecialTask(u32, u32, u32 type) override { return log("special " + std::to_string(type)), 0; }
  u32 Task(BuildTaskCall call, u32, u32) override {
    // Indexed by the enumerator's value, so the names must stay in the order of BuildTaskCall.
    static const char* names[] = {"prepare", "start", "stop", "pause", "continue", "clean", "delete"};
    log(names[static_cast<int>(call)]);
    return 0;
  }
  u32 ResultsClose(u32, u32) override { return 0; }
  void FlushMessages() override {}
  u32 CreateFeedTask(u32, u32* feedTask) override {
    log("feed task");
    *feedTask = kFeedTask;
    return 0;
  }
  // Answers in the same call with one result for the object: RC_VIRUS_FOUND when the name is in
  // infected, 0 otherwise.
  u32 Feed(u32, u32 feedTask, const char* object, std::vector<MessageBody>* results) override {
    EXPECT_EQ(feedTask, kFeedTask);
    MessageBody r = MessageBody::request(MSG_OBJECT_RESULT, 380);
    r.setText(kResultObjectName, kResultObjectNameSize, object);
    r.setStatus(infected.count(object) ? RC_VIRUS_FOUND : 0);
    results->push_back(r);
    return 0;
  }
  u32 VirusMessage(const FoundItem& virus, const std::string&) override {
    log(std::string("virus ") + virus.name);
    return cancelAtVirus ? ERROR_QN_CANCELLED : 0;
  }
  // Each failure uses up one of acceptFailures and records nothing: with 2, the third call is the
  // first to enter the name.
  u32 Accept(FoundItem& item) override {
    std::lock_guard l(m);
    if (acceptFailures > 0) {
      --acceptFailures;
      return 5;
    }
    accepted.push_back(item.name);
    return 0;
  }
  u32 Ignore(FoundItem& item) override {
    std::lock_guard l(m);
    ignored.push_back(item.name);
    return 0;
  }
  int ClientInt(const char* key, int def) override {
    return std::string(key) == "QnIntegBuildScan" ? scanSetting : def;
  }
  void MarkBuildDone() override { log("build done"); }
  u32 QueueLimit() override { return 1000; }
  std::string Text(u32 id) override { return "text " + std::to_string(id); }
  std::string FriendName(const std::string& name, const std::string&) override { return name; }
  void OpenReport(const std::string&) override { log("report"); }
  void Report(const MessageBody&) override { log("report line"); }
  void CloseReport(const u32*) override { log("report end"); }

  void log(const std::string& s) {
    std::lock_guard l(m);
    calls.push_back(s);
  }
  bool called(const std::string& s) {
    std::lock_guard l(m);
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }

  std::mutex m;
  std::vector<std::string> calls, accepted, ignored;
  std::set<std::string> infected;
  std::string passwordUsed;
  std::function<void()> duringLogin;
  u32 sessionUsed = 0;
  int scanSetting = 1;
  int acceptFailures = 0;
  bool refuseRemote = false;
  bool cancelAtVirus = false;
};


MessageBody taskChanged(u32 session, u32 state) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496, 3);
  b.setSession(session);
  b.setU32(kTaskChangedState, kTask);
  b.setU32(kTaskChangedState + 4, state);
  return b;
}

// change lands in kResultValue316: with RC_CHANGED the tests expect a file with bit 0x1 to be
// taken up and one with 0x100 alone to be passed over.
MessageBody result(const std::string& name, u32 status, u32 change) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380);
  b.setSession(kSession);
  b.setHandle(kTask);
  b.setStatus(status);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  b.setU32(kResultValue316, change);
  return b;
}

// A whole run: started, prepared, running, results, the end; what was accepted, ignored and said.
struct BuildRun {
  // host and view come before build because it is constructed with both; members are destroyed in
  // reverse, so they also outlive it.
  FakeHost host;
  RecordingView view;
  IntegBuildTask build{host, view};
  void go(const std::vector<MessageBody>& results) {
    ASSERT_EQ(build.Start(""), 0u);
    // Both bits set is the running state; the end is told by 0x20000000 going while 0x80000000
    // stays.
    build.OnMessage(taskChanged(kSession, 0x80000000u | 0x20000000u));
    for (const auto& r : results) build.OnMessage(r);
    build.OnMessage(taskChanged(kSession, 0x80000000u));  // ended: cleaned next
    build.OnMessage(taskChanged(kSession, 0));
    ASSERT_TRUE(view.waitClosed());
    build.Stop();
  }
};

TEST(IntegBuild, NewFilesAcceptedAfterTheVirusCheck) {
  struct Case {
    const char* what;
    int scanSetting;
    bool cancelAtVirus;
    std::vector<std::string> accepted, ignored;
  } cases[] = {
      {"checked", 1, false, {"/a", "/c"}, {"/v"}},
      {"not checked", 0, false, {"/a", "/v", "/c"}, {}},
      {"stopped at the virus", 1, true, {"/a", "/c"}, {"/v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildRun run;
    run.host.scanSetting = c.scanSetting;
    run.host.cancelAtVirus = c.cancelAtVirus;
    run.host.infected = {"/v"};
    // /a has 0x1 and /c has 0x101, so both count as new; /known has 0x100 alone and /small is not
    // RC_CHANGED, so neither list may hold them. /v is new too, and only the virus check keeps it
    // out: with scanSetting 0 it is accepted.
    run.go({result("/a", RC_CHANGED, 0x1), result("/known", RC_CHANGED, 0x100),
            result("/v", RC_CHANGED, 0x1), result("/small", RC_NOT_SCANNED, 0),
            result("/c", RC_CHANGED, 0x1 | 0x100)});
    EXPECT_EQ(run.host.accepted, c.accepted);
    EXPECT_EQ(run.host.ignored, c.ignored);
    EXPECT_EQ(run.build.counter(kBuildAccepted), c.accepted.size());
    EXPECT_EQ(run.host.called("feed task"), c.scanSetting != 0);
    // Cancelling at the virus stops the task, yet /c, sent after /v, is still accepted and the
    // build is still marked done.
    EXPECT_EQ((run.build.flags() & kBuildUserStopped) != 0, c.cancelAtVirus);
    EXPECT_EQ(run.host.called("stop"), c.cancelAtVirus);
    EXPECT_TRUE(run.host.called("build done"));
    EXPECT_TRUE(run.host.called("clean"));
    EXPECT_TRUE(run.host.called("delete"));
    EXPECT_TRUE(run.host.called("report end"));
    EXPECT_TRUE(run.host.called("release"));
  }
}

TEST(IntegBuild, AcceptRetriedTwiceThenLeft) {
  for (int failures : {2, 3}) {
    SCOPED_TRACE(failures);
    BuildRun run;
    run.host.scanSetting = 0;
    run.host.acceptFailures = failures;
    // With 2 failures the third try accepts /a; with 3 all tries are used up and the file stays
    // out.
    run.go({result("/a", RC_CHANGED, 0x1)});
    EXPECT_EQ(run.host.accepted.size(), failures < 3 ? 1u : 0u);
  }
}

// The server named on the command line: the local address logs in locally; another one as the
// update account with the password of the settings; a refused login ends the start, and the
// build is never marked done.
TEST(IntegBuild, ServerOnTheCommandLine) {
  struct Case {
    const char* server;
    bool refuse;
    u32 expected;
    u32 session;
  } cases[] = {
      {"", false, 0, kSession},
      {"  local ", false, 0, kSession},
      {"remote", false, 0, kSession + 1},
      {"remote", true, RC_BAD_LOGIN, 0},
      {"nowhere", false, 53, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    FakeHost host;
    RecordingView view;
    host.refuseRemote = c.refuse;
    {
      // The inner scope destroys the build before the checks below, so a logout made by Stop or by
      // the destructor is already logged.
      IntegBuildTask build(host, view);
      EXPECT_EQ(build.Start(c.server), c.expected);
      if (c.expected == 0) {
        EXPECT_EQ(host.sessionUsed, c.session);
        EXPECT_TRUE(host.called("special 8"));
        EXPECT_TRUE(host.called("start"));
      } else {
        EXPECT_FALSE(host.called("start"));
        EXPECT_TRUE(host.called("release"));
      }
      build.Stop();
    }
    EXPECT_EQ(host.called("remote login"), std::string(c.server) == "remote");
    if (std::string(c.server) == "remote") EXPECT_EQ(host.passwordUsed, "from the settings");
    EXPECT_EQ(host.called("remote logout"), c.session == kSession + 1);
    EXPECT_FALSE(host.called("build done"));
  }
}

TEST(IntegBuild, NoticesDuringTheLoginWaitForTheSession) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "login refused" : "login accepted");
    FakeHost host;
    RecordingView view;
    host.refuseRemote = refuse;
    IntegBuildTask build(host, view);
    std::thread notice;
    std::atomic<u32> sessionSeen{~0u};
    // The library's thread gets a notice while Start still waits for the login's answer.
    host.duringLogin = [&] {
      notice = std::thread([&] {
        // Must wait inside OnMessage until the login is answered: only then does session() give
        // kSession + 1, the value checked at the end.
        build.OnMessage(taskChanged(kSession + 1, 0x80000000u));
        sessionSeen = build.session();
      });
    };
    EXPECT_EQ(build.Start("remote"), refuse ? RC_BAD_LOGIN : 0u);
    if (!refuse) build.Stop();
    notice.join();  // a refused login stops the build, which lets the notice go
    if (!refuse) EXPECT_EQ(sessionSeen.load(), kSession + 1);
  }
}

}  // namespace
