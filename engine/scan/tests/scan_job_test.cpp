#include "engine/scan/scan_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/drives.h"
#include "core/tests/scratch_dir.h"
#include "engine/engines/signature_engine.h"
#include "engine/scan/tests/scan_test_env.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/byte_order.h"
#include "platform/win/drive_map.h"
#include "platform/win/module.h"
#include "platform/win/text.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
using scantest::ScanEnv;
using namespace std::chrono_literals;

constexpr u32 kTag = 0x55, kSession = 0x66;
constexpr u32 kStatJob = 72;  // the job's counters in MSG_TASK_STATISTICS

std::string eicarFile() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
         "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// A task as a running job sees it: properties, run-state bits and a fed list.
class TestTask : public qn::tasks::TaskRunView {
 public:
  explicit TestTask(std::vector<std::pair<std::string, std::string>> properties)
      : props_(7, std::move(properties)) {}
  u32 taskHandle() const override { return 7; }
  std::string property(std::string_view key) const override {
    std::lock_guard l(m_);
    return props_.property(key);
  }
  std::string propertyBlock() const override {
    std::lock_guard l(m_);
    return props_.propertyBlock();
  }
  void setProperty(std::string_view key, std::string_view value) override {
    std::lock_guard l(m_);
    props_.set(key, value);
  }
  bool paused() const override { return paused_; }
  bool stopAsked() const override { return stop_; }
  u32 takeFedObject(qn::tasks::FedObject& out) override {
    std::lock_guard l(m_);
    if (fed_.empty()) return 259;
    out = fed_.front();
    fed_.pop_front();
    return 0;
  }
  bool waitFedObject(u32 timeoutMs) override {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !fed_.empty(); });
  }
  void residentRunAccepted(u32) override { accepted = true; }
  void residentRunEnded() override { endedResident = true; }

  void feed(const std::string& name, u32 tag) {
    std::lock_guard l(m_);
    fed_.push_back({name, tag, kSession});
    cv_.notify_all();
  }

  std::atomic<bool> paused_{false}, stop_{false};
  std::atomic<bool> accepted{false}, endedResident{false};

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  PropertyTask props_;
  std::deque<qn::tasks::FedObject> fed_;
};

// Every body the job sends, and waits for the ones a test needs.
struct Collector {
  std::mutex m;
  std::condition_variable cv;
  std::vector<MessageBody> bodies;
  std::function<void(const MessageBody&)> hook;

  void take(const MessageBody& b) {
    {
      std::lock_guard l(m);
      bodies.push_back(b);
    }
    cv.notify_all();
    if (hook) hook(b);
  }
  std::vector<MessageBody> results() {
    std::lock_guard l(m);
    std::vector<MessageBody> out;
    for (const auto& b : bodies)
      if (b.id() == MSG_OBJECT_RESULT) out.push_back(b);
    return out;
  }
  // Results by object name (system areas left out); each name must come once.
  std::map<std::string, MessageBody> byName() {
    std::map<std::string, MessageBody> out;
    for (const auto& b : results()) {
      const std::string name(b.text(kResultObjectName, kResultObjectNameSize));
      if (name.rfind("*BOOT", 0) == 0) continue;
      EXPECT_TRUE(out.emplace(name, b).second) << "reported twice: " << name;
    }
    return out;
  }
  MessageBody finalStatistics() {
    std::lock_guard l(m);
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it)
      if (it->id() == MSG_TASK_STATISTICS) return *it;
    return {};
  }
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::seconds limit = 30s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return std::any_of(bodies.begin(), bodies.end(), pred); });
  }
};

std::string nameOf(const MessageBody& b) {
  return std::string(b.text(kResultObjectName, kResultObjectNameSize));
}

class ScanJobTest : public ScanEnv {
 protected:
  void SetUp() override {
    ScanEnv::SetUp();
    ASSERT_EQ(EnginesStart(signatureEngineSetup(scantest::binDir() + "/Quarn32.qdf")), 0u);
    tree_ = (root_ / "tree").string();
    fs::create_directories(tree_);
  }
  void TearDown() override {
    EnginesStop();
    ScanEnv::TearDown();
  }
  std::string put(const std::string& relative, const std::string& bytes) {
    const fs::path p = fs::path(tree_) / relative;
    fs::create_directories(p.parent_path());
    scantest::writeBytes(p.string(), bytes);
    return p.string();
  }
  std::unique_ptr<ScanJob> makeJob(TestTask& task, Collector& got, ScanJobOptions options = {},
                                   u32 startOptions = 10, const UnpackApi* packs = nullptr,
                                   std::optional<plat::FsIdentity> identity = std::nullopt) {
    qn::tasks::ScanJobSetup setup;
    setup.fsIdentity = std::move(identity);
    setup.packs = packs;
    setup.task = &task;
    setup.session = kSession;
    setup.tag = kTag;
    setup.options = startOptions;
    setup.send = [&got](const MessageBody& b) { got.take(b); };
    return std::make_unique<ScanJob>(setup, std::move(options));
  }
  // The unpacking module loaded, bound and started for the jobs of a test (closed by the test).
  static void startUnpackModule(plat::Module& module, UnpackApi& packs) {
    module = plat::Module(scantest::binDir() + "/QnUnpack.so");
    ASSERT_TRUE(module.loaded()) << module.error();
    ASSERT_TRUE(bindUnpackApi(module, packs));
    ASSERT_GT(packs.qnunpackInitialize(nullptr), 0u);
    setUnpackApi(packs);
  }
  // Runs a job to its end.
  void run(TestTask& task, Collector& got, ScanJobOptions options = {}, u32 startOptions = 10) {
    auto job = makeJob(task, got, std::move(options), startOptions);
    ASSERT_EQ(job->Start(), 0u);
    ASSERT_TRUE(job->WaitEnded(60000));
  }
  static std::vector<std::pair<std::string, std::string>> folderTask(const std::string& areas,
                                                                     const char* flagsFile = "1") {
    return {{"TaskName", "T"},        {"InclAreas", areas},  {"FlagsArea", "0"},
            {"FlagsFile", flagsFile}, {"FlagsScan", "1"},    {"FlagsEngine", "200000"},
            {"FlagsGui", "0"},        {"StatSendCOunt", "3"}};
  }

  std::string tree_;
};

// A tree with clean and infected files, a link loop, a link to an infected file, an unreadable
// file, a name that is no UTF-8 and a pipe: every regular file is reported exactly once, with
// several scan threads, the infected ones with the detection's name, and the counters agree.
TEST_F(ScanJobTest, FolderTreeEveryFileOnce) {
  std::set<std::string> clean, infected;
  for (int i = 0; i < 40; ++i)
    clean.insert(put("d" + std::to_string(i % 4) + "/c" + std::to_string(i) + ".txt",
                     std::string(100 + i, 'c')));
  infected.insert(put("eicar.com", eicarFile()));
  infected.insert(put("a/b/c/deep.txt", eicarFile()));
  infected.insert(put(std::string("bad\xff\xfe name.bin"), eicarFile()));
  const std::string locked = put("locked.dat", std::string(64, 'l'));
  ::chmod(locked.c_str(), 0);
  // Below the smallest size the engines look at: checked, and listed as clean.
  clean.insert(put("tiny.txt", "x"));
  fs::create_directory_symlink(tree_, fs::path(tree_) / "loop");
  fs::create_symlink(fs::path(tree_) / "eicar.com", fs::path(tree_) / "link.com");
  ASSERT_EQ(::mkfifo((fs::path(tree_) / "pipe").c_str(), 0600), 0);

  TestTask task(folderTask(tree_ + "+"));
  Collector got;
  ScanJobOptions options;
  options.scanThreads = 4;
  options.queueLimit = 8;
  run(task, got, options);

  auto results = got.byName();
  EXPECT_EQ(results.size(), clean.size() + infected.size() + 1);
  for (const auto& name : clean) {
    ASSERT_TRUE(results.count(name)) << name;
    EXPECT_EQ(results[name].status(), 0u) << name;
  }
  for (const auto& name : infected) {
    ASSERT_TRUE(results.count(name)) << name;
    EXPECT_EQ(results[name].status(), RC_VIRUS_FOUND) << name;
    EXPECT_EQ(results[name].text(kResultVirusName, kResultVirusNameSize), "EICAR-Test-File");
    EXPECT_EQ(results[name].tag(), kTag);
    EXPECT_EQ(results[name].session(), kSession);
    EXPECT_EQ(results[name].handle(), 7u);
  }
  ASSERT_TRUE(results.count(locked));
  EXPECT_EQ(results[locked].status(), ::geteuid() == 0 ? 0u : 5u);

  const MessageBody stats = got.finalStatistics();
  const u32 files = static_cast<u32>(clean.size() + infected.size() + 1);
  EXPECT_EQ(stats.u32At(kStatJob + 0), files);
  EXPECT_EQ(stats.u32At(kStatJob + 4), ::geteuid() == 0 ? files : files - 1);
  EXPECT_EQ(stats.u32At(kStatJob + 8), 8u);  // the tree, d0-d3, a, a/b, a/b/c; not the loop
  EXPECT_EQ(stats.u32At(kStatJob + 12), infected.size());
  EXPECT_EQ(task.property("ExecPoint"), "");  // a complete run leaves no continue point
  EXPECT_EQ(task.property("RunCounter"), "00000001");
  EXPECT_NE(task.property("LastRunTime"), "");
}

// The type filters, the name patterns and the server's scan switches, on one small tree.
TEST_F(ScanJobTest, TypeFiltersAndScanSwitches) {
  const std::string com = put("x/prog.com", eicarFile());
  const std::string txt = put("x/doc.txt", eicarFile());
  const std::string bin = put("x/data.bin", std::string(100, 'd'));
  constexpr u32 kNone = 0xFFFFFFFFu;  // not reported
  struct Case {
    const char* flagsFile;
    const char* types;
    const char* flagsEngine;
    u32 scanFlags;
    u32 com, txt, bin;
  };
  const Case cases[] = {
      {"0", "", "200000", 0, RC_NOT_SCANNED, RC_NOT_SCANNED, RC_NOT_SCANNED},
      {"10", "com", "200000", 0, RC_VIRUS_FOUND, RC_NOT_SCANNED, RC_NOT_SCANNED},
      {"10", "exe\tT?T", "200000", 0, RC_NOT_SCANNED, RC_VIRUS_FOUND, RC_NOT_SCANNED},
      {"2", "", "200000", 0, RC_VIRUS_FOUND, RC_NOT_SCANNED, RC_NOT_SCANNED},
      {"8", "", "200000", 0, RC_NOT_SCANNED, RC_VIRUS_FOUND, 0},
      {"1", "", "0", 0, RC_VIRUS_FOUND, RC_VIRUS_FOUND, kNone},  // clean ones not reported
      {"1", "", "200000", ScanFlag::NoScanning, 0, 0, 0},
      {"1", "", "200000", ScanFlag::TurboMode, kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flagsFile) + " " + c.types + " " + std::to_string(c.scanFlags));
    globalServerCfg->dwScanFlags = c.scanFlags;
    auto properties = folderTask(tree_ + "/x", c.flagsFile);
    properties.push_back({"InclFileTypes", c.types});
    properties.push_back({"FlagsEngine", c.flagsEngine});
    TestTask task(properties);
    task.setProperty("FlagsEngine", c.flagsEngine);
    Collector got;
    run(task, got);
    auto results = got.byName();
    for (auto [name, status] : {std::pair{com, c.com}, {txt, c.txt}, {bin, c.bin}}) {
      if (status == kNone) {
        EXPECT_FALSE(results.count(name)) << name;
      } else {
        ASSERT_TRUE(results.count(name)) << name;
        EXPECT_EQ(results[name].status(), status) << name;
      }
    }
    EXPECT_NE(got.finalStatistics().id(), 0u);  // the final statistics come in every case
  }
  globalServerCfg->dwScanFlags = 0;
}

// A run stopped part-way leaves the last object taken as its continue point; a continued run
// starts at that object's folder and, run to its end, clears it.
TEST_F(ScanJobTest, StopAndContinuePoint) {
  std::set<std::string> all;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < 20; ++i)
      all.insert(
          put("f" + std::to_string(d) + "/n" + std::to_string(i) + ".txt", std::string(40, 'n')));
  ScanJobOptions one;
  one.scanThreads = 1;

  TestTask task(folderTask(tree_ + "+"));
  Collector first;
  first.hook = [&](const MessageBody& b) {
    if (b.id() == MSG_OBJECT_RESULT && first.results().size() == 25) task.stop_ = true;
  };
  run(task, first, one);
  const auto firstResults = first.results();
  ASSERT_EQ(firstResults.size(), 25u);
  const std::string point = task.property("ExecPoint");
  EXPECT_EQ(point, nameOf(firstResults.back()));
  const std::string folder = fs::path(point).parent_path().string();

  task.stop_ = false;
  Collector second;
  run(task, second, one, 10 | kStartContinue);
  const auto secondResults = second.results();
  ASSERT_FALSE(secondResults.empty());
  EXPECT_EQ(nameOf(secondResults.front()).rfind(folder + "/", 0), 0u) << nameOf(secondResults[0]);
  std::set<std::string> seen;
  for (const auto& b : firstResults) seen.insert(nameOf(b));
  for (const auto& b : secondResults) seen.insert(nameOf(b));
  EXPECT_EQ(seen, all);
  EXPECT_LT(secondResults.size(), all.size());
  EXPECT_EQ(task.property("ExecPoint"), "");
}

TEST_F(ScanJobTest, StopAtFirstFinding) {
  for (int i = 0; i < 30; ++i) put("c" + std::to_string(i) + ".txt", std::string(50, 'c'));
  for (int i = 0; i < 3; ++i) put("v" + std::to_string(i) + ".com", eicarFile());
  auto properties = folderTask(tree_);
  properties.push_back({"FlagsGui", "40"});
  TestTask task(properties);
  task.setProperty("FlagsGui", "40");
  Collector got;
  ScanJobOptions options;
  options.scanThreads = 4;  // the task allows one
  run(task, got, options);
  size_t found = 0;
  for (const auto& b : got.results()) found += b.status() == RC_VIRUS_FOUND;
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(nameOf(got.results().back()).substr(tree_.size() + 1, 1), "v");
  EXPECT_NE(task.property("ExecPoint"), "");
}

// A fed task scans what it is fed, each with its feed's tag, and answers every feed, also one that
// gives no object to scan, whether its walk took the object or the feeding thread walked it; it
// runs until it is stopped.
TEST_F(ScanJobTest, FedObjects) {
  const std::string bad = put("fed/bad.com", eicarFile());
  const std::string good = put("fed/good.txt", std::string(80, 'g'));
  const std::string tiny = put("fed/tiny.txt", "t");
  TestTask task({{"FlagsArea", "80000000"}, {"FlagsFile", "1"}, {"FlagsScan", "1"}});
  Collector got;
  auto job = makeJob(task, got);
  ASSERT_EQ(job->Start(), 0u);
  struct Feed {
    std::string name;
    u32 status;
    bool now;  // walked on this thread
  };
  const std::vector<Feed> feeds = {{bad, RC_VIRUS_FOUND, false},
                                   {good, 0, false},
                                   {tree_ + "/fed/none", 2, false},
                                   {tiny, 0, false},
                                   {bad, RC_VIRUS_FOUND, true},
                                   {tree_ + "/fed/none", 2, true},
                                   {good, 0, true}};
  u32 tag = 0x100;
  for (const auto& [name, status, now] : feeds) {
    if (now)
      ASSERT_TRUE(job->WalkFedNow({name, ++tag, kSession}));
    else
      task.feed(name, ++tag);
    ASSERT_TRUE(got.waitFor([&, t = tag](const MessageBody& b) {
      return b.id() == MSG_OBJECT_RESULT && b.tag() == t;
    })) << name;
    const auto results = got.results();
    EXPECT_EQ(nameOf(results.back()), name);
    EXPECT_EQ(results.back().status(), status) << name;
    EXPECT_EQ(results.back().session(), kSession);
  }
  // With the file already open: read from there while the name still names that file. A name
  // that leads elsewhere by now (the file renamed away, another put in its place) is not read in
  // its stead, nor is a link to the file taken for its name.
  const int badFd = ::open(bad.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(badFd, 0);
  const std::string link = tree_ + "/fed/link.com";
  ASSERT_EQ(::symlink(bad.c_str(), link.c_str()), 0);
  for (const auto& [name, status] : std::vector<std::pair<std::string, u32>>{
           {bad, RC_VIRUS_FOUND}, {good, RC_OBJECT_CHANGED}, {link, RC_OBJECT_CHANGED}}) {
    ASSERT_TRUE(job->WalkFedNow({name, ++tag, kSession, badFd}));
    ASSERT_TRUE(got.waitFor([t = tag](const MessageBody& b) {
      return b.id() == MSG_OBJECT_RESULT && b.tag() == t;
    })) << name;
    EXPECT_EQ(got.results().back().status(), status) << name;
  }
  ::close(badFd);
  EXPECT_FALSE(job->WaitEnded(0));
  job->Stop();
  EXPECT_TRUE(job->WaitEnded(30000));
  EXPECT_EQ(task.property("ExecPoint"), "");
}

// Objects checked for a fed task outside its job count as the job's scans.
TEST_F(ScanJobTest, ObjectsCheckedOutsideAFedJobCountAsItsScans) {
  TestTask task({{"FlagsArea", "80000000"}, {"FlagsFile", "1"}, {"FlagsScan", "1"}});
  Collector got;
  auto job = makeJob(task, got);
  EXPECT_FALSE(job->CountChecked(1, 1));  // not started
  ASSERT_EQ(job->Start(), 0u);
  EXPECT_TRUE(job->CountChecked(3, 3072));
  EXPECT_TRUE(job->CountChecked(1, 100));
  job->Stop();
  ASSERT_TRUE(job->WaitEnded(30000));
  const MessageBody stats = got.finalStatistics();
  EXPECT_EQ(stats.u32At(kStatJob + 4), 4u);
  EXPECT_EQ(stats.u32At(kStatJob + 24), 3172u);

  TestTask walked({{"FlagsArea", "0"}, {"FlagsFile", "1"}, {"FlagsScan", "1"}});
  auto notFed = makeJob(walked, got);
  ASSERT_EQ(notFed->Start(), 0u);
  EXPECT_FALSE(notFed->CountChecked(1, 1));
  notFed->Stop();
  EXPECT_TRUE(notFed->WaitEnded(30000));
}

// Members listed by the unpacking module are queued ahead of their container and reported before
// it, also with several scan threads; an excluded member does not end the listing; the container
// is no longer in process once the job has ended.
class ContainerJobTest : public ScanJobTest {
 protected:
  std::string clientLines() const override { return "Exclude=*.log\r\n"; }

  // The names containers were listed by, and the files these led to then.
  static std::vector<std::pair<std::string, std::string>>& listedAs() {
    static std::vector<std::pair<std::string, std::string>> names;
    return names;
  }
  // Several scan threads list containers at once.
  static std::mutex& listedLock() {
    static std::mutex m;
    return m;
  }
  // Called with every name a pack is asked to recognise (the file it leads to).
  static std::function<void(const std::string&)>& onIsPacked() {
    static std::function<void(const std::string&)> hook;
    return hook;
  }
  static bool isPacked(const char* name, u32*, u32* slot, u32* packId) {
    const std::string n = scantest::throughOpenFile(name);
    if (onIsPacked()) onIsPacked()(n);
    if (n.size() < 5 || n.compare(n.size() - 5, 5, ".fake") != 0) return false;
    if (slot) *slot = 1;
    *packId = PACK_ZIP;
    return true;
  }
  static u32 findNames(const char* container, UnpackTask, MemberFoundCallback callback, void* user1,
                       void* user2, u32 pass1, u32 pass2, u32) {
    {
      std::lock_guard lock(listedLock());
      listedAs().emplace_back(container, scantest::throughOpenFile(container));
    }
    const std::string prefix = scantest::throughOpenFile(container) + "\\";
    for (const auto& [name, bytes] : scantest::fakeMembers()) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      plat::FindData data{};
      plat::copyTruncated(data.fileName, sizeof data.fileName, name.substr(prefix.size()));
      data.attributes = plat::kFileAttributeArchive;
      data.setSize(bytes.size());
      if (u32 rc = callback(user1, user2, container, &data, pass1, pass2, PACK_ZIP, 0, 0, 1))
        return rc;
    }
    return 0;
  }
  void TearDown() override {
    onIsPacked() = nullptr;
    ScanJobTest::TearDown();
  }
  // Each of `containers` fake archives holds `members` members (the last one infected).
  std::vector<std::string> putContainers(const std::string& folder, int containers, int members) {
    std::vector<std::string> boxes;
    for (int c = 0; c < containers; ++c) {
      boxes.push_back(put(folder + "/box" + std::to_string(c) + ".fake", std::string(100, 'z')));
      for (int i = 0; i < members; ++i)
        scantest::fakeMembers()[boxes.back() + "\\m" + std::to_string(i) + ".txt"] =
            i + 1 == members ? eicarFile() : std::string(60, 'm');
    }
    return boxes;
  }
  UnpackApi api() {
    UnpackApi a;
    a.qnunpackGetFileData = scantest::fakeGetFileData;
    a.qnunpackUnpackFile = scantest::fakeUnpackFile;
    a.qnunpackIsPacked = isPacked;
    a.qnunpackFindNames = findNames;
    a.qnunpackTaskInit = [](UnpackTask, u32) { return 0u; };
    a.qnunpackTaskClose = [](UnpackTask, u32) { return 0u; };
    return a;
  }
};

TEST_F(ContainerJobTest, MembersAheadOfTheirContainer) {
  const std::string box = put("box.fake", std::string(100, 'z'));
  scantest::fakeMembers()[box + "\\a.log"] = eicarFile();  // excluded
  for (int i = 0; i < 24; ++i)
    scantest::fakeMembers()[box + "\\m" + std::to_string(i) + ".txt"] = std::string(60, 'm');
  scantest::fakeMembers()[box + "\\z.com"] = eicarFile();
  const UnpackApi packs = api();
  setUnpackApi(packs);

  TestTask task(folderTask(tree_));
  Collector got;
  ScanJobOptions options;
  options.scanThreads = 4;
  qn::tasks::ScanJobSetup setup;
  setup.task = &task;
  setup.session = kSession;
  setup.tag = kTag;
  setup.options = 10;
  setup.packs = &packs;
  setup.send = [&got](const MessageBody& b) { got.take(b); };
  ScanJob job(setup, options);
  ASSERT_EQ(job.Start(), 0u);
  ASSERT_TRUE(job.WaitEnded(60000));

  const auto results = got.results();
  ASSERT_EQ(results.size(), 26u);  // 25 members and the container
  EXPECT_EQ(nameOf(results.back()), box);
  EXPECT_EQ(results.back().u32At(kResultFlags) & kResultContainerFirst, kResultContainerFirst);
  for (size_t i = 0; i + 1 < results.size(); ++i) {
    EXPECT_EQ(nameOf(results[i]).rfind(box + "\\", 0), 0u);
    EXPECT_EQ(results[i].u32At(kResultFlags) & (kResultMember | kResultPackedMember),
              kResultMember | kResultPackedMember);
    EXPECT_EQ(results[i].status(), nameOf(results[i]) == box + "\\z.com" ? RC_VIRUS_FOUND : 0u);
  }
  EXPECT_FALSE(packedInProcess().holds(box.c_str()));
  // The module read the container the job opened, never the container by its name.
  ASSERT_EQ(listedAs().size(), 1u);
  EXPECT_NE(listedAs()[0].first, box);
  EXPECT_EQ(listedAs()[0].second, box);
}

// Containers are listed by the scan threads that take them, with a queue far smaller than their
// listings and up to every thread listing at once: each member comes once and before its
// container, each container after all of its members, and the run ends.
TEST_F(ContainerJobTest, ListingsLargerThanTheQueue) {
  const std::vector<std::string> boxes = putContainers("boxes", 4, 30);
  for (int i = 0; i < 10; ++i)
    put("boxes/plain" + std::to_string(i) + ".txt", std::string(50, 'p'));
  const UnpackApi packs = api();
  setUnpackApi(packs);
  for (const u32 threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    TestTask task(folderTask(tree_ + "/boxes"));
    Collector got;
    ScanJobOptions options;
    options.scanThreads = threads;
    options.queueLimit = 3;
    auto job = makeJob(task, got, options, 10, &packs);
    ASSERT_EQ(job->Start(), 0u);
    ASSERT_TRUE(job->WaitEnded(240000));
    std::map<std::string, size_t> at;
    const auto results = got.results();
    for (size_t i = 0; i < results.size(); ++i)
      EXPECT_TRUE(at.emplace(nameOf(results[i]), i).second) << nameOf(results[i]);
    EXPECT_EQ(results.size(), 4u * 31 + 10);
    for (const std::string& box : boxes) {
      ASSERT_TRUE(at.count(box)) << box;
      EXPECT_EQ(results[at[box]].status(), 0u) << box;
      for (int i = 0; i < 30; ++i) {
        const std::string member = box + "\\m" + std::to_string(i) + ".txt";
        ASSERT_TRUE(at.count(member)) << member;
        EXPECT_LT(at[member], at[box]) << member;
        EXPECT_EQ(results[at[member]].status(), i == 29 ? RC_VIRUS_FOUND : 0u) << member;
      }
    }
  }
}

// Containers fed on the feeding thread while others go through the walk: each container's members
// are all reported, the infected one among them, and then the container, whichever way it came.
TEST_F(ContainerJobTest, FedOnTheFeedingThread) {
  const std::vector<std::string> boxes = putContainers("fed", 6, 5);
  const UnpackApi packs = api();
  setUnpackApi(packs);
  TestTask task({{"FlagsArea", "80000000"}, {"FlagsFile", "1"}, {"FlagsScan", "1"}});
  Collector got;
  ScanJobOptions options;
  options.queueLimit = 3;
  auto job = makeJob(task, got, options, 10, &packs);
  ASSERT_EQ(job->Start(), 0u);
  const auto ofTag = [&](u32 tag) {
    std::vector<MessageBody> out;
    for (const auto& b : got.results())
      if (b.tag() == tag) out.push_back(b);
    return out;
  };
  for (u32 i = 0; i < boxes.size(); ++i) {
    if (i % 2)
      task.feed(boxes[i], 0x200 + i);
    else
      ASSERT_TRUE(job->WalkFedNow({boxes[i], 0x200 + i, kSession}));
  }
  // The condition is tested under the collector's lock.
  ASSERT_TRUE(got.waitFor([&](const MessageBody&) {
    return std::count_if(got.bodies.begin(), got.bodies.end(),
                         [](const MessageBody& b) { return b.id() == MSG_OBJECT_RESULT; }) == 36;
  }));
  for (u32 i = 0; i < boxes.size(); ++i) {
    const auto mine = ofTag(0x200 + i);
    ASSERT_EQ(mine.size(), 6u) << boxes[i];
    if (i % 2 == 0) {
      // Scanned on the feeding thread alone: in the order they were listed.
      EXPECT_EQ(mine[4].status(), RC_VIRUS_FOUND) << boxes[i];
    } else {
      // The run thread and a feeding thread may each take some of these members.
      std::map<std::string, u32> members;
      for (size_t k = 0; k + 1 < mine.size(); ++k) members[nameOf(mine[k])] = mine[k].status();
      EXPECT_EQ(members.size(), 5u) << boxes[i];
      EXPECT_EQ(members[boxes[i] + "\\m4.txt"], RC_VIRUS_FOUND) << boxes[i];
    }
    EXPECT_EQ(nameOf(mine.back()), boxes[i]);
  }
  // Fed with another file open than the one its name leads to: neither is listed nor read.
  const int otherFd = ::open(boxes[1].c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(otherFd, 0);
  ASSERT_TRUE(job->WalkFedNow({boxes[0], 0x300, kSession, otherFd}));
  ASSERT_TRUE(got.waitFor([&](const MessageBody& b) {
    return b.id() == MSG_OBJECT_RESULT && b.tag() == 0x300 && nameOf(b) == boxes[0];
  }));
  ::close(otherFd);
  const auto other = ofTag(0x300);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(nameOf(other[0]), boxes[0]);
  EXPECT_EQ(other[0].status(), RC_OBJECT_CHANGED);
  job->Stop();
  EXPECT_TRUE(job->WaitEnded(30000));
}

// The walk only lists names: while a scan thread still asks the packs about a container of the
// first area, the files of the second area are walked and scanned by the other threads.
TEST_F(ContainerJobTest, TheWalkDoesNotWaitForContainerChecks) {
  const std::string box = putContainers("first", 1, 3)[0];
  std::set<std::string> plain;
  for (int i = 0; i < 12; ++i)
    plain.insert(put("second/p" + std::to_string(i) + ".txt", std::string(50, 'p')));
  const UnpackApi packs = api();
  setUnpackApi(packs);
  TestTask task(folderTask(tree_ + "/first\t" + tree_ + "/second"));
  Collector got;
  std::atomic<bool> othersDone{false};
  onIsPacked() = [&](const std::string& name) {
    if (name != box) return;
    othersDone = got.waitFor(
        [&, left = plain](const MessageBody&) mutable {
          for (const auto& b : got.bodies)
            if (b.id() == MSG_OBJECT_RESULT) left.erase(nameOf(b));
          return left.empty();
        },
        120s);
  };
  ScanJobOptions options;
  options.scanThreads = 2;
  auto job = makeJob(task, got, options, 10, &packs);
  ASSERT_EQ(job->Start(), 0u);
  ASSERT_TRUE(job->WaitEnded(240000));
  EXPECT_TRUE(othersDone);
  EXPECT_EQ(got.byName().size(), plain.size() + 4);
}

// The unpacking module itself under a job: a ZIP of 10,000 entries is scanned (the deadline only
// catches a hang: a sanitizer build on a loaded machine takes minutes), a test file eight archives
// deep is found, and an encrypted member is reported as not checked, with its reason.
TEST_F(ScanJobTest, ArchivesThroughTheUnpackingModule) {
  plat::Module module;
  UnpackApi packs;
  ASSERT_NO_FATAL_FAILURE(startUnpackModule(module, packs));
  const std::string data = (root_ / "made").string();
  fs::create_directories(data);
  scantest::writeBytes(data + "/eicar.com", eicarFile());
  scantest::writeBytes(data + "/clean.txt", std::string(300, 'c'));
  auto sh = [](const std::string& command) {
    int st = -1;
    const std::string out = qntest::runCapture(command + " 2>&1", &st);
    ASSERT_EQ(st, 0) << command << ": " << out;
  };
  sh("cd " + data + " && zip -q z1.zip eicar.com && for i in 2 3 4 5 6 7 8; do zip -q z$i.zip " +
     "z$((i - 1)).zip; done && cp z8.zip " + tree_ + "/nest.zip");
  sh("cd " + data + " && zip -q -P secret " + tree_ + "/locked.zip eicar.com && zip -q " + tree_ +
     "/locked.zip clean.txt");
  sh("/usr/bin/python3 -c 'import sys, zipfile\n"
     "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    [z.writestr(f\"m{i}.txt\", f\"member {i}\") for i in range(9999)]\n"
     "    z.write(sys.argv[2], \"last/eicar.com\")' " +
     tree_ + "/big.zip " + data + "/eicar.com");

  TestTask task(folderTask(tree_ + "+", "1001"));
  Collector got;
  ScanJobOptions options;
  options.scanThreads = 2;
  auto job = makeJob(task, got, options, 10, &packs);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(job->Start(), 0u);
  ASSERT_TRUE(job->WaitEnded(300000));
  job.reset();
  std::printf("archives scanned in %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  packs.qnunpackClose();
  setUnpackApi(UnpackApi{});

  std::map<std::string, u32> reported;
  for (const auto& b : got.results()) reported[nameOf(b)] = b.status();
  EXPECT_EQ(reported[tree_ + "/big.zip\\last\\eicar.com"], RC_VIRUS_FOUND);
  EXPECT_EQ(reported[tree_ + "/locked.zip\\eicar.com"], RC_MEMBER_SKIPPED);
  EXPECT_EQ(reported.at(tree_ + "/locked.zip\\clean.txt"), 0u);  // the rest is scanned
  const auto deep = std::find_if(reported.begin(), reported.end(), [&](const auto& r) {
    return r.first.rfind(tree_ + "/nest.zip\\", 0) == 0 && r.first.ends_with("eicar.com");
  });
  ASSERT_NE(deep, reported.end());
  EXPECT_EQ(deep->second, RC_VIRUS_FOUND);
}

// Programs and documents are told by their bytes, whatever their names; what the task's types
// leave out is counted as skipped for its type, and the final statistics say so.
TEST_F(ScanJobTest, FileTypesByContent) {
  const std::string e = eicarFile();
  const std::string program = put("bin/tool.txt",
                                  "\x7F"
                                  "ELF" +
                                      std::string(30, '\1') + e);
  const std::string script = put("bin/run", "#!/bin/sh\n# " + e + "\n");
  const std::string pdf = put("docs/paper", "%PDF-1.5\n" + e);
  const std::string text = put("docs/notes.txt", e);
  const std::string other = put("docs/data.bin", std::string(40, 'd'));
  const std::pair<const char*, std::map<std::string, u32>> cases[] = {
      // Programs and documents: the console's types of old.
      {"6",
       {{program, RC_VIRUS_FOUND},
        {script, RC_VIRUS_FOUND},
        {pdf, RC_VIRUS_FOUND},
        {text, RC_NOT_SCANNED},
        {other, RC_NOT_SCANNED}}},
      // Other files only.
      {"8",
       {{program, RC_NOT_SCANNED},
        {script, RC_NOT_SCANNED},
        {pdf, RC_NOT_SCANNED},
        {text, RC_VIRUS_FOUND},
        {other, 0}}},
  };
  for (const auto& [flagsFile, expected] : cases) {
    SCOPED_TRACE(flagsFile);
    TestTask task(folderTask(tree_ + "+", flagsFile));
    Collector got;
    run(task, got);
    auto results = got.byName();
    u32 skipped = 0;
    for (const auto& [name, status] : expected) {
      ASSERT_TRUE(results.count(name)) << name;
      EXPECT_EQ(results[name].status(), status) << name;
      skipped += status == RC_NOT_SCANNED;
    }
    const MessageBody stats = got.finalStatistics();
    EXPECT_EQ(stats.u32At(kStatisticsSkippedType), skipped);
    EXPECT_EQ(stats.u32At(kStatisticsSkippedSize), 0u);
    EXPECT_EQ(stats.u32At(kStatJob + 4), expected.size() - skipped);
  }
}

// An archive whose stored member is infected is one infected object, the member: the archive's
// own bytes, which hold the member, are not a second finding. A file too short for any signature
// counts as checked.
TEST_F(ScanJobTest, InfectedArchiveCountsOnceAndTinyFilesAreChecked) {
  plat::Module module;
  UnpackApi packs;
  ASSERT_NO_FATAL_FAILURE(startUnpackModule(module, packs));
  const std::string data = (root_ / "made").string();
  fs::create_directories(data);
  scantest::writeBytes(data + "/eicar.com", eicarFile());
  int st = -1;
  const std::string out = qntest::runCapture(
      "cd " + data + " && zip -q -0 " + tree_ + "/stored.zip eicar.com 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  const std::string tiny = put("tiny", "hi");

  TestTask task(folderTask(tree_ + "+", "3f001"));
  Collector got;
  auto job = makeJob(task, got, {}, 10, &packs);
  ASSERT_EQ(job->Start(), 0u);
  ASSERT_TRUE(job->WaitEnded(60000));
  job.reset();
  packs.qnunpackClose();
  setUnpackApi(UnpackApi{});

  auto results = got.byName();
  EXPECT_EQ(results[tree_ + "/stored.zip\\eicar.com"].status(), RC_VIRUS_FOUND);
  EXPECT_EQ(results[tree_ + "/stored.zip"].status(), 0u);
  ASSERT_TRUE(results.count(tiny));
  EXPECT_EQ(results[tiny].status(), 0u);
  const MessageBody stats = got.finalStatistics();
  EXPECT_EQ(stats.u32At(kStatJob + 12), 1u);  // infected objects
  EXPECT_EQ(stats.u32At(kStatJob + 4), 3u);   // the member, the archive and the tiny file
  EXPECT_EQ(stats.u32At(kStatisticsSkippedType), 0u);
}

// Pseudo file systems are never walked; one named as an area (a folder or a file) is said to be
// left unchecked, as an error, not dropped unsaid. A link out of an area is not followed.
TEST_F(ScanJobTest, PseudoFileSystemsAndLinksOut) {
  put("real.txt", std::string(40, 'r'));
  fs::create_directory_symlink("/proc", fs::path(tree_) / "proc");
  fs::create_directory_symlink("/etc", fs::path(tree_) / "etc");
  TestTask task(folderTask("/proc/self+\t/proc/cpuinfo\t/sys/kernel+\t" + tree_ + "+"));
  Collector got;
  run(task, got);
  auto results = got.byName();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[tree_ + "/real.txt"].status(), 0u);
  for (const char* named : {"/proc/self", "/proc/cpuinfo", "/sys/kernel"})
    EXPECT_EQ(results[named].status(), 50u) << named;
  EXPECT_EQ(got.finalStatistics().u32At(kStatJob + 20), 3u);  // errors
}

// A file system mounted inside a folder named as an area is walked with it, as its user sees the
// folder; named as an area as well, its files are still found once.
TEST_F(ScanJobTest, MountsBelowANamedFolderAreWalked) {
  put("outer.txt", std::string(40, 'o'));
  const std::string inner = tree_ + "/mnt";
  fs::create_directories(inner);
  if (::mount("none", inner.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount here";
  put("mnt/inner.txt", std::string(40, 'i'));
  for (bool named : {false, true}) {
    SCOPED_TRACE(named);
    TestTask task(folderTask(tree_ + (named ? "\t" + inner : std::string())));
    Collector got;
    run(task, got);
    auto results = got.byName();
    EXPECT_TRUE(results.count(tree_ + "/outer.txt"));
    EXPECT_EQ(results.count(inner + "/inner.txt"), 1u);
  }
  ::umount2(inner.c_str(), MNT_DETACH);
}

// Areas by drive type and letter, the master boot record only with a fixed drive taken by type,
// the boot sector of a drive area's drive (never of a listed folder's), listed areas with their
// recursion marks and variables, and a listed area that is not there.
TEST_F(ScanJobTest, AreasFromDrivesAndLists) {
  const std::string c1 = put("C/c1.txt", std::string(30, '1'));
  const std::string c2 = put("C/sub/c2.txt", std::string(30, '2'));
  const std::string d1 = put("D/d1.txt", std::string(30, '3'));
  const std::string e1 = put("E/e1.txt", std::string(30, '4'));
  const std::string e2 = put("E/sub/e2.txt", std::string(30, '5'));
  const std::string f1 = put("F/f1.txt", std::string(30, '6'));
  disks_[0] = image("disk0.img", std::string(512, 'm'));
  // The boot sector of the real drive that holds the tree.
  const auto driveMap = plat::currentDriveMap({});
  const auto mounts = plat::currentMounts();
  const plat::Drive* drive = plat::driveOfPath(driveMap, mounts, tree_);
  std::string boot;
  if (drive) {
    drives_[drive->letter] = image("boot.img", std::string(512, 'b'));
    boot = std::string("*BOOT") + drive->letter;
  }
  ::setenv("QN_AREA_TEST", (tree_ + "/F").c_str(), 1);
  ScanJobOptions options;
  options.drives = [&] {
    std::vector<ConnectedFolder> list(2);
    list[0].dwType = plat::kDriveFixed;
    list[0].cLetter = 'C';
    plat::copyTruncated(list[0].szName, sizeof list[0].szName, tree_ + "/C");
    list[1].dwType = plat::kDriveCdRom;
    list[1].cLetter = 'D';
    plat::copyTruncated(list[1].szName, sizeof list[1].szName, tree_ + "/D");
    return list;
  };
  struct Case {
    const char* flagsArea;
    std::set<std::string> expected;
  };
  const std::string listed = tree_ + "/E-\t$QN_AREA_TEST+\t" + tree_ + "/none+";
  const Case cases[] = {
      {"2", {c1, c2, e1, f1, tree_ + "/none"}},            // C by letter: no master boot record
      {"10", {c1, c2, e1, f1, tree_ + "/none", "*MBR0"}},  // C by type
      {"8", {d1, e1, f1, tree_ + "/none"}},                // CD-ROM drives only
      {"0", {e1, f1, tree_ + "/none"}},                    // listed folders only: no boot sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flagsArea);
    auto properties = folderTask(listed);
    TestTask task(properties);
    task.setProperty("FlagsArea", c.flagsArea);
    Collector got;
    run(task, got, options);
    std::set<std::string> names;
    for (const auto& b : got.results()) names.insert(nameOf(b));
    std::set<std::string> expected = c.expected;
    if (!boot.empty() && std::string(c.flagsArea) != "0") expected.insert(boot);
    EXPECT_EQ(names, expected);
    for (const auto& b : got.results())
      EXPECT_EQ(b.status(), nameOf(b) == tree_ + "/none" ? 2u : 0u) << nameOf(b);
  }
  ::unsetenv("QN_AREA_TEST");
  (void)e2;
}

// An integrity engine that finds two files of every area deleted.
u32 integrityOpen(EngineHandle* handle) {
  *handle = 1;
  return 0;
}
u32 integrityClose(EngineHandle) { return 0; }
u32 integrityScanDeleted(const char* area, char* listFile, EngineExistsFn, EngineGetFileDataFn) {
  const std::string list = scantest::processTmp() + "/deleted.lst";
  std::string bytes;
  for (u32 i = 1; i <= 2; ++i) {
    const std::string name = std::string(area) + "/gone" + std::to_string(i);
    u8 word[4];
    plat::storeLe32(word, static_cast<u32>(name.size()));
    bytes.append(reinterpret_cast<char*>(word), 4);
    bytes += name;
    plat::storeLe32(word, 10 + i);
    bytes.append(reinterpret_cast<char*>(word), 4);
  }
  scantest::writeBytes(list, bytes);
  std::strcpy(listFile, list.c_str());
  return 0;
}

// After a complete run with the integrity engine the deleted files of each area are reported as
// changed and counted; a stopped run has no such pass. A resident task's run goes through the
// resident monitor and leaves no continue point.
TEST_F(ScanJobTest, IntegrityPassAndResidentRun) {
  EnginesStop();
  static EngineOps integrity;
  integrity.EngineOpenSession = integrityOpen;
  integrity.EngineCloseSession = integrityClose;
  integrity.EngineScanDeleted = integrityScanDeleted;
  EngineSetup setup = signatureEngineSetup(scantest::binDir() + "/Quarn32.qdf");
  setup.engines[kEngineIntegrity] = &integrity;
  ASSERT_EQ(EnginesStart(setup), 0u);
  put("a.txt", std::string(40, 'a'));

  auto properties = folderTask(tree_);
  TestTask task(properties);
  task.setProperty("FlagsScan", "9");
  Collector got;
  run(task, got);
  auto results = got.byName();
  for (u32 i = 1; i <= 2; ++i) {
    const std::string gone = tree_ + "/gone" + std::to_string(i);
    ASSERT_TRUE(results.count(gone)) << gone;
    EXPECT_EQ(results[gone].status(), RC_CHANGED);
    EXPECT_EQ(results[gone].u32At(kResultValue376), 10 + i);
    EXPECT_EQ(results[gone].u32At(kResultValue316), 2u);
  }
  EXPECT_EQ(got.finalStatistics().u32At(kStatJob + 16), 2u);
  EXPECT_FALSE(fs::exists(scantest::processTmp() + "/deleted.lst"));

  // Resident: the monitor takes the run; it is told of the end.
  TestTask resident(properties);
  resident.setProperty("Uses_Qnrx", "provider");
  resident.setProperty("FlagsScan", "1");
  resident.setProperty("ExecPoint", "/somewhere");
  std::atomic<u32> stopped{0};
  ScanJobOptions options;
  options.residentRun = [](u32 session, u32 handle, const std::string& name,
                           const std::string& providers) {
    EXPECT_EQ(session, kSession);
    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(name, "T");
    EXPECT_EQ(providers, "provider");
    return 0u;
  };
  options.residentStop = [&stopped](u32 handle) { stopped = handle; };
  Collector residentGot;
  run(resident, residentGot, options);
  EXPECT_TRUE(resident.accepted);
  EXPECT_TRUE(resident.endedResident);
  EXPECT_EQ(stopped.load(), 7u);
  EXPECT_EQ(resident.property("ExecPoint"), "/somewhere");
  EXPECT_TRUE(residentGot.byName().count(tree_ + "/a.txt"));
}

// Only the monitor feeds a resident task: the run of one it took waits for its feed until stopped,
// the run of one it refused ends at once rather than sit idle and look like protection.
TEST_F(ScanJobTest, AFedResidentRunTheMonitorRefusedEnds) {
  const std::string bad = put("fed/bad.com", eicarFile());
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "taken" : "refused");
    TestTask task({{"FlagsArea", "80000000"},
                   {"FlagsFile", "1"},
                   {"FlagsScan", "1"},
                   {"Uses_Qnrx", "provider"}});
    ScanJobOptions options;
    options.residentRun = [takes](u32, u32, const std::string&, const std::string&) {
      return takes ? 0u : 31u;
    };
    Collector got;
    auto job = makeJob(task, got, std::move(options));
    ASSERT_EQ(job->Start(), 0u);
    if (takes) {
      task.feed(bad, 0x200);
      ASSERT_TRUE(got.waitFor(
          [](const MessageBody& b) { return b.id() == MSG_OBJECT_RESULT && b.tag() == 0x200; }));
      EXPECT_FALSE(job->WaitEnded(0));
      job->Stop();
    }
    EXPECT_TRUE(job->WaitEnded(30000));
    EXPECT_EQ(task.accepted, takes);
  }
}

// A resident run keeps the session's identity unless the monitor took it: a folder only the
// server may read is walked by the run the monitor took, and by no other.
TEST_F(ScanJobTest, AResidentRunTakesTheServersRightsOnlyWhenTheMonitorTookIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run takes another account's identity";
  fs::permissions(root_, fs::perms(0711));
  fs::permissions(tree_, fs::perms(0755));
  const std::string open = put("open.com", eicarFile());
  const std::string hidden = put("private/eicar.com", eicarFile());
  fs::permissions(fs::path(hidden).parent_path(), fs::perms::owner_all);
  for (const bool takes : {false, true}) {
    SCOPED_TRACE(takes ? "taken" : "not taken");
    TestTask task(folderTask(tree_));
    task.setProperty("Uses_Qnrx", "provider");
    ScanJobOptions options;
    options.residentRun = [takes](u32, u32, const std::string&, const std::string&) {
      return takes ? 0u : 50u;
    };
    Collector got;
    auto job =
        makeJob(task, got, std::move(options), 10, nullptr, plat::FsIdentity{61001, 61001, {}});
    ASSERT_EQ(job->Start(), 0u);
    ASSERT_TRUE(job->WaitEnded(60000));
    auto results = got.byName();
    ASSERT_TRUE(results.count(open));
    EXPECT_EQ(results[open].status(), RC_VIRUS_FOUND);
    EXPECT_EQ(results.count(hidden) && results[hidden].status() == RC_VIRUS_FOUND, takes);
  }
}

}  // namespace
