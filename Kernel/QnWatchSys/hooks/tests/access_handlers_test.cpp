// The handlers driven through the injector, the reader and the workers, as the daemon drives them
// with the kernel's events.
#include "Kernel/QnWatchSys/hooks/access_handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <utility>

#include "Kernel/QnWatchSys/core/tests/fakes.h"
#include "Kernel/QnWatchSys/hooks/event_pump.h"
#include "Kernel/QnWatchSys/hooks/injector.h"
#include "core/tests/poll_until.h"
#include "platform/win/clock.h"
#include "platform/win/tests/test_support.h"

namespace qnwatch {
namespace {

using plat::kAccessCloseWrite;
using plat::kAccessExecPerm;
using plat::kAccessModify;
using plat::kAccessOnDir;
using plat::kAccessOpenPerm;

constexpr int kDeadlineMs = 20000;
constexpr pid_t kOtherPid = 1;  // any process but this one
const std::string kOle("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const std::string kOldOle("\x0E\x11\xFC\x0D\xD0\xCF\x11\xE0", 8);

// A broker that refuses files holding "EVIL" (boot sectors: whose byte 300 is 0xEE); it can be
// made to hang until released.
struct ThreadSafeBroker {
  BrokerCalls calls() {
    return {[this](const qnrx::Question& q, u8* answer) -> u32 {
              std::unique_lock<std::mutex> lock(mu);
              ++asking;
              cv.wait(lock, [&] { return !hang; });
              questions.push_back(q);
              bool evil = q.boot ? q.sector[300] == 0xEE
                                 : qnrx_test_content(q.fileFd).find("EVIL") != std::string::npos;
              answer[0] = evil ? 1 : 0;
              if (!evil && answerClean) answer[qnrx::kAnswerClean] = 1;
              // As the device does: the hook hears the answer before ask returns (here outside
              // the lock, so a test's source may look at the questions).
              lock.unlock();
              if (q.onAnswer) q.onAnswer(answer);
              return 1;
            },
            [](u8*, const std::string&, u32) -> u32 { return 0; }};
  }
  static std::string qnrx_test_content(int fd) {
    std::string out(4096, '\0');
    ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return questions.size();
  }
  // Questions asked so far, answered or not.
  u64 waiting() {
    std::lock_guard<std::mutex> lock(mu);
    return asking;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      hang = false;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool hang = false;
  bool answerClean = false;  // clean verdicts say the file was checked
  u64 asking = 0;
  std::vector<qnrx::Question> questions;
};

// An injector that lets a test change a file just as an ignore mark is set: onIgnore runs at each
// mark until it says it acted.
struct RacingSource : InjectorSource {
  void ignoreUntilModified(int eventFd, u64 mask) override {
    if (onIgnore && onIgnore()) onIgnore = nullptr;
    InjectorSource::ignoreUntilModified(eventFd, mask);
  }
  std::function<bool()> onIgnore;
};

struct Switches {
  bool boot = false, ole = false, programs = false, changed = false, scanAll = false;
  bool silent = true;
  std::string scanned = "DOC";
  std::string exceptions;
};

class AccessTest : public ::testing::Test {
 protected:
  // A verdict never takes this long here, however loaded the machine.
  explicit AccessTest(u32 boundMs = kDeadlineMs)
      : pump(handlers, injector, PumpSettings{2, boundMs, 64}) {}
  void SetUp() override {
    handlers.setDrives({plat::Drive{'D', plat::kDriveFixed, dir.path(), "", "ext4"}});
    // The files written here count as long left alone, unless a test puts the clock back.
    handlers.setStampClock([this](i64& sec, i64& nsec) {
      plat::fileStampNow(sec, nsec);
      sec += stampAheadSec;
    });
    pump.start();
  }
  void TearDown() override {
    broker.release();
    pump.stop();
  }
  void configure(const Switches& s, bool start = true) {
    std::vector<u8> b(qnrx::kStandardConfigSize);
    plat::storeLe32(&b[qnrx::kCfgScanBootSector], s.boot);
    plat::storeLe32(&b[qnrx::kCfgScanOleDocuments], s.ole);
    plat::storeLe32(&b[qnrx::kCfgScanPrograms], s.programs);
    plat::storeLe32(&b[qnrx::kCfgExecutableKinds], 7);
    plat::storeLe32(&b[qnrx::kCfgScanCreatedChanged], s.changed);
    plat::storeLe32(&b[qnrx::kCfgScanAll], s.scanAll);
    plat::storeLe32(&b[qnrx::kCfgSilentMode], s.silent);
    std::memcpy(&b[qnrx::kCfgScannedExtensions], s.scanned.data(), s.scanned.size());
    std::memcpy(&b[qnrx::kCfgExceptions], s.exceptions.data(), s.exceptions.size());
    qnrx::Frame in;
    in.code = IOCTL_QNWATCH_SET_CONFIG;
    in.block = b;
    ASSERT_EQ(core.control(in, {1, 0, 0}, -1).status, 0u);
    if (!start) return;
    in.code = IOCTL_QNWATCH_START;
    in.block.assign(kStartBlockSize, 0);
    ASSERT_EQ(core.control(in, {1, 0, 0}, -1).status, 0u);
  }
  std::string write(const std::string& name, const std::string& content) {
    plat_test::writeText(dir.file(name), content);
    return dir.file(name);
  }
  // Hands one event and waits for it to be handled; for a held kind the answer (1 allow, 0 refuse).
  int event(u64 mask, const std::string& path, pid_t pid = kOtherPid) {
    const u64 before = pump.handled();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    lastTicket = injector.inject(mask, fd, pid);
    int answer = 1;
    if (mask & plat::kAccessPermissionKinds) answer = injector.waitAnswer(lastTicket, kDeadlineMs);
    EXPECT_TRUE(pump.waitHandled(before + 1, kDeadlineMs));
    return answer;
  }

  // The daemon's own check, on any file system: clean unless the file says "EVIL".
  void checkHereByContent() {
    handlers.setReadsLocally([](int) { return true; });
    handlers.setLocalCheck(
        [](const LocalProfile&, int fd, const struct stat&, const std::string&, bool, bool*) {
          return ThreadSafeBroker::qnrx_test_content(fd).find("EVIL") == std::string::npos;
        });
  }

  void setProfile(bool mayDecide) {
    LocalProfile p;
    p.mayDecide = mayDecide;
    p.definitionsPath = "/q.qdf";
    qnrx::Frame in;
    in.code = IOCTL_QNWATCH_SET_PROFILE;
    in.block = encodeLocalProfile(p);
    ASSERT_EQ(core.control(in, {1, 0, 0}, -1).status, 0u);
  }

  plat_test::TempDir dir;
  qnwatch_test::FakeLayer layer;
  ThreadSafeBroker broker;
  WatchCore core{layer, {}};
  std::atomic<u64> now{1000000};
  std::atomic<i64> stampAheadSec{kStampGrainSec + 1};
  AccessHandlers handlers{core, broker.calls(), nullptr, [this] { return now.load(); }};
  RacingSource injector;
  EventPump pump;
  int lastTicket = -1;
};

TEST_F(AccessTest, OpensOfDocumentsAreAskedAboutBeforeTheyReturn) {
  const std::string filler(200, 'x');
  struct Case {
    const char* name;
    std::string content;
    bool oleOn;
    int answer;
    bool asked;
    bool ignored;  // keeps no further events until modified
  } cases[] = {
      {"evil.doc", kOle + filler + "EVIL", true, 0, true, false},
      {"old.doc", kOldOle + filler + "EVIL", true, 0, true, false},
      {"clean.doc", kOle + filler, true, 1, true, true},
      {"text.doc", "plain text " + filler + "EVIL", true, 1, false, true},
      {"eight.doc", kOle, true, 1, false, true},
      {"off.doc", kOle + filler + "EVIL", false, 1, false, false},
      {"skip.doc", kOle + filler + "EVIL", true, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switches s;
    s.ole = c.oleOn;
    s.exceptions = "*\\SKIP.DOC";
    configure(s);
    const size_t before = broker.count();
    EXPECT_EQ(event(kAccessOpenPerm, write(c.name, c.content)), c.answer);
    EXPECT_EQ(broker.count() - before, c.asked ? 1u : 0u);
    EXPECT_EQ(injector.ignored(lastTicket), c.ignored);
  }
  EXPECT_EQ(broker.questions[0].mode, qnrx::QNRX_MODE_TEST_FILE);
  EXPECT_EQ(broker.questions[0].name, dir.file("evil.doc"));
  // Asked while the open waits: the opener's user goes along.
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t opener = ::fork();
  if (opener == 0) {
    ::close(hold[1]);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  Switches s;
  s.ole = true;
  configure(s);
  const size_t before = broker.count();
  EXPECT_EQ(event(kAccessOpenPerm, write("its.doc", kOle + filler + "EVIL"), opener), 0);
  ::close(hold[1]);
  ::waitpid(opener, nullptr, 0);
  ASSERT_EQ(broker.count(), before + 1);
  EXPECT_EQ(broker.questions.back().user, ::geteuid());
}

TEST_F(AccessTest, DocumentsCheckedHereUnderTheProfileAreNotAskedAboutAndAreCounted) {
  // The daemon's check: clean unless the file says "EVIL"; the names it was given.
  std::mutex mu;
  std::vector<std::string> checked;
  handlers.setLocalCheck(
      [&](const LocalProfile&, int fd, const struct stat&, const std::string& name, bool, bool*) {
        std::lock_guard<std::mutex> lock(mu);
        checked.push_back(name);
        return ThreadSafeBroker::qnrx_test_content(fd).find("EVIL") == std::string::npos;
      });
  auto takeCounts = [&] {
    qnrx::Frame in;
    in.code = IOCTL_QNWATCH_TAKE_COUNTS;
    return parseLocalCounts(core.control(in, {1, 0, 0}, -1).block).value_or(LocalCounts{});
  };
  const std::string filler(200, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::function<void()> arrange;
    int answer;
    bool checkedHere, asked;
  } cases[] = {
      {"clean.doc", kOle + filler, [&] { setProfile(true); }, 1, true, false},
      {"evil.doc", kOle + filler + "EVIL", [&] { setProfile(true); }, 0, true, true},
      {"skip.doc", kOle + filler + "EVIL", [&] { setProfile(true); }, 1, false, false},
      {"ask.doc", kOle + filler, [&] { setProfile(false); }, 1, false, true},
      {"none.doc", kOle + filler, [] {}, 1, false, true},  // the new configuration dropped it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switches s;
    s.ole = true;
    s.exceptions = "*\\SKIP.DOC";
    configure(s);
    c.arrange();
    const size_t asked = broker.count();
    {
      std::lock_guard<std::mutex> lock(mu);
      checked.clear();
    }
    EXPECT_EQ(event(kAccessOpenPerm, write(c.name, c.content)), c.answer);
    EXPECT_EQ(broker.count() - asked, c.asked ? 1u : 0u);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(checked, c.checkedHere ? std::vector<std::string>{dir.file(c.name)}
                                     : std::vector<std::string>{});
  }
  // Only the document found clean here counts as the task's scan.
  const LocalCounts counts = takeCounts();
  EXPECT_EQ(counts.objects, 1u);
  EXPECT_EQ(counts.bytes, kOle.size() + filler.size());
}

TEST_F(AccessTest, TheReaderChecksSmallLocalDocumentsItselfAndHandsTheRestToAWorker) {
  // The daemon's check: clean unless the file says "EVIL", or busy on the reader when told; each
  // call's mayWait (false: on the reader).
  std::mutex mu;
  std::vector<bool> calls;
  std::atomic<bool> local{true}, busyOnReader{false};
  handlers.setReadsLocally([&](int) { return local.load(); });
  handlers.setLocalCheck([&](const LocalProfile&, int fd, const struct stat&, const std::string&,
                             bool mayWait, bool* busy) {
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(mayWait);
    }
    if (!mayWait && busyOnReader) {
      *busy = true;
      return false;
    }
    return ThreadSafeBroker::qnrx_test_content(fd).find("EVIL") == std::string::npos;
  });
  const std::string filler(200, 'x');
  struct Case {
    const char* name;
    std::string content;
    bool local, busy;
    std::vector<bool> calls;
    int answer;
    bool asked;
  } cases[] = {
      {"clean.doc", kOle + filler, true, false, {false}, 1, false},
      {"evil.doc", kOle + filler + "EVIL", true, false, {false}, 0, true},  // not checked twice
      {"busy.doc", kOle + filler, true, true, {false, true}, 1, false},
      {"remote.doc", kOle + filler, false, false, {true}, 1, false},
      {"big.doc", kOle + std::string(kReaderDocumentLimit, 'x'), true, false, {true}, 1, false},
  };
  Switches s;
  s.ole = true;
  configure(s);
  setProfile(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local = c.local;
    busyOnReader = c.busy;
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.clear();
    }
    const size_t asked = broker.count();
    EXPECT_EQ(event(kAccessOpenPerm, write(c.name, c.content)), c.answer);
    EXPECT_EQ(broker.count() - asked, c.asked ? 1u : 0u);
    EXPECT_EQ(injector.ignored(lastTicket), c.answer == 1);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(AccessTest, ACleanDocumentIsAnsweredWhileEveryWorkerWaitsForTheMonitor) {
  checkHereByContent();
  Switches s;
  s.ole = true;
  configure(s);
  setProfile(true);
  const std::string filler(200, 'x');
  {
    std::lock_guard<std::mutex> lock(broker.mu);
    broker.hang = true;
  }
  // Both workers hold a question the monitor does not answer; the third thread is the reader.
  std::vector<int> held;
  for (const char* name : {"evil1.doc", "evil2.doc"}) {
    const int fd = ::open(write(name, kOle + filler + "EVIL").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    held.push_back(injector.inject(kAccessOpenPerm, fd, kOtherPid));
    const u64 want = held.size();
    ASSERT_TRUE(
        qn::test::pollUntil([&] { return broker.waiting() >= want; }, qn::test::kWaitDeadline));
  }
  const int fd = ::open(write("clean.doc", kOle + filler).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int clean = injector.inject(kAccessOpenPerm, fd, kOtherPid);
  EXPECT_EQ(injector.waitAnswer(clean, kDeadlineMs / 2), 1);  // well before the bound lets it go
  EXPECT_EQ(broker.waiting(), 2u);
  broker.release();
  for (int ticket : held) EXPECT_EQ(injector.waitAnswer(ticket, kDeadlineMs), 0);
}

TEST_F(AccessTest, OpensTakenInOneReadAreEachAnsweredAsTheirOwn) {
  Switches s;
  s.ole = true;
  configure(s);
  const std::string filler(200, 'x');
  struct Case {
    const char* name;
    std::string content;
    int answer;
    bool ignored;
  } cases[] = {
      {"a.txt", "plain text " + filler, 1, true},
      {"evil.doc", kOle + filler + "EVIL", 0, false},
      {"tiny", "ab", 1, true},
      {"clean.doc", kOle + filler, 1, true},
      {"b.txt", "more plain text " + filler, 1, true},
      {"evil2.doc", kOldOle + filler + "EVIL", 0, false},
  };
  std::vector<plat::AccessEvent> events;
  for (const auto& c : cases) {
    const int fd = ::open(write(c.name, c.content).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    events.push_back({kAccessOpenPerm, fd, kOtherPid});
  }
  const u64 before = pump.handled();
  injector.injectAll(events);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(injector.waitAnswer(events[i].fd, kDeadlineMs), cases[i].answer);
  }
  ASSERT_TRUE(pump.waitHandled(before + std::size(cases), kDeadlineMs));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(injector.ignored(events[i].fd), cases[i].ignored) << cases[i].name;
  EXPECT_EQ(broker.count(), 3u);  // the documents alone
}

TEST_F(AccessTest, DocumentVerdictIsRememberedByIdentityNotName) {
  Switches s;
  s.ole = true;
  configure(s);
  const std::string evil = kOle + std::string(100, 'x') + "EVIL";
  const std::string path = write("a.doc", evil);
  EXPECT_EQ(event(kAccessOpenPerm, path), 0);
  now += 60000;
  EXPECT_EQ(event(kAccessOpenPerm, path), 0);  // still refused, not asked again
  EXPECT_EQ(broker.count(), 1u);

  // A clean file put in its place is another file: asked at once, and let through.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  write("a.doc", kOle + std::string(100, 'y'));
  EXPECT_EQ(event(kAccessOpenPerm, path), 1);
  EXPECT_EQ(broker.count(), 2u);
  // An allowed one is taken as it is for half a second, then asked again.
  EXPECT_EQ(event(kAccessOpenPerm, path), 1);
  EXPECT_EQ(broker.count(), 2u);
  now += kDocumentVerdictReuseMs;
  EXPECT_EQ(event(kAccessOpenPerm, path), 1);
  EXPECT_EQ(broker.count(), 3u);
}

TEST_F(AccessTest, ADocumentNeverCarriesAnIgnoreMarkWhileItsOpenWaits) {
  // While a mark is on, another process's open of the file is not reported at all.
  Switches s;
  s.ole = true;
  configure(s);
  std::atomic<int> marked{0};
  injector.onIgnore = [&] {
    ++marked;
    return false;
  };
  EXPECT_EQ(event(kAccessOpenPerm, write("evil.doc", kOle + std::string(200, 'x') + "EVIL")), 0);
  EXPECT_EQ(marked, 0);
  EXPECT_EQ(event(kAccessOpenPerm, write("plain.txt", "plain text, long enough")), 1);
  EXPECT_EQ(marked, 1);
  injector.onIgnore = nullptr;
}

TEST_F(AccessTest, AFileChangedBeforeItsIgnoreMarkKeepsNoMark) {
  Switches s;
  s.ole = true;
  configure(s);
  // No document when its open came (by its first bytes; by its size), an infected one by the time
  // its mark is set: that open was answered by what it found, but the mark is taken back, so the
  // next open is asked about.
  const std::pair<const char*, const char*> turned[] = {{"turned.doc", "plain text, for now"},
                                                        {"grown.doc", "tiny"}};
  for (const auto& [name, before] : turned) {
    SCOPED_TRACE(name);
    const std::string path = write(name, before);
    injector.onIgnore = [&] {
      plat_test::writeText(path, kOle + "EVIL");
      return true;
    };
    const size_t asked = broker.count();
    EXPECT_EQ(event(kAccessOpenPerm, path), 1);
    EXPECT_FALSE(injector.ignored(lastTicket));
    EXPECT_EQ(broker.count(), asked);
    EXPECT_EQ(event(kAccessOpenPerm, path), 0);
    EXPECT_EQ(broker.count(), asked + 1);
  }

  // A clean document written again between its verdict and its mark.
  const std::string doc = write("changed.doc", kOle + "clean");
  injector.onIgnore = [&] {
    if (broker.count() < 3) return false;
    plat_test::writeText(doc, kOle + "cleaner");
    return true;
  };
  EXPECT_EQ(event(kAccessOpenPerm, doc), 1);
  EXPECT_FALSE(injector.ignored(lastTicket));
  EXPECT_EQ(broker.count(), 3u);

  // Out of the page cache a document is still looked at (by a worker, which may wait).
  const std::string cold = write("cold.doc", kOle + "EVIL");
  const int fd = ::open(cold.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  EXPECT_EQ(event(kAccessOpenPerm, cold), 0);
}

// Until the file systems' clock has moved far enough past the file's last change that another
// change would stamp it differently.
bool stampPassed(const std::string& path) {
  return qn::test::pollUntil(
      [&] {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        i64 sec, nsec;
        plat::fileStampNow(sec, nsec);
        const i64 after = st.st_ctim.tv_sec + kStampGrainSec;
        return sec > after || (sec == after && nsec > st.st_ctim.tv_nsec);
      },
      qn::test::kWaitDeadline);
}

TEST_F(AccessTest, DocumentsFoundCleanOpenByTheirIdentityUntilTheyChange) {
  Switches s;
  s.ole = s.changed = s.scanAll = true;
  configure(s);
  {
    std::lock_guard<std::mutex> lock(broker.mu);
    broker.answerClean = true;
  }
  const std::string doc = write("c.doc", kOle + "clean");
  const std::string written = write("w.doc", kOle + "written"),
                    evil = write("e.doc", kOle + "EVIL");
  for (const auto& f : {doc, written, evil}) ASSERT_TRUE(stampPassed(f));
  EXPECT_EQ(event(kAccessOpenPerm, doc), 1);
  now += 60000;  // long past the reuse of the last verdict
  EXPECT_EQ(event(kAccessOpenPerm, doc), 1);
  EXPECT_TRUE(injector.ignored(lastTicket));
  EXPECT_EQ(broker.count(), 1u);

  // The same bytes written again are another content; new definitions or a new configuration
  // forget every verdict.
  write("c.doc", kOle + "clean");
  EXPECT_EQ(event(kAccessOpenPerm, doc), 1);
  EXPECT_EQ(broker.count(), 2u);
  handlers.forgetVerdicts();
  EXPECT_EQ(event(kAccessOpenPerm, doc), 1);
  EXPECT_EQ(broker.count(), 3u);

  // Checked clean after it was written: its next open needs no question; an infected one's does.
  event(kAccessModify | kAccessCloseWrite, written);
  event(kAccessModify | kAccessCloseWrite, evil);
  EXPECT_EQ(broker.count(), 5u);
  EXPECT_EQ(event(kAccessOpenPerm, written), 1);
  EXPECT_EQ(event(kAccessOpenPerm, evil), 0);
  EXPECT_EQ(broker.count(), 6u);

  // Known clean when its open came, infected by the time its mark is set: the mark is taken back.
  injector.onIgnore = [&] {
    plat_test::writeText(written, kOle + "EVIL");
    return true;
  };
  EXPECT_EQ(event(kAccessOpenPerm, written), 1);
  EXPECT_FALSE(injector.ignored(lastTicket));
  EXPECT_EQ(event(kAccessOpenPerm, written), 0);
}

TEST_F(AccessTest, AVerdictOnAFileJustWrittenIsNotKeptPastItsAnswer) {
  // Where a file system stamps coarsely, a write of the same size just after a check keeps the
  // file's key: a clean verdict on a file changed within the grain answers its open only. The
  // clock the handlers read says which: however long this machine stalls, an hour back every file
  // here was written just before its look, and the fixture's clock has them long left alone.
  checkHereByContent();
  Switches s;
  s.ole = s.programs = true;
  configure(s);
  const std::string filler(200, 'x');
  struct Case {
    const char* name;
    u64 kind;
    bool here;  // checked on the reader, not asked about
    std::string path;
  } cases[] = {
      {"asked.doc", kAccessOpenPerm, false, ""},
      {"here.doc", kAccessOpenPerm, true, ""},
      {"program", kAccessExecPerm, false, ""},
  };
  for (auto& c : cases) c.path = write(c.name, kOle + filler);
  for (bool settled : {false, true}) {
    stampAheadSec = settled ? kStampGrainSec + 1 : -3600;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (settled ? ", left alone" : ", just written"));
      setProfile(c.here);
      const size_t asked = broker.count();
      EXPECT_EQ(event(c.kind, c.path), 1);
      EXPECT_EQ(injector.ignored(lastTicket), settled);
      EXPECT_EQ(broker.count() - asked, c.here ? 0u : 1u);
      // Nor is it taken as it is for the next open.
      if (!settled && !c.here) {
        EXPECT_EQ(event(c.kind, c.path), 1);
        EXPECT_EQ(broker.count() - asked, 2u);
      }
    }
  }
}

TEST_F(AccessTest, ProgramStartsAreAskedAbout) {
  Switches s;
  s.programs = true;
  configure(s);
  EXPECT_EQ(event(kAccessExecPerm, write("bad", "EVIL")), 0);
  EXPECT_EQ(event(kAccessExecPerm, write("good", "fine")), 1);
  EXPECT_TRUE(injector.ignored(lastTicket));
  ASSERT_EQ(broker.count(), 2u);
  EXPECT_EQ(broker.questions[0].mode, qnrx::QNRX_MODE_TEST_EXEC);
  EXPECT_EQ(broker.questions[0].value, 7u);

  s.silent = false;
  configure(s);
  EXPECT_EQ(event(kAccessExecPerm, write("bad2", "EVIL")), 0);
  EXPECT_EQ(broker.questions.back().mode, qnrx::QNRX_MODE_TEST_DLG);

  s.programs = false;
  configure(s);
  EXPECT_EQ(event(kAccessExecPerm, write("bad3", "EVIL")), 1);
  EXPECT_EQ(broker.count(), 3u);
}

TEST_F(AccessTest, WrittenFilesAreCheckedOnceAtClose) {
  Switches s;
  s.changed = true;
  configure(s);
  const std::string doc = write("w.doc", "EVIL"), txt = write("w.txt", "EVIL");
  event(kAccessModify, doc);
  event(kAccessCloseWrite, doc);
  ASSERT_EQ(broker.count(), 1u);
  EXPECT_EQ(broker.questions[0].name, doc);
  // After the fact the pid may be another process's by now: no user is named.
  EXPECT_EQ(broker.questions[0].user, qnrx::kNoUser);
  event(kAccessCloseWrite, doc);                  // closed again without a write
  event(kAccessModify | kAccessCloseWrite, txt);  // extension not scanned
  EXPECT_EQ(broker.count(), 1u);

  // Removed before it was closed: nothing left to check.
  int fd = ::open(doc.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::unlink(doc.c_str()), 0);
  u64 before = pump.handled();
  injector.inject(kAccessModify | kAccessCloseWrite, fd, kOtherPid);
  ASSERT_TRUE(pump.waitHandled(before + 1, kDeadlineMs));
  EXPECT_EQ(broker.count(), 1u);

  s.scanAll = true;
  configure(s);
  event(kAccessModify | kAccessCloseWrite, txt);
  EXPECT_EQ(broker.count(), 2u);
}

TEST_F(AccessTest, DisketteRootOpensAskAboutTheBootSectorAtMostOncePerSecond) {
  Switches s;
  s.boot = true;
  configure(s);
  const std::string image = dir.file("floppy.img"), root = dir.file("a");
  std::string sector(512, '\0');
  plat_test::writeText(image, sector);
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("a/sub").c_str(), 0700), 0);
  struct stat st;
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  handlers.setBootDrive(0, {image, static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino)});

  const u64 rootOpen = kAccessOpenPerm | kAccessOnDir;
  EXPECT_EQ(event(rootOpen, root), 1);
  ASSERT_EQ(broker.count(), 1u);
  EXPECT_TRUE(broker.questions[0].boot);
  EXPECT_EQ(broker.questions[0].drive, 0);
  EXPECT_EQ(broker.questions[0].mode, qnrx::QNRX_MODE_TEST_BOOT);
  EXPECT_EQ(event(rootOpen, root), 1);  // within the second: not read
  EXPECT_EQ(event(rootOpen, dir.file("a/sub")), 1);
  now += kBootPacingMs;
  EXPECT_EQ(event(rootOpen, root), 1);  // the same diskette: not asked again
  EXPECT_EQ(broker.count(), 1u);

  // A change past the first half of the sector is another diskette, and this one is refused.
  sector[300] = '\xEE';
  plat_test::writeText(image, sector);
  now += kBootPacingMs;
  EXPECT_EQ(event(rootOpen, root), 0);
  EXPECT_EQ(broker.count(), 2u);

  // A new start forgets what was asked.
  configure(s);
  handlers.forgetBootMemories();
  EXPECT_EQ(event(rootOpen, root), 0);
  EXPECT_EQ(broker.count(), 3u);
}

class ShortBoundTest : public AccessTest {
 protected:
  ShortBoundTest() : AccessTest(300) {}
};

TEST_F(ShortBoundTest, AHangingMonitorNeverHoldsTheReader) {
  Switches s;
  s.ole = true;
  configure(s);
  const std::string evil = write("hang.doc", kOle + std::string(100, 'x') + "EVIL");
  {
    std::lock_guard<std::mutex> lock(broker.mu);
    broker.hang = true;
  }
  // Asked and never answered: let go at the bound. More of them than the pump has threads, so
  // every thread that can ask is caught.
  const u64 before = pump.handled();
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    const u64 asked = broker.waiting();
    held.push_back(
        injector.inject(kAccessOpenPerm, ::open(evil.c_str(), O_RDONLY | O_CLOEXEC), kOtherPid));
    if (i < 2)
      ASSERT_TRUE(
          qn::test::pollUntil([&] { return broker.waiting() > asked; }, qn::test::kWaitDeadline));
  }
  // Meanwhile the daemon's own opens and checking-free kinds pass at once.
  EXPECT_EQ(event(kAccessOpenPerm, evil, ::getpid()), 1);
  EXPECT_EQ(event(kAccessExecPerm, evil), 1);
  for (int ticket : held) EXPECT_EQ(injector.waitAnswer(ticket, kDeadlineMs), 1);
  EXPECT_GE(pump.unanswered(), 4u);
  broker.release();
  EXPECT_TRUE(pump.waitHandled(before + 6, kDeadlineMs));
}

TEST_F(AccessTest, NothingIsAskedWhileCheckingIsOff) {
  Switches s;
  s.ole = s.programs = s.changed = true;
  configure(s, false);
  const std::string evil = write("off.doc", kOle + std::string(100, 'x') + "EVIL");
  EXPECT_EQ(event(kAccessOpenPerm, evil), 1);
  EXPECT_EQ(event(kAccessExecPerm, evil), 1);
  event(kAccessModify | kAccessCloseWrite, evil);
  EXPECT_EQ(broker.count(), 0u);
}

}  // namespace
}  // namespace qnwatch
