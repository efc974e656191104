// The resident monitor's logic against fakes of the scanning server and the interception layer:
// the task run with its configuration read from the task, hostile configurations, verdicts,
// pause and stop, and the RPC procedures.
#include "outside/Qnrx32/monitor.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/qnrx_records.h"
#include "core/tests/poll_until.h"
#include "outside/shared/file_actions.h"
#include "platform/win/byte_order.h"
#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace qnrx32 {
namespace {

using namespace qnrx;
using namespace std::chrono_literals;
// The three ids differ on purpose: FakeServer expects the joined session in its calls, so a
// monitor that passed on the session it was given (40) instead of the one it joined (41) would
// fail the test at once.
constexpr u32 kSession = 40, kJoined = 41, kTask = 7;

// With both maps empty, as the fixture builds it, each key asked for falls back to the default
// passed in, so buildStandardConfig() gives the block of an installation with nothing set.
struct DefaultKeys : ConfigKeys {
  std::map<std::string, int> numbers;
  std::map<std::string, std::string> texts;
  int number(const char* key, int def) const override {
    auto it = numbers.find(key);
    return it == numbers.end() ? def : it->second;
  }
  std::string text(const char* key, const char* def, u32) const override {
    auto it = texts.find(key);
    return it == texts.end() ? def : it->second;
  }
};

// Stands in for the scanning server and records what the monitor asks of it. It has no lock, so a
// test whose monitor works on after decide() has returned must wait for that work before it reads
// the recorded calls.
struct FakeServer : ServerLink {
  std::map<std::string, std::string> properties;
  std::vector<std::string> fed;
  std::string fedContent;
  u32 result = 0;
  std::string infected;  // when set, the content found infected (else `result` for every file)
  int left = 0;
  // Any session but kSession gets joined id 0 and an access error; that is how a test makes the
  // join itself fail, as with session 99.
  u32 join(u32 session, u32& joined) override {
    joined = session == kSession ? kJoined : 0;
    return joined ? 0 : plat::kErrAccessDenied;
  }
  // The comparison adds 1 for the joined id and 0 for any other, so leaving with the caller's own
  // session id does not count as a release.
  void leave(u32 joined) override { left += joined == kJoined; }
  // A property that is not there is answered with success and an empty text, so the monitor has to
  // notice a missing configuration piece by its empty value and not by an error code.
  u32 property(u32 session, u32 task, const std::string& name, std::string& value) override {
    EXPECT_EQ(session, kJoined);
    EXPECT_EQ(task, kTask);
    auto it = properties.find(name);
    value = it == properties.end() ? "" : it->second;
    return 0;
  }
  // The content is read during the call because the file may be gone afterwards, as with the boot
  // sector's temporary file. A name that cannot be opened leaves fedContent empty, so made-up
  // names such as /srv/a work as long as `infected` is not set.
  u32 feed(u32 session, u32 task, const std::string& name, u32, Finding& found, int) override {
    EXPECT_EQ(session, kJoined);
    EXPECT_EQ(task, kTask);
    fed.push_back(name);
    std::ifstream in(name, std::ios::binary);
    fedContent.assign(std::istreambuf_iterator<char>(in), {});
    // With `infected` set, the verdict follows the bytes found under the fed name: "infected"
    // gives RC_VIRUS_FOUND and "clean" gives 0. That shows which of two files was really fed. With
    // it empty, `result` answers for any name.
    const u32 rc = !infected.empty() ? (fedContent == infected ? RC_VIRUS_FOUND : 0) : result;
    if (rc == RC_VIRUS_FOUND) found.virus = "EICAR";
    return rc;
  }
  std::vector<std::string> actions;  // "delete <name>", "move <name> <target>"
  u32 actionResult = 0;
  // Writes the action down as text and changes nothing on disk, so targets such as /var/q/w.exe
  // need not exist and the file is still there after a "delete".
  u32 fileAction(u32 session, u32 task, const std::string& name, const Finding&, FileAction action,
                 u32, const std::string& target) override {
    EXPECT_EQ(session, kJoined);
    EXPECT_EQ(task, kTask);
    actions.push_back(action == FileAction::kDelete ? "delete " + name
                      : action == FileAction::kMove ? "move " + name + " " + target
                                                    : "repair " + name);
    return actionResult;
  }
  std::vector<std::array<u64, 2>> counted;  // objects, bytes
  u32 count(u32 session, u32 task, u64 objects, u64 bytes) override {
    EXPECT_EQ(session, kJoined);
    EXPECT_EQ(task, kTask);
    counted.push_back({objects, bytes});
    return 0;
  }
  // Clears every property before it stores the pieces as QNRX_STANDARD_CONFIG_0, _1 and so on.
  // Flags, VirusAction or MoveFolder must therefore be set after this call, or they are lost.
  void setConfig(const StandardConfigBlock& block) {
    properties.clear();
    const auto pieces = encodeStandardConfig(block);
    for (size_t i = 0; i < pieces.size(); ++i)
      properties["QNRX_STANDARD_CONFIG_" + std::to_string(i)] = pieces[i];
  }
};

// Stands in for the interception layer: it keeps the codes and blocks in the order they came and
// answers them with `status`. Most tests check that order, since the layer must have its
// configuration before it is started.
struct FakeWatch : WatchLink {
  std::vector<std::pair<u32, std::vector<u8>>> calls;
  u32 status = 0;
  qnwatch::LocalCounts counts;  // what the next take of the counts answers
  u32 control(u32 code, const std::vector<u8>& block) override {
    calls.emplace_back(code, block);
    return status;
  }
  // Fills the reply for the counts and then goes through the other overload, so these calls appear
  // in `calls` too and share the same `status`.
  u32 control(u32 code, const std::vector<u8>& block, std::vector<u8>& reply) override {
    reply.clear();
    if (code == qnwatch::IOCTL_QNWATCH_TAKE_COUNTS) {
      reply.resize(qnwatch::kCountsSize);
      // The exchange leaves zero behind, so counts are handed out once: after {3, 3072} has been
      // taken, the next take answers 0 and 0 unless the test sets new ones.
      plat::storeLe64(&reply[qnwatch::kCountsObjects], std::exchange(counts.objects, 0));
      plat::storeLe64(&reply[qnwatch::kCountsBytes], std::exchange(counts.bytes, 0));
    }
    return control(code, block);
  }
  // The last profile sent, if any.
  std::optional<qnwatch::LocalProfile> profile() const {
    // Searches from the newest call back, because a restart or a new configuration sends another
    // profile and the latest one is wanted.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == qnwatch::IOCTL_QNWATCH_SET_PROFILE)
        return qnwatch::parseLocalProfile(it->second);
    return std::nullopt;
  }
  std::vector<u32> codes() const {
    std::vector<u32> c;
    for (auto& [code, block] : calls) c.push_back(code);
    return c;
  }
};

constexpr u32 kSet = qnwatch::IOCTL_QNWATCH_SET_CONFIG, kStart = qnwatch::IOCTL_QNWATCH_START,
              kStop = qnwatch::IOCTL_QNWATCH_STOP;

// Builds a request as the daemon would send it. The block is zeroed at full size first, since
// decide() lets a block of the wrong size pass without a scan. `value` carries the kinds of a
// program, and 0 means it is of no checked kind.
Frame request(u32 mode, const std::string& name, u32 value = 0) {
  Frame f;
  f.code = IOCTL_QNRXKER_GET_REQUEST;
  f.block.assign(kRequestSize, 0);
  plat::storeLe32(&f.block[kReqMode], mode);
  plat::storeLe32(&f.block[kReqValue], value);
  f.name = name;
  f.user = ::geteuid();  // the daemon's word: this process did it
  return f;
}

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() : monitor(server, watch, settings()) {
    config = buildStandardConfig(DefaultKeys{});
    server.setConfig(config);
  }
  // The drive mask is a fixed 0x5 so that the start block can be compared exactly on any machine.
  // There is no serverScan here, so monitors with these settings send neither a profile nor a
  // request for the counts.
  static MonitorSettings settings() {
    MonitorSettings s;
    s.driveMask = [] { return 0x5u; };
    s.tempFolder = ::testing::TempDir();
    return s;
  }
  u32 run() { return monitor.taskRun(kSession, false, kTask, "Resident", "STANDARD"); }

  // The monitor holds on to the two fakes it is constructed with, so they are declared before it:
  // they exist when it is built and are destroyed after it.
  FakeServer server;
  FakeWatch watch;
  ResidentMonitor monitor;
  StandardConfigBlock config;
};

TEST_F(MonitorTest, TaskRunSendsTheTasksConfigurationThenTheStart) {
  ASSERT_EQ(run(), 0u);
  // The order matters as much as the content: the configuration must reach the layer before the
  // start, or the layer would begin without knowing what to check.
  ASSERT_EQ(watch.codes(), (std::vector<u32>{kSet, kStart}));
  EXPECT_EQ(watch.calls[0].second, std::vector<u8>(config.begin(), config.end()));
  const auto& start = watch.calls[1].second;
  ASSERT_EQ(start.size(), qnwatch::kStartBlockSize);
  EXPECT_EQ(plat::loadLe32(&start[qnwatch::kStartDriveMask]), 0x5u);
  EXPECT_EQ(plat::loadLe32(&start[qnwatch::kStartOwner]), static_cast<u32>(::getpid()));
  EXPECT_EQ(monitor.runningTask(), kTask);
  EXPECT_EQ(run(), plat::kErrBusy);  // one resident task at a time
}

TEST_F(MonitorTest, HostileOrMissingConfigurationsAndUnknownProvidersAreRefused) {
  // Restores the whole configuration before it spoils one piece, so the damage of one case does
  // not carry over into the next.
  auto withPiece = [&](u32 i, std::string text) {
    server.setConfig(config);
    server.properties["QNRX_STANDARD_CONFIG_" + std::to_string(i)] = std::move(text);
  };
  StandardConfigBlock unended = config;
  // Puts a non-zero byte in the last place of the exceptions field, the place that must be zero
  // for the list to end inside it. The pieces made from this block are still valid hex, so the
  // refusal has to come from a check of the decoded fields.
  unended[kCfgExceptions + kCfgLongListSize - 1] = 'x';
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* providers;
    u32 expected;
  } cases[] = {
      {"no configuration", [&] { server.properties.clear(); }, "STANDARD", plat::kErrInvalidData},
      {"a piece missing", [&] { withPiece(3, ""); }, "STANDARD", plat::kErrInvalidData},
      {"one digit short",
       [&] { withPiece(13, server.properties["QNRX_STANDARD_CONFIG_13"].substr(1)); }, "STANDARD",
       plat::kErrInvalidData},
      {"a piece beyond the block", [&] { withPiece(14, "00"); }, "STANDARD", plat::kErrInvalidData},
      {"not hex", [&] { withPiece(0, "0G" + std::string(387, '0')); }, "STANDARD",
       plat::kErrInvalidData},
      {"a list running past its field", [&] { server.setConfig(unended); }, "STANDARD",
       plat::kErrInvalidData},
      {"an unknown provider", [&] { server.setConfig(config); }, "STANDARD,OTHER",
       plat::kErrInvalidParameter},
      {"no provider", [&] { server.setConfig(config); }, " , ", plat::kErrInvalidParameter},
  };
  // The order of the cases matters. "One digit short" cuts a digit off piece 13 as the case before
  // it left it; run straight after "no configuration" the piece would be empty and substr(1) would
  // throw.
  for (const auto& c : cases) {
    c.arrange();
    watch.calls.clear();
    EXPECT_EQ(monitor.taskRun(kSession, false, kTask, "Resident", c.providers), c.expected)
        << c.what;
    // A refused run must fail before anything is sent: a configuration without a start, or a start
    // with bad data, would leave the layer in a state no task stands for.
    EXPECT_TRUE(watch.calls.empty()) << c.what;
    EXPECT_EQ(monitor.runningTask(), 0u) << c.what;
  }
  server.setConfig(config);
  // Provider names are matched without regard to case or to the spaces around them, so " standard
  // " is the same provider as "STANDARD".
  EXPECT_EQ(monitor.taskRun(kSession, false, kTask, "Resident", " standard "), 0u);
}

TEST_F(MonitorTest, ALayerThatRefusesTheStartFailsTheRun) {
  // The refusal applies to each call to the layer, so the run already fails on its first one. The
  // session has been joined by then and must be left again, which `left` shows below.
  watch.status = kStatusAccessDenied;
  EXPECT_EQ(run(), plat::kErrAccessDenied);
  EXPECT_EQ(server.left, 1);
  EXPECT_EQ(monitor.runningTask(), 0u);
  EXPECT_EQ(monitor.taskRun(99, false, kTask, "Resident", "STANDARD"), plat::kErrAccessDenied);
}

TEST_F(MonitorTest, InfectedFilesAreRefusedOnlyWhenTheAnswerIsDeny) {
  EXPECT_EQ(monitor.decide(request(QNRX_MODE_TEST_FILE, "/srv/a"), -1), 0u);  // no task yet
  EXPECT_TRUE(server.fed.empty());
  // `kinds` goes into the request's value. Dialog requests take autoAnswer and plain ones
  // silentAnswer, where 1 denies and 0 allows: the infected dialog request with autoAnswer 0 and
  // silentAnswer 1 passes, and the infected plain request with 1 and 0 passes as well.
  struct Case {
    const char* what;
    u32 mode, kinds, result, autoAnswer, silentAnswer;
    bool fed;
    u32 verdict;
  } cases[] = {
      {"infected file", QNRX_MODE_TEST_FILE, 0, RC_VIRUS_FOUND, 1, 1, true, 1},
      {"infected file, dialog mode", QNRX_MODE_TEST_DLG, 0, RC_VIRUS_FOUND, 1, 1, true, 1},
      {"infected program", QNRX_MODE_TEST_EXEC, 7, RC_VIRUS_FOUND, 1, 1, true, 1},
      {"plain question, silent answer allow", QNRX_MODE_TEST_FILE, 0, RC_VIRUS_FOUND, 1, 0, true,
       0},
      {"dialog question, answer allow", QNRX_MODE_TEST_DLG, 0, RC_VIRUS_FOUND, 0, 1, true, 0},
      {"clean file", QNRX_MODE_TEST_FILE, 0, 0, 1, 1, true, 0},
      {"not scanned", QNRX_MODE_TEST_FILE, 0, RC_NOT_SCANNED, 1, 1, true, 0},
      {"program of no checked kind", QNRX_MODE_TEST_EXEC, 0, RC_VIRUS_FOUND, 1, 1, false, 0},
      {"clean request", QNRX_MODE_CLEAN, 0, RC_VIRUS_FOUND, 1, 1, false, 0},
  };
  for (const auto& c : cases) {
    StandardConfigBlock b = config;
    plat::storeLe32(&b[kCfgAutoAnswer], c.autoAnswer);
    plat::storeLe32(&b[kCfgSilentModeAnswer], c.silentAnswer);
    server.setConfig(b);
    // The task's configuration is read when the task starts, so new answers in the server's
    // properties count only from a fresh run.
    ASSERT_EQ(run(), 0u) << c.what;
    server.fed.clear();
    server.result = c.result;
    // Starts as true so that decide() has to clear it itself. A file that was not scanned passes
    // with verdict 0 but must not be called clean, and the same goes for requests that are not fed
    // to the server.
    bool clean = true;
    EXPECT_EQ(monitor.decide(request(c.mode, "/srv/file", c.kinds), -1, &clean), c.verdict)
        << c.what;
    // Only a file the task checked and found nothing in is said to be clean.
    EXPECT_EQ(clean, c.fed && c.result == 0) << c.what;
    EXPECT_EQ(server.fed,
              c.fed ? std::vector<std::string>{"/srv/file"} : std::vector<std::string>{})
        << c.what;
    // Without a desktop side the notices take the configured answer.
    EXPECT_EQ(monitor.noticeReply(Frame{}), c.autoAnswer ? kReplyDeny : kReplyAllow) << c.what;
    // Ends the round's task; a second run beside a running task would be answered with kErrBusy.
    ASSERT_EQ(monitor.taskStop(kTask), 0u);
  }
  EXPECT_EQ(monitor.decide(Frame{}, -1), 0u);  // a request of the wrong size
}

// The verdict is for the file opened: renamed away and another put under its name after the
// question was asked, it is fed under the name it has now.
TEST_F(MonitorTest, AFileRenamedAfterTheQuestionIsFedUnderItsNameNow) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "qnrx-renamed";
  const std::string asked = (dir / "doc").string(), away = (dir / "away").string();
  ASSERT_EQ(run(), 0u);
  server.infected = "infected";
  // What takes the asked name after the file went away: another file, or a link to the file
  // itself, which is not its name (an action on a link's name is refused).
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to it" : "another file");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(asked) << "infected";
    // The descriptor stays bound to this file through the rename, whatever then appears under the
    // asked name. It is what lets the monitor find the file's present name.
    const int fd = ::open(asked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    server.fed.clear();
    EXPECT_EQ(monitor.decide(request(QNRX_MODE_TEST_FILE, asked), fd), 1u);
    std::filesystem::rename(asked, away);
    if (link)
      std::filesystem::create_symlink(away, asked);
    else
      std::ofstream(asked) << "clean";
    bool clean = true;
    // In the first round the asked name now holds "clean", so feeding that name would give verdict
    // 0. In the second round the link leads to the same infected bytes, and only the list of fed
    // names tells the right choice from the wrong one.
    EXPECT_EQ(monitor.decide(request(QNRX_MODE_TEST_FILE, asked), fd, &clean), 1u);
    EXPECT_FALSE(clean);
    EXPECT_EQ(server.fed, (std::vector<std::string>{asked, away}));
    ::close(fd);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(MonitorTest, BootSectorsAreFedAsAFileThatIsRemovedAfterwards) {
  ASSERT_EQ(run(), 0u);
  Frame f = request(QNRX_MODE_TEST_BOOT, "");
  // The bytes count up and start again after 255, so a sector taken from the wrong offset or cut
  // short does not compare equal. A sector of zeros would not show that.
  for (u32 i = 0; i < kBootSectorSize; ++i) f.block[kReqBootSector + i] = static_cast<u8>(i);
  server.result = RC_VIRUS_FOUND;
  EXPECT_EQ(monitor.decide(f, -1), 1u);
  ASSERT_EQ(server.fed.size(), 1u);
  // Compares what FakeServer read during the feed, since the file itself must be gone by now, as
  // the next check demands.
  EXPECT_EQ(server.fedContent,
            std::string(reinterpret_cast<const char*>(&f.block[kReqBootSector]), kBootSectorSize));
  EXPECT_FALSE(std::filesystem::exists(server.fed[0]));
}

TEST_F(MonitorTest, PauseStopAndResumeDriveTheLayer) {
  ASSERT_EQ(run(), 0u);
  watch.calls.clear();
  EXPECT_EQ(monitor.taskPause(kTask), 0u);
  server.result = RC_VIRUS_FOUND;
  EXPECT_EQ(monitor.decide(request(QNRX_MODE_TEST_FILE, "/srv/a"), -1), 0u);  // paused: passes
  EXPECT_TRUE(server.fed.empty());
  monitor.restartLayer();  // nothing to restart while paused
  EXPECT_EQ(monitor.taskResume(kTask), 0u);
  monitor.restartLayer();
  // The pause gives kStop, the restart while paused gives nothing, the resume gives kSet and
  // kStart, and the last restart gives kSet and kStart again. A restart during the pause would
  // have switched the layer back on behind the user's back.
  EXPECT_EQ(watch.codes(), (std::vector<u32>{kStop, kSet, kStart, kSet, kStart}));

  u8 pause = 0;
  EXPECT_EQ(monitor.providerPause(2, &pause), plat::kErrInvalidParameter);
  EXPECT_EQ(monitor.providerPause(kStandardProviderId, &pause), 0u);
  EXPECT_EQ(pause, 1);
  EXPECT_EQ(monitor.providerResume(kStandardProviderId), 0u);
  // Stopping the provider does not end the task: taskStop() below still finds the task, tells the
  // layer to stop and leaves the session, which has not been left before that.
  EXPECT_EQ(monitor.providerStop(kStandardProviderId, &pause, 0), 0u);
  EXPECT_EQ(pause, 1);
  watch.calls.clear();
  EXPECT_EQ(monitor.taskPause(99), plat::kErrInvalidParameter);
  EXPECT_EQ(monitor.taskStop(kTask), 0u);
  EXPECT_EQ(watch.codes(), (std::vector<u32>{kStop}));
  EXPECT_EQ(server.left, 1);
  EXPECT_EQ(monitor.runningTask(), 0u);
}

// The resident task of the benchmark and the tests, and the server as it runs after a start with
// its definitions loaded.
struct ProfileCase {
  const char* what;
  std::map<std::string, std::string> task;  // properties over the bench's task
  // Changes the state given by serverNow() for one case; a null function leaves that state as it
  // is.
  std::function<void(MonitorSettings::ServerScan&)> server;
  bool mayDecide;
};

class ProfileTest : public MonitorTest {
 protected:
  static MonitorSettings::ServerScan serverNow() {
    MonitorSettings::ServerScan s;
    s.definitionsPath = "/opt/quarn32/Quarn32.qdf";
    s.definitionsVersion = 0x10002;
    s.definitionsLoaded = true;
    s.minTestSize = 3;
    s.engines = 0x21;
    return s;
  }
  // Runs the task with a server, a layer and a monitor of its own, which hide the fixture's
  // members of the same names, so no flags or calls are left over from another case. Returns the
  // last profile sent, or nothing when none was sent or it could not be parsed.
  std::optional<qnwatch::LocalProfile> profileFor(const ProfileCase& c) {
    MonitorSettings s = settings();
    s.serverScan = [&] {
      auto scan = serverNow();
      if (c.server) c.server(scan);
      return scan;
    };
    FakeServer server;
    FakeWatch watch;
    ResidentMonitor monitor(server, watch, s);
    // Has to come before the flags, because it empties the properties.
    server.setConfig(config);
    server.properties["FlagsScan"] = "00000027";
    server.properties["FlagsEngine"] = "00140000";
    server.properties["FlagsFile"] = "00000001";
    // A case's value replaces the bench's and is not merged with it: FlagsFile "00000004" means
    // just that, without the bench's 1.
    for (const auto& [k, v] : c.task) server.properties[k] = v;
    EXPECT_EQ(monitor.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u) << c.what;
    // The profile follows the configuration and goes before the start.
    EXPECT_EQ(watch.codes(), (std::vector<u32>{kSet, qnwatch::IOCTL_QNWATCH_SET_PROFILE, kStart}))
        << c.what;
    return watch.profile();
  }
};

TEST_F(ProfileTest, MayDecideOnlyWhenEveryPartOfTheTasksScanCanBeMatched) {
  using Scan = MonitorSettings::ServerScan;
  // The engine flags show how a case is decided: 00040000 is refused, while the bench's 00140000,
  // which has 0x100000 besides, and 00050000, which has 0x10000 besides, are both accepted.
  const ProfileCase cases[] = {
      {"the bench's resident task", {}, nullptr, true},
      {"the executables' pack (the product's default)", {{"FlagsFile", "00002001"}}, nullptr, true},
      {"the mail pack", {{"FlagsFile", "00004001"}}, nullptr, false},
      {"the executables' pack and the ZIP pack", {{"FlagsFile", "00003001"}}, nullptr, false},
      {"documents by type only", {{"FlagsFile", "00000004"}}, nullptr, false},
      {"the integrity engine", {{"FlagsScan", "0000002F"}}, nullptr, false},
      {"flags a detection changes", {{"FlagsEngine", "00040000"}}, nullptr, false},
      {"... unless the server is not paranoid",
       {{"FlagsEngine", "00040000"}},
       [](Scan& s) { s.notParanoid = true; },
       true},
      {"... or they are changed already", {{"FlagsEngine", "00050000"}}, nullptr, true},
      {"flags that are no plain hexadecimal", {{"FlagsEngine", "0x140000"}}, nullptr, false},
      {"a flag missing", {{"FlagsScan", ""}}, nullptr, false},
      {"turbo mode", {}, [](Scan& s) { s.scanFlags = 0x1; }, false},
      {"no scanning", {}, [](Scan& s) { s.scanFlags = 0x4; }, false},
      {"definitions that did not load", {}, [](Scan& s) { s.definitionsLoaded = false; }, false},
      {"no definitions' version", {}, [](Scan& s) { s.definitionsVersion = 0; }, false},
      {"the server's engines not known", {}, [](Scan& s) { s.engines = 0; }, false},
  };
  for (const auto& c : cases) {
    // A profile is sent in the refused cases too. Flags that cannot be read do not make the run
    // fail; they only clear mayDecide, and the decision stays with the server.
    const auto p = profileFor(c);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->mayDecide, c.mayDecide) << c.what;
  }
  const auto bench = profileFor(cases[0]);
  ASSERT_TRUE(bench);
  EXPECT_EQ(bench->flagsScan, 0x27u);
  EXPECT_EQ(bench->flagsEngine, 0x140000u);
  EXPECT_EQ(bench->definitionsPath, "/opt/quarn32/Quarn32.qdf");
  EXPECT_EQ(bench->definitionsVersion, 0x10002u);
  EXPECT_EQ(bench->minTestSize, 3u);
  EXPECT_EQ(bench->serverEngines, 0x21u);
  // Macro and VBA go together, and the tags switch adds its engine flags.
  const auto joined = profileFor({"macro alone, no tags",
                                  {{"FlagsScan", "00000005"}},
                                  [](Scan& s) { s.neverShowTags = true; },
                                  true});
  ASSERT_TRUE(joined);
  // The task gave 00000005 and the profile has 0x25, so 0x20 was added. The engine flags were the
  // bench's 0x140000 and gain 0x10000 through neverShowTags, which makes 0x150000.
  EXPECT_EQ(joined->flagsScan, 0x25u);
  EXPECT_EQ(joined->flagsEngine, 0x150000u);
}

TEST_F(MonitorTest, TheLayersOwnChecksReachTheTasksStatisticsAndNewSettingsSendTheProfileAgain) {
  // The fixture's monitor has no serverScan, so this test builds its own; the locals hide the
  // fixture's members of the same names.
  MonitorSettings s = settings();
  s.serverScan = [] {
    MonitorSettings::ServerScan scan;
    scan.definitionsPath = "/q.qdf";
    scan.definitionsVersion = 7;
    scan.definitionsLoaded = true;
    scan.engines = 0x1;
    return scan;
  };
  FakeServer server;
  FakeWatch watch;
  ResidentMonitor monitor(server, watch, s);
  server.setConfig(config);
  ASSERT_EQ(monitor.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u);
  monitor.collectCounts();
  EXPECT_TRUE(server.counted.empty());  // nothing checked: nothing told
  watch.counts = {3, 3072};
  monitor.collectCounts();
  ASSERT_EQ(server.counted.size(), 1u);
  EXPECT_EQ(server.counted[0], (std::array<u64, 2>{3, 3072}));

  // New definitions and a new configuration each send the profile again after the configuration.
  watch.calls.clear();
  monitor.restartLayer();
  qnrx::rpc::Request in;
  qnrx::rpc::Reply out;
  in.provider = kStandardProviderId;
  in.block.assign(config.begin(), config.end());
  monitor.serve(qnrx::rpc::kSetProviderConfig, in, out);
  EXPECT_EQ(out.status, 0u);
  const u32 kProfile = qnwatch::IOCTL_QNWATCH_SET_PROFILE;
  // The first three calls come from restartLayer() and the last two from the RPC call. A new
  // configuration reaches the running layer without a new start, but its profile has to follow it,
  // since the profile is drawn up for the task as configured.
  EXPECT_EQ(watch.codes(), (std::vector<u32>{kSet, kProfile, kStart, kSet, kProfile}));

  // What was checked before a stop is counted before the layer stops.
  watch.counts = {2, 100};
  watch.calls.clear();
  ASSERT_EQ(monitor.taskStop(kTask), 0u);
  // The counts are taken while the layer still runs. They go to the joined session, so they also
  // have to be delivered before the task leaves it.
  EXPECT_EQ(watch.codes(), (std::vector<u32>{qnwatch::IOCTL_QNWATCH_TAKE_COUNTS, kStop}));
  ASSERT_EQ(server.counted.size(), 2u);
  EXPECT_EQ(server.counted[1], (std::array<u64, 2>{2, 100}));
}

TEST_F(MonitorTest, RpcProceduresReadAndReplaceTheProvider) {
  namespace rpc = qnrx::rpc;
  auto of = [](u32 provider) {
    rpc::Request r;
    r.provider = provider;
    return r;
  };
  // Gives each call a fresh reply, so a status or block from an earlier procedure cannot pass for
  // the answer to this one. Without a request, the default one is sent.
  auto call = [&](u16 op, rpc::Request in = {}) {
    rpc::Reply out;
    monitor.serve(op, in, out);
    return out;
  };
  // The version is answered with no task running. The provider list is then empty, and asking for
  // a provider's configuration is an invalid parameter.
  EXPECT_EQ(call(rpc::kGetVersion).first, kMonitorVersion);
  EXPECT_EQ(call(rpc::kGetProviderList).first, 0u);  // no task: no providers
  EXPECT_EQ(call(rpc::kGetProviderConfig, of(kStandardProviderId)).status,
            plat::kErrInvalidParameter);
  ASSERT_EQ(run(), 0u);
  auto list = call(rpc::kGetProviderList);
  EXPECT_EQ(list.first, 1u);
  // `first` holds the number of providers and the block their ids as little-endian 32-bit numbers,
  // so the single id 1 is sent as 1, 0, 0, 0.
  EXPECT_EQ(list.block, (std::vector<u8>{1, 0, 0, 0}));
  auto info = call(rpc::kGetProviderInfoList);
  ASSERT_EQ(info.block.size(), kProviderInfoSize);
  // In a provider's record the state is at offset 4 and the name, ended by a zero, at offset 8.
  EXPECT_EQ(plat::loadLe32(&info.block[4]), kProviderRunning);
  EXPECT_STREQ(reinterpret_cast<const char*>(&info.block[8]), "STANDARD");
  EXPECT_EQ(call(rpc::kGetProviderConfig, of(kStandardProviderId)).block,
            std::vector<u8>(config.begin(), config.end()));
  auto task = call(rpc::kGetProviderTask, of(kStandardProviderId));
  EXPECT_EQ(plat::loadLe32(task.block.data()), kTask);
  EXPECT_STREQ(reinterpret_cast<const char*>(&task.block[4]), "Resident");
  EXPECT_EQ(call(rpc::kGetProviderData, of(2)).status, plat::kErrInvalidParameter);

  rpc::Request set{kStandardProviderId, 0, std::vector<u8>(config.begin(), config.end())};
  // The answer is a little-endian 32-bit number, so clearing its first byte turns an answer of 1
  // into 0 and leaves the rest of the block alone.
  set.block[kCfgAutoAnswer] = 0;
  watch.calls.clear();
  EXPECT_EQ(call(rpc::kSetProviderConfig, set).status, 0u);
  EXPECT_EQ(watch.codes(), (std::vector<u32>{kSet}));
  EXPECT_EQ(call(rpc::kGetProviderConfig, of(kStandardProviderId)).block, set.block);
  // Three bytes cannot be a configuration block, which is an invalid parameter. The block below
  // has the right size but a list that does not end inside its field, which is invalid data.
  rpc::Request shortBlock{kStandardProviderId, 0, {1, 2, 3}};
  EXPECT_EQ(call(rpc::kSetProviderConfig, shortBlock).status, plat::kErrInvalidParameter);
  set.block[kCfgScannedExtensions + kCfgShortListSize - 1] = 'x';
  EXPECT_EQ(call(rpc::kSetProviderConfig, set).status, plat::kErrInvalidData);
  EXPECT_EQ(call(rpc::kProviderPause, of(kStandardProviderId)).status, 0u);
  // The reply is a temporary that lives to the end of the full expression, so the pointer into its
  // block is still good when loadLe32 reads it.
  EXPECT_EQ(plat::loadLe32(&call(rpc::kGetProviderInfoList).block[4]), kProviderPaused);
}

// The desktop side for real: the monitor's desk socket and an agent's client on it, which answers
// as the test says (or not at all).
class DeskMonitorTest : public MonitorTest {
 protected:
  DeskMonitorTest() {
    ::setenv("QUARN32_RUNTIME_DIR", dir.path().c_str(), 1);
    // The desk's socket is made in the runtime folder, so the variable has to point at this test's
    // folder before the start.
    EXPECT_EQ(desk.start(), 0u);
  }
  ~DeskMonitorTest() override {
    // The agent stops before the desk it is connected to. Its callback uses the members declared
    // above it, so it must be quiet before they are destroyed.
    agent.stop();
    desk.stop();
    ::unsetenv("QUARN32_RUNTIME_DIR");
  }
  MonitorSettings deskSettings(u32 promptMs) {
    MonitorSettings s = settings();
    s.desk = &desk;
    s.promptTimeoutMs = promptMs;
    // The folder for moves when the task's MoveFolder is empty: /srv/w.exe would go to
    // /var/q/w.exe.
    s.quarantine = "/var/q";
    // The monitor may write its journal from a thread of its own while the test reads the lines,
    // hence the lock on both sides.
    s.journal = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(line);
    };
    return s;
  }
  // Waits until the desk counts the agent. A question asked before that finds nobody and takes its
  // default at once, so the test would check the wrong path.
  void startAgent() {
    agent.start();
    ASSERT_TRUE(qn::test::pollUntil([&] { return desk.agents() == 1; }, 20s, 10ms));
  }
  size_t lineCount() {
    std::lock_guard<std::mutex> lock(mu);
    return lines.size();
  }
  // Returns a copy, so the test can look at the prompts without the lock while the agent's
  // callback adds more.
  std::vector<Prompt> shown() {
    std::lock_guard<std::mutex> lock(mu);
    return prompts;
  }

  plat_test::TempDir dir;
  DeskServer desk;
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<Prompt> prompts;
  std::optional<u32> reply;  // what the agent answers to questions; none: it says nothing
  // Filled in step with `prompts`: the number at an index belongs to the prompt at that index, so
  // a test can answer a question later and by hand.
  std::vector<u32> sequences;
  DeskClient agent{{[this](u32 sequence, const Prompt& p) {
                      std::optional<u32> r;
                      {
                        // Held only to record the prompt and copy the reply. The answer goes out
                        // after the lock is released, so the callback does not sit in a send while
                        // the test waits for the lock.
                        std::lock_guard<std::mutex> lock(mu);
                        prompts.push_back(p);
                        sequences.push_back(sequence);
                        r = reply;
                      }
                      if (p.asks() && r) agent.answer(sequence, *r);
                    },
                    nullptr, nullptr},
                   kDeskSocket,
                   50};
};

TEST_F(DeskMonitorTest, FilesFoundAfterAWriteTakeTheTasksAction) {
  // The property is six numbers of eight hex digits each, 48 characters and the closing zero,
  // hence 49. The third is the kind of action and the fourth its flags; the others stay 0 here.
  auto actions = [](u32 kind, u32 flags) {
    char text[49];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X%08X%08X", 0u, 0u, kind, flags, 0u, 0u);
    return std::string(text);
  };
  struct Case {
    const char* what;
    u32 kind, flags;
    const char* moveFolder;
    std::optional<u32> answer;
    std::vector<std::string> done;
    const char* logged;
    bool told;
  } cases[] = {
      {"delete",
       FA_KIND_DELETE,
       FA_DELETE_PERMANENT,
       "",
       {},
       {"delete /srv/w.exe"},
       "deleted",
       true},
      {"move to the task's folder",
       FA_KIND_MOVE,
       FA_MOVE,
       "/srv/moved",
       {},
       {"move /srv/w.exe /srv/moved/w.exe"},
       "moved to /srv/moved/w.exe",
       true},
      {"the user chooses the move",
       FA_KIND_QUERY,
       FA_OFFER_MOVE,
       "",
       kChoiceMove,
       {"move /srv/w.exe /var/q/w.exe"},
       "moved to /var/q/w.exe",
       true},
      {"nobody answers the question",
       FA_KIND_QUERY,
       FA_OFFER_MOVE,
       "",
       {},
       {},
       "left as it is",
       true},
      {"report only", FA_KIND_NONE, 0, "", {}, {}, "left as it is", false},
  };
  startAgent();
  // A file of this user's in his own folder: his answer may remove it.
  const std::string w = dir.file("w.exe");
  std::ofstream(w) << "x";
  // Puts the real path in place of the first "/srv/w.exe" (10 characters). In "move /srv/w.exe
  // /srv/moved/w.exe" the source changes and the target stays, as /srv/moved/w.exe does not
  // contain the searched text.
  auto here = [&](std::string text) {
    if (size_t at = text.find("/srv/w.exe"); at != std::string::npos) text.replace(at, 10, w);
    return text;
  };
  for (const auto& c : cases) {
    ResidentMonitor m(server, watch, deskSettings(300));
    server.setConfig(config);
    server.properties["VirusAction"] = actions(c.kind, c.flags);
    server.properties["MoveFolder"] = c.moveFolder;
    server.actions.clear();
    {
      std::lock_guard<std::mutex> lock(mu);
      lines.clear();
      prompts.clear();
      reply = c.answer;
    }
    ASSERT_EQ(m.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u) << c.what;
    server.result = RC_VIRUS_FOUND;
    Frame f = request(QNRX_MODE_TEST_DLG, w);
    f.flags |= kFrameAfterWrite;
    f.program = "/usr/bin/cp (pid 42)";
    // After the fact nothing is refused; the action follows.
    EXPECT_EQ(m.decide(f, -1), 0u) << c.what;
    // One line reports the finding and the second what became of the file. The action can still be
    // under way when decide() returns, so the test waits for both lines and shuts the monitor down
    // before it reads server.actions.
    ASSERT_TRUE(qn::test::pollUntil([&] { return lineCount() == 2; }, 20s, 10ms)) << c.what;
    m.shutdown();
    std::vector<std::string> done;
    for (const std::string& d : c.done) done.push_back(here(d));
    EXPECT_EQ(server.actions, done) << c.what;
    // The user hears of it when the task does more than report (the question first, if any).
    const size_t told = !c.told ? 0 : c.kind == FA_KIND_QUERY ? 2 : 1;
    if (told) {
      EXPECT_TRUE(qn::test::pollUntil([&] { return shown().size() == told; }, 20s, 10ms)) << c.what;
    }
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(lines[0], w + " infected by EICAR, written by /usr/bin/cp (pid 42)") << c.what;
    EXPECT_EQ(lines[1], w + " infected by EICAR: " + here(c.logged)) << c.what;
    ASSERT_EQ(prompts.size(), told) << c.what;
    if (told) {
      EXPECT_EQ(prompts.back().file, w);
      EXPECT_EQ(prompts.back().virus, "EICAR");
      EXPECT_EQ(prompts.back().program, "/usr/bin/cp (pid 42)");
      EXPECT_FALSE(prompts.back().asks());
    }
  }
}

TEST_F(DeskMonitorTest, RefusalsAreLoggedAndToldAndNoticesAskTheUser) {
  ResidentMonitor m(server, watch, deskSettings(300));
  ASSERT_EQ(m.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u);
  Frame notice;
  notice.block.assign(kGuiBlockSize, 0);
  plat::storeLe32(&notice.block[kGuiType], qnwatch::kNoticeRename);
  // The block was zeroed, so the two letters are followed by the zero that ends the name.
  std::memcpy(&notice.block[kGuiImage], "mv", 2);
  notice.name = "/srv/a.exe";
  notice.user = ::geteuid();
  // Nobody to ask: the configured answer (deny by default).
  EXPECT_EQ(m.noticeReply(notice), kReplyDeny);
  startAgent();
  // An agent that says nothing: the default after the time-out.
  EXPECT_EQ(m.noticeReply(notice), kReplyDeny);
  reply = kReplyAllowAndStop;
  EXPECT_EQ(m.noticeReply(notice), kReplyAllowAndStop);
  // Three notices but two prompts: the one that came before the agent was there took its answer at
  // once and is not kept for an agent that connects later.
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].kind, kPromptBlocker);
  EXPECT_EQ(shown()[1].type, qnwatch::kNoticeRename);
  EXPECT_EQ(shown()[1].program, "mv");
  EXPECT_EQ(shown()[1].file, "/srv/a.exe");
  EXPECT_EQ(shown()[1].defaultAnswer, kReplyDeny);

  server.result = RC_VIRUS_FOUND;
  // Dialog mode makes the monitor tell the user about the refusal. The same file asked about in a
  // plain mode below is refused and logged as well, but no prompt follows.
  Frame run = request(QNRX_MODE_TEST_DLG, "/srv/bad", kExecWin32);
  run.program = "/bin/sh (pid 7)";
  EXPECT_EQ(m.decide(run, -1), 1u);
  ASSERT_TRUE(qn::test::pollUntil([&] { return shown().size() == 3; }, 20s, 10ms));
  EXPECT_EQ(shown()[2].kind, kPromptFinding);
  EXPECT_EQ(shown()[2].type, kFindingRefused);
  EXPECT_EQ(shown()[2].program, "/bin/sh (pid 7)");
  // A plain question tells nobody.
  EXPECT_EQ(m.decide(request(QNRX_MODE_TEST_EXEC, "/srv/bad", kExecWin32), -1), 1u);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "/srv/bad infected by EICAR, run by /bin/sh (pid 7): access refused",
                       "/srv/bad infected by EICAR, run by an unknown program: access refused"}));
  EXPECT_EQ(prompts.size(), 3u);
}

TEST_F(DeskMonitorTest, AFindingIsToldToTheUserWhoseProcessDidItElseTheFilesOwner) {
  ResidentMonitor m(server, watch, deskSettings(300));
  ASSERT_EQ(m.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u);
  server.result = RC_VIRUS_FOUND;
  startAgent();
  const std::string mine = dir.file("mine.exe");
  std::ofstream(mine) << "x";
  const int fd = ::open(mine.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // `other` is an id for which no agent is connected, so what is meant for that user must not turn
  // up here.
  const u32 me = ::geteuid(), other = me + 1000;
  struct Case {
    const char* what;
    u32 user;
    int fd;
    bool told;
  } cases[] = {
      {"the daemon names this user", me, -1, true},
      {"the daemon names another user: the file's owner does not count", other, fd, false},
      {"the process is not known: the file's owner", kNoUser, fd, true},
      {"neither is known: nobody", kNoUser, -1, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    const size_t before = shown().size();
    // Numbered, so that the marker of an earlier round cannot end this round's wait too soon.
    const std::string marker = "/srv/marker" + std::to_string(++round);
    Frame f = request(QNRX_MODE_TEST_DLG, mine);
    f.user = c.user;
    EXPECT_EQ(m.decide(f, c.fd), 1u) << c.what;
    // A finding told to this user afterwards: what was shown before it came in order.
    EXPECT_EQ(m.decide(request(QNRX_MODE_TEST_DLG, marker), -1), 1u);
    ASSERT_TRUE(qn::test::pollUntil(
        [&] { return !shown().empty() && shown().back().file == marker; }, 20s, 10ms))
        << c.what;
    // Prompts arrive in order, so once the marker is there, the finding would be there before it:
    // two new prompts when it was told to this user, one (the marker) when not. This proves the
    // absence without waiting for a time-out.
    EXPECT_EQ(shown().size() - before, c.told ? 2u : 1u) << c.what;
  }
  ::close(fd);
}

// A desk whose user answers every question as the test says; the monitor's routing is tested
// with the real desk above.
struct AnsweringDesk : Desk {
  std::mutex mu;
  u32 answer = kChoiceNone;
  std::vector<Prompt> told;
  // Answers at once, whoever the question is for, so the outcome depends on the monitor's check of
  // that user's rights and not on the routing.
  u32 ask(const Prompt&) override { return answer; }
  void tell(const Prompt& p) override {
    std::lock_guard<std::mutex> lock(mu);
    told.push_back(p);
  }
};

TEST_F(MonitorTest, AUsersAnswerRemovesOnlyFilesThatUserCouldRemoveHimself) {
  // Folders of each kind with a file of root's and one of nobody's; root answers for any file.
  constexpr u32 kNobody = 65534, kDaemon = 1;
  const bool root = ::geteuid() == 0;
  const u32 me = ::geteuid();
  plat_test::TempDir dir;
  // Other users must be able to enter the test's folder, or the rights of the folders inside it
  // would not decide the outcome.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  auto folder = [&](const char* name, u32 owner, mode_t mode) {
    const std::string path = dir.file(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    if (root) EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    // The mode is set separately because mkdir's mode is cut by the umask, which could take the
    // write bits from 0777, and after chown, which needs root and is skipped without it.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  folder("nobodys", kNobody, 0755);
  folder("sticky", 0, 01777);
  folder("open", 0, 0777);
  folder("closed", 0, 0755);
  struct Case {
    const char* file;
    u32 owner, user;
    bool removed;
    int runs;  // 1 only as root, -1 only without root, 0 always
  } cases[] = {
      {"nobodys/own", kNobody, kNobody, true, 1},
      {"nobodys/own", kNobody, kDaemon, false, 1},
      {"nobodys/own", kNobody, 0, true, 1},
      {"sticky/roots", 0, kNobody, false, 1},
      {"sticky/own", kNobody, kNobody, true, 1},
      {"open/roots", 0, kNobody, true, 1},
      // His own file in a folder he may not change stays: the file's owner alone is not enough.
      {"closed/own", kNobody, kNobody, false, 1},
      {"open/mine", me, me, true, 0},
      // A monitor that cannot take another user's identity judges no one but its own user.
      {"open/mine", me, me + 1000, false, -1},
  };
  // Declared before the monitor, like the journal's lock and lines below, so that the monitor is
  // destroyed before what it writes to.
  AnsweringDesk desk;
  MonitorSettings s = settings();
  s.desk = &desk;
  s.quarantine = "/var/q";
  std::mutex mu;
  std::vector<std::string> lines;
  s.journal = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  };
  ResidentMonitor m(server, watch, s);
  char actions[49];
  // The same six numbers as in the task's VirusAction property: kind "ask the user" third, flags
  // fourth. With these flags both answers tried below can lead to an action.
  std::snprintf(actions, sizeof actions, "%08X%08X%08X%08X%08X%08X", 0u, 0u, FA_KIND_QUERY,
                FA_OFFER_MOVE | FA_VIRUS_MACRO_ONLY, 0u, 0u);
  server.properties["VirusAction"] = actions;
  ASSERT_EQ(m.taskRun(kSession, false, kTask, "Resident", "STANDARD"), 0u);
  server.result = RC_VIRUS_FOUND;
  for (u32 answer : {kChoiceDelete, kChoiceMove}) {
    desk.answer = answer;
    for (const auto& c : cases) {
      // As root the cases marked -1 are skipped, without root those marked 1; a case marked 0 runs
      // both ways.
      if (c.runs == (root ? -1 : 1)) continue;
      const std::string name = dir.file(c.file);
      SCOPED_TRACE(name + " answered " + std::to_string(answer) + " by " + std::to_string(c.user));
      // Made anew for each case with the owner it needs, and removed at the end of the round,
      // since FakeServer only notes the action down.
      std::ofstream(name) << "x";
      if (root) ASSERT_EQ(::chown(name.c_str(), c.owner, c.owner), 0);
      server.actions.clear();
      size_t before;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The journal keeps growing over the rounds, so the wait below is for two more lines, the
        // finding and its outcome, and not for a fixed number.
        before = lines.size();
      }
      Frame f = request(QNRX_MODE_TEST_DLG, name);
      f.flags |= kFrameAfterWrite;
      f.user = c.user;
      EXPECT_EQ(m.decide(f, -1), 0u);
      ASSERT_TRUE(qn::test::pollUntil(
          [&] {
            std::lock_guard<std::mutex> lock(mu);
            return lines.size() == before + 2;
          },
          20s, 10ms));
      EXPECT_EQ(server.actions.size(), c.removed ? 1u : 0u);
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(lines.back().find("may not remove it") != std::string::npos, !c.removed)
          << lines.back();
      std::lock_guard<std::mutex> told(desk.mu);
      ASSERT_FALSE(desk.told.empty());
      // Relies on the choices and the finding types being numbered in step: answer 1 gives
      // kFindingDeleted itself and answer 2 the type after it. A refused removal is told as a
      // failure.
      EXPECT_EQ(desk.told.back().type, c.removed ? kFindingDeleted + answer - 1 : kFindingFailed);
      ::unlink(name.c_str());
    }
  }
  m.shutdown();
}

// An agent run by another user in a child process, driven through pipes: 'F' sends answers to the
// first 64 sequences (none of them put to it) and waits for the monitor to take them, 'W' waits for
// a prompt and answers it. Each command is acknowledged with one byte, 'X' when it went wrong.
class ForeignAgent {
 public:
  ForeignAgent(u32 uid, u32 answer) {
    int cmd[2], ack[2];
    // If a pipe cannot be made, pid_ stays -1 and the destructor has nothing to end or wait for.
    if (::pipe2(cmd, O_CLOEXEC) || ::pipe2(ack, O_CLOEXEC)) return;
    // Each side closes the pipe ends it does not use. Otherwise neither would see the end of the
    // pipe when the other is gone: the child would wait for commands for good, and command() would
    // wait out its full minute.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(cmd[1]);
      ::close(ack[0]);
      run(uid, answer, cmd[0], ack[1]);
    }
    ::close(cmd[0]);
    ::close(ack[1]);
    cmd_ = cmd[1];
    ack_ = ack[0];
  }
  ~ForeignAgent() {
    if (pid_ <= 0) return;
    // 'Q' gets no acknowledgement. The child exits, its end of the pipe closes, and the read of 0
    // bytes ends the wait; waitpid then collects the child.
    command('Q');
    ::close(cmd_);
    ::close(ack_);
    ::waitpid(pid_, nullptr, 0);
  }
  // The child's acknowledgement, or 0 when none came within a minute.
  char command(char c) {
    // A zero command writes nothing and just waits for the next byte, which is how the child's
    // greeting 'H' is received.
    if (c && ::write(cmd_, &c, 1) != 1) return 0;
    pollfd p{ack_, POLLIN, 0};
    char got = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(ack_, &got, 1) == 1 ? got : 0;
  }

 private:
  [[noreturn]] static void run(u32 uid, u32 answer, int cmd, int ack) {
    auto say = [&](char c) { (void)!::write(ack, &c, 1); };
    // The groups have to go before the user id, because once that is given up the process may no
    // longer change them. Setting the real, effective and saved ids together leaves no way back to
    // root.
    if (::setgroups(0, nullptr) || ::setresgid(uid, uid, uid) || ::setresuid(uid, uid, uid)) {
      say('X');
      ::_exit(1);
    }
    plat::PacketSocket s;
    auto send = [&](u32 code, u32 sequence, std::optional<u32> value) {
      Frame f;
      f.code = code;
      f.sequence = sequence;
      // Without a value the block stays empty, as for the hello; an answer carries its value as
      // four little-endian bytes.
      if (value) {
        f.block.resize(4);
        plat::storeLe32(f.block.data(), *value);
      }
      return s.send(encodeFrame(f), -1, 20000) == 0;
    };
    // Replies to what it sent; a prompt in between is one this user must not see.
    auto replies = [&](u32 code, int count) {
      std::vector<u8> bytes;
      // The count falls by one for each frame of the wanted code and other frames are passed over.
      // Should the socket fail or fall silent first, the count is not down to zero and the result
      // is false.
      while (count > 0 && s.receive(bytes, kMaxFrameSize, 60000, nullptr) == 0) {
        auto f = parseFrame(bytes);
        if (!f || f->code == kDeskPrompt) return false;
        count -= f->code == code;
      }
      return count == 0;
    };
    // Connects after the change of identity, so the desk sees the process as the other user's. The
    // greeting 'H' follows the desk's reply to the hello.
    if (plat::PacketSocket::connect(kDeskSocket, s) || !send(kDeskHello, 0, {}) ||
        !replies(kDeskHello, 1)) {
      say('X');
      ::_exit(1);
    }
    say('H');
    for (char c; ::read(cmd, &c, 1) == 1 && c != 'Q';) {
      if (c == 'F') {
        // Cleared by a failed send, but the loop still sends the remaining answers, as the send
        // stands before the && in the expression.
        bool sent = true;
        for (u32 sequence = 1; sequence <= 64; ++sequence)
          sent = send(kDeskAnswer, sequence, answer) && sent;
        // Waits for the desk's reply to each of the 64 answers. When command('F') returns, they
        // have been dealt with, and a question still open has really withstood them.
        say(sent && replies(kDeskAnswer, 64) ? 'F' : 'X');
      } else if (c == 'W') {
        std::vector<u8> bytes;
        bool answered = false;
        // Passes over other frames until a prompt comes, then answers under the sequence that
        // prompt carries.
        while (!answered && s.receive(bytes, kMaxFrameSize, 60000, nullptr) == 0) {
          auto f = parseFrame(bytes);
          if (f && f->code == kDeskPrompt) answered = send(kDeskAnswer, f->sequence, answer);
        }
        say(answered ? 'P' : 'X');
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int cmd_ = -1, ack_ = -1;
};

TEST_F(DeskMonitorTest, PromptsReachOnlyTheAgentsOfTheirUser) {
  startAgent();
  Prompt q;
  q.kind = kPromptBlocker;
  q.type = qnwatch::kNoticeDelete;
  // Ten minutes is far beyond the minute settled() allows, so a question that ran to its time-out
  // instead of being answered at once fails the test.
  q.timeoutMs = 10 * 60 * 1000;
  // Differs from both answers given below, kReplyDeny by this user and kReplyAllow by the other,
  // so the result shows where it came from.
  q.defaultAnswer = kReplyAllowAndStop;
  q.file = "/home/someone/a.exe";
  // A question still waiting after a minute is let go (the desk stops), so a failure ends.
  auto settled = [&](std::future<u32>& answer) {
    if (answer.wait_for(60s) == std::future_status::ready) return true;
    // A future from std::async waits in its destructor for its call to end. Without the stop, a
    // question that hangs would hang the whole test with it.
    desk.stop();
    return false;
  };
  // A user with no agent, or none known: the default at once, not after the time-out.
  for (u32 user : {::geteuid() + 1000, kNoUser}) {
    q.user = user;
    auto answer = std::async(std::launch::async, [&] { return desk.ask(q); });
    ASSERT_TRUE(settled(answer)) << user;
    EXPECT_EQ(answer.get(), kReplyAllowAndStop) << user;
  }
  EXPECT_TRUE(shown().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root: an agent of another user";
  constexpr u32 kNobody = 65534;
  // Another user must reach the socket: this test's folder and socket let anyone in.
  agent.stop();
  desk.stop();
  // The search bit lets other users reach the socket through the folder without being able to list
  // it; the mode 0666 given to the desk then lets them connect.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(desk.start(kDeskSocket, 0666), 0u);
  startAgent();
  ForeignAgent nobody(kNobody, kReplyAllow);
  ASSERT_EQ(nobody.command(0), 'H');
  ASSERT_TRUE(qn::test::pollUntil([&] { return desk.agents() == 2; }, 20s, 10ms));

  // This user's question: the other agent is not shown it and its answers do not count.
  q.user = ::geteuid();
  auto mine = std::async(std::launch::async, [&] { return desk.ask(q); });
  // The question must be open before the other agent sends its answers, or they would prove
  // nothing.
  ASSERT_TRUE(qn::test::pollUntil([&] { return shown().size() == 1; }, 20s, 10ms));
  EXPECT_EQ(nobody.command('F'), 'F');
  // The 64 answers have been taken by now, so one that counted would have ended the question with
  // kReplyAllow.
  EXPECT_EQ(mine.wait_for(0s), std::future_status::timeout);
  // `reply` is not set in this test, so the agent's callback has only noted the question down, and
  // the answer is given here under the noted number.
  agent.answer(sequences.at(0), kReplyDeny);
  ASSERT_TRUE(settled(mine));
  EXPECT_EQ(mine.get(), kReplyDeny);

  // The other user's question goes to that user's agent alone, whose answer counts.
  q.user = kNobody;
  q.file = "/home/nobody/b.exe";
  auto theirs = std::async(std::launch::async, [&] { return desk.ask(q); });
  EXPECT_EQ(nobody.command('W'), 'P');
  ASSERT_TRUE(settled(theirs));
  EXPECT_EQ(theirs.get(), kReplyAllow);
  // Nor is the other user's notice shown here: the next one this agent sees is its own.
  Prompt told;
  told.kind = kPromptFinding;
  told.type = kFindingRefused;
  told.file = "/home/nobody/c.exe";
  told.user = kNobody;
  desk.tell(told);
  told.file = "/srv/mine.exe";
  told.user = ::geteuid();
  desk.tell(told);
  ASSERT_TRUE(qn::test::pollUntil([&] { return shown().size() == 2; }, 20s, 10ms));
  // The other user's notice was sent first, so had it been shown here, it would stand at index 1
  // in place of this one. Index 0 is this user's own question from above.
  EXPECT_EQ(shown()[1].file, "/srv/mine.exe");
}

}  // namespace
}  // namespace qnrx32
