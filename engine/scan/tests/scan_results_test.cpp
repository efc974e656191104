/*
 * Checks how ScanResults turns scan outcomes into messages for a client or records in a batch
 * file, and how it sends statistics and handles the last detection. The fixture replaces the
 * host's callbacks with lambdas that record messages and program starts in vectors, so a test
 * opens a ScanResults on a task, reports objects and then compares what was recorded. With a batch
 * file open, results go there instead of to the send callback, unless the file cannot be created
 * or written. Batch files are read back by a separate Python script, so that a mistake shared by
 * writer and reader does not go unnoticed.
 */
#include "engine/scan/scan_results.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/checksums.h"
#include "core/drives.h"
#include "core/ini.h"
#include "core/product_constants.h"
#include "core/server_cfg.h"
#include "engine/scan/tests/scan_test_env.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
using scantest::ScanEnv;

// Empty parts at the start or in the middle are kept, but a separator at the end adds none:
// "/t2/17" gives "", "t2", "17", while "a," gives only "a". An empty string gives no parts.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, c)) parts.push_back(part);
  return parts;
}

// Supplies a host whose callbacks write into the members below. A test that needs a different
// callback sets it before it constructs the ScanResults that uses it.
class ResultsTest : public ScanEnv {
 protected:
  void SetUp() override {
    ScanEnv::SetUp();
    host_.send = [this](const MessageBody& b) { sent_.push_back(b); };
    // Returns false for a session that is not in the map, which is how the alert test plays a
    // session that has ended.
    host_.sessionAddress = [this](u32 session, u32& address) {
      auto it = sessions_.find(session);
      if (it == sessions_.end()) return false;
      address = it->second;
      return true;
    };
    // Records the command line and reports success without launching anything.
    host_.start = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return true;
    };
    // A fixed clock lets the batch header's time and the stored VirusDate be compared exactly.
    host_.now = [this] { return now_; };
    host_.isKnown = [](const char* name) {
      return std::string(name).find("known") != std::string::npos;
    };
    host_.onFixedDisk = [](const char* path) { return path[0] == '/'; };
  }
  // Sets the fields directly instead of calling ScanObjectFill, so the path need not exist.
  // Session 11 and tag 22 are what the sent messages are checked for.
  ScanObject object(const std::string& name, u32 flags = 0, u32 packId = 0) {
    ScanObject o;
    ScanObjectSetName(&o, name.c_str());
    o.flags = flags;
    o.packId = packId;
    o.session = 11;
    o.tag = 22;
    return o;
  }
  // The values are distinct so that each can be found again in the output: 0x0105 appears as 261
  // in the batch row, and slots 0 and 3 of the engine results as 34520 and 34522.
  static ScanResultBlock detection(const char* name) {
    ScanResultBlock b;
    b.attributes = 0x0105;
    b.engine = 0;
    b.engineResults[0] = RC_VIRUS_FOUND;
    b.engineResults[3] = RC_NOT_FOR_ENGINE;
    std::strncpy(b.data, name, sizeof b.data - 1);
    return b;
  }
  // Runs the independent reader over the batch file.
  std::vector<std::vector<std::string>> decode(const std::string& path, int* status) {
    // The pad is written to a file because the script takes it as a path, next to that of the
    // batch file.
    const std::string pad = (root_ / "pad.bin").string();
    scantest::writeBytes(pad, std::string(reinterpret_cast<const char*>(qn::kScramblerPad.data()),
                                          qn::kScramblerPad.size()));
    const std::string command = "/usr/bin/python3 " + scantest::sourceDir() +
                                "/engine/scan/tests/batch_decode.py '" + pad + "' '" + path + "'";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // Reads to the end of the output before pclose, so the script cannot block on a full pipe. The
    // status is the raw wait status: 0 means the script ended normally with exit code 0, and -1
    // stands for a pipe that never opened.
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = p ? ::pclose(p) : -1;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : split(out, '\n')) rows.push_back(split(line, '\t'));
    return rows;
  }

  ResultsHost host_;
  std::vector<MessageBody> sent_;
  std::map<u32, u32> sessions_;
  std::vector<std::vector<std::string>> started_;
  u32 now_ = 1700000000;
  PropertyTask task_{0x1234, {{"TaskName", "Nightly"}}};
};

TEST_F(ResultsTest, WhichResultsAreReported) {
  struct Case {
    u32 result;
    bool forced;
    u32 flagsEngine;
    bool reported;
  };
  // A result of 0 or RC_NOT_SCANNED goes out only when it is forced or the engine word has
  // kEngineReportClean; the other codes tried here go out regardless.
  const Case cases[] = {
      {0, false, 0, false},
      {RC_NOT_SCANNED, false, 0, false},
      {0, false, kEngineReportClean, true},
      {RC_NOT_SCANNED, false, kEngineReportClean, true},
      {0, true, 0, true},
      {30, false, 0, true},
      {RC_VIRUS_FOUND, false, 0, true},
  };
  for (const Case& c : cases) {
    ScanResults results(host_);
    results.open(task_, false);
    sent_.clear();
    // Needs to be a variable of its own, because report() can write back into the engine word, and
    // the table's value has to stay as it is.
    u32 flags = c.flagsEngine;
    ScanObject o = object("/a/b.com");
    results.report(c.result, c.forced, flags, o, detection("X"));
    ASSERT_EQ(sent_.size(), c.reported ? 1u : 0u) << c.result;
    if (!c.reported) continue;
    const MessageBody& b = sent_[0];
    EXPECT_EQ(b.id(), MSG_OBJECT_RESULT);
    EXPECT_EQ(b.status(), c.result);
    EXPECT_EQ(b.usedLength(), 380u);
    EXPECT_EQ(b.session(), 11u);
    EXPECT_EQ(b.handle(), 0x1234u);
    EXPECT_EQ(b.tag(), 22u);
    EXPECT_EQ(b.text(kResultObjectName, kResultObjectNameSize), "/a/b.com");
    // Engine fields only with a nonzero result.
    EXPECT_EQ(b.u32At(kResultData24), c.result ? RC_VIRUS_FOUND : 0u);
    // Reads the first four bytes of the name field as one number, so 'X' followed by zeros gives
    // 0x58. With result 30 the engine results are sent but the name is not, although the block
    // holds one.
    EXPECT_EQ(b.u32At(kResultVirusName), c.result == RC_VIRUS_FOUND ? u32{'X'} : 0u);
  }
}

// As a job's threads use it: results made under the job's lock, sent after it by whichever thread
// is free; the host's send is never entered twice at once and each thread's results keep their
// order, also when the outbox fills up.
TEST_F(ResultsTest, QueuedSendsGoOneAtATimeInTheOrderMade) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // fetch_add returns the count before the call, so a nonzero value means another thread is still
  // inside. The vector is not locked here; it relies on the very rule under test. The spin keeps
  // each call open long enough for an overlap to show.
  host_.send = [&](const MessageBody& b) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    sent_.push_back(b);
    for (volatile int spin = 0; spin < 2000; spin = spin + 1) {
    }
    inside.fetch_sub(1);
  };
  ScanResults results(host_);
  results.open(task_, false);
  // From here on report() only queues and deliver() does the sending, as the empty vector after
  // the first report shows.
  results.queueSends();
  u32 flags = kEngineReportClean;
  ScanObject first = object("/t9/first");
  results.report(0, false, flags, first, {});
  EXPECT_TRUE(sent_.empty());
  results.deliver();
  ASSERT_EQ(sent_.size(), 1u);
  sent_.clear();

  constexpr int kThreads = 4, kEach = 1500;
  std::mutex jobLock;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ScanObject o = object("/t" + std::to_string(t) + "/" + std::to_string(i));
        {
          // The lock ends before deliver(), so the threads report one at a time but compete to
          // send.
          std::lock_guard lock(jobLock);
          u32 f = kEngineReportClean;
          results.report(0, false, f, o, {});
        }
        results.deliver();
      }
    });
  // Joining first makes the vector safe to read without a lock. All 4 * 1500 = 6000 messages must
  // be there by then, so a thread whose message was left to another sender has not lost it.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(sent_.size(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const MessageBody& b : sent_) {
    const std::vector<std::string> parts =
        split(std::string(b.text(kResultObjectName, kResultObjectNameSize)), '/');
    ASSERT_EQ(parts.size(), 3u);
    // "/t2/17" gives thread 2, number 17; the empty part before the first slash is why three parts
    // are required.
    const int t = std::stoi(parts[1].substr(1)), i = std::stoi(parts[2]);
    // Each thread has its own counter, so threads may interleave freely, but a lost, repeated or
    // swapped message within one thread fails.
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
}

TEST_F(ResultsTest, DetectionsFlagsAndTheJobsEngineWord) {
  ScanResults results(host_);
  results.open(task_, false);
  struct Case {
    ScanObject o;
    u32 flags;
    u32 value376;
  };
  std::vector<Case> cases;
  // The name contains "known", which the fixture's isKnown looks for, and begins with '/', which
  // its onFixedDisk takes for a fixed disk.
  cases.push_back({object("/a/known.com", kObjectQueued, 0),
                   kResultQueued | kResultFixedDisk | kResultKnown, 0});
  // Members do not get the fixed-disk flag although their paths also begin with '/'. PACK_ZIP adds
  // the packed-member flag, while PACK_EXE below yields a plain member only.
  cases.push_back({object("/a/z.zip\\x.com", kObjectQueued, PACK_ZIP),
                   kResultQueued | kResultMember | kResultPackedMember, PACK_ZIP});
  cases.push_back({object("/a/p.exe\\p.exe", 0, PACK_EXE), kResultMember, PACK_EXE});
  cases.push_back(
      {object("/a/c.zip", kObjectContainerListed, 0), kResultContainerFirst | kResultFixedDisk, 0});
  cases.push_back({object("*MEM", kObjectVirtual | kObjectMemory, 0), 0, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.o.name);
    sent_.clear();
    // Declared inside the loop so every case starts from 0x3. A detection adds 0x50000 and keeps
    // the low bits, giving 0x50003.
    u32 flagsEngine = 0x3;
    results.report(RC_VIRUS_FOUND, false, flagsEngine, c.o, detection("EICAR-Test-File"));
    ASSERT_EQ(sent_.size(), 1u);
    const MessageBody& b = sent_[0];
    EXPECT_EQ(b.u32At(kResultFlags), c.flags);
    EXPECT_EQ(b.u32At(kResultValue376), c.value376);
    EXPECT_EQ(b.u32At(kResultValue316), 0x0105u);
    EXPECT_EQ(b.u32At(kResultValue320), 0u);
    // Slot 3 of the engine results: three slots of four bytes make 12.
    EXPECT_EQ(b.u32At(kResultData24 + 12), RC_NOT_FOR_ENGINE);
    EXPECT_EQ(b.text(kResultVirusName, kResultVirusNameSize), "EICAR-Test-File");
    EXPECT_EQ(flagsEngine, 0x50003u);
  }
  // The job keeps its word when asked to, or when the server is not paranoid.
  u32 keep = kEngineKeepAfterFind;
  results.report(RC_VIRUS_FOUND, false, keep, cases[0].o, detection("V"));
  EXPECT_EQ(keep, kEngineKeepAfterFind);
  // The flag is server-wide, so it is removed again after the check; otherwise later reports in
  // this test would run under it too.
  qnscfgSetFlags(SrvFlag::NotParanoid);
  u32 calm = 0;
  results.report(RC_VIRUS_FOUND, false, calm, cases[0].o, detection("V"));
  EXPECT_EQ(calm, 0u);
  qnscfgDelFlags(SrvFlag::NotParanoid);

  // The server's own fixed-disk test agrees with the drive map.
  ResultsHost own = host_;
  // Without a callback ScanResults has to find the drive type itself. The expected value is asked
  // from aGetDriveType, where 3 is a fixed drive, so the test holds on whatever disk the files lie
  // on.
  own.onFixedDisk = nullptr;
  ScanResults mapped(own);
  mapped.open(task_, false);
  const std::string here = file("here.com", "x");
  // Asked twice, so that an answer which changes on the second request is caught.
  for (int i = 0; i < 2; ++i) {
    sent_.clear();
    u32 f = 0;
    mapped.report(30, false, f, object(here), ScanResultBlock{});
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ((sent_[0].u32At(kResultFlags) & kResultFixedDisk) != 0,
              aGetDriveType(here.c_str()) == 3);
  }

  // A name of 300 characters is never cut, which could name another file: it goes out shortened
  // with a visible mark, its file name whole.
  sent_.clear();
  u32 f = 0;
  const std::string longName = "/" + std::string(250, 'n') + "/" + std::string(49, 'e');
  results.report(30, false, f, object(longName), ScanResultBlock{});
  const std::string shown(sent_[0].text(kResultObjectName, kResultObjectNameSize));
  EXPECT_LE(shown.size(), 259u);
  EXPECT_EQ(shown.substr(0, 100), longName.substr(0, 100));
  // The tail is 53 bytes: three for the UTF-8 ellipsis, one for the slash and 49 for the file
  // name.
  EXPECT_EQ(shown.substr(shown.size() - 53), "\xE2\x80\xA6/" + std::string(49, 'e'));
  // A finding's name field is what the note issued for it, given the full name and identity.
  std::vector<std::string> noted;
  ResultsHost noting = host_;
  // Its return value takes the place of the object name in the message, while the callback itself
  // sees the name before any shortening.
  noting.note = [&noted](const MessageBody&, std::string_view name, const FileIdentity& id) {
    noted.emplace_back(name);
    EXPECT_FALSE(id.known);  // never opened here
    return std::string("stand-in");
  };
  ScanResults withNote(noting);
  withNote.open(task_, false);
  sent_.clear();
  withNote.report(RC_VIRUS_FOUND, false, f, object(longName), detection("V"));
  // Result 30 is sent like the detection but never reaches the note, so the list keeps its single
  // entry.
  withNote.report(30, false, f, object(longName), ScanResultBlock{});
  EXPECT_EQ(noted, std::vector<std::string>{longName});
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].text(kResultObjectName, kResultObjectNameSize), "stand-in");
}

TEST_F(ResultsTest, ChangesOfMembers) {
  ScanResults results(host_);
  results.open(task_, false);
  ScanResultBlock change;
  change.engine = 3;
  change.engineResults[3] = RC_CHANGED;
  // Fills the data with 1 to 48, with no zero among them, so a field that reads zero in the
  // message must have been cleared.
  for (u32 i = 0; i < 48; ++i) change.data[i] = static_cast<char>(i + 1);
  struct Case {
    u32 changeFlags;
    u32 packId;
    u32 status, sentFlags;
  };
  // For a member 0x40 is taken out of the change flags: 0x41 leaves 0x1 and is still a change,
  // whereas 0x40 leaves nothing and the status drops to 0, though the message is sent all the
  // same. The object's name is the same in all three cases, so it is packId that decides.
  const Case cases[] = {
      {0x40, PACK_ZIP, 0, 0},             // only what a member cannot keep
      {0x41, PACK_ZIP, RC_CHANGED, 0x1},  // a real change remains
      {0x40, 0, RC_CHANGED, 0x40},        // a plain file keeps everything
  };
  for (const Case& c : cases) {
    sent_.clear();
    change.attributes = c.changeFlags;
    u32 f = 0;
    results.report(RC_CHANGED, false, f, object("/a/z.zip\\m", 0, c.packId), change);
    ASSERT_EQ(sent_.size(), 1u);
    const MessageBody& b = sent_[0];
    EXPECT_EQ(b.status(), c.status);
    EXPECT_EQ(b.u32At(kResultValue316), c.sentFlags);
    EXPECT_EQ(b.u32At(kResultValue320), 3u);
    const bool member = c.packId != 0;
    // The data begins at byte 324, so 336 and 364 are its bytes 12 and 40. Both fields are cleared
    // for a member and kept for a plain file, while the first byte survives in either case.
    EXPECT_EQ(b.u32At(336) == 0, member);
    EXPECT_EQ(b.u32At(364) == 0, member);
    EXPECT_EQ(b.bytes[324], 1);
  }
  sent_.clear();
  // Works from a bare name without a ScanObject: the caller passes the value for the last field,
  // here 77, then session and tag.
  results.reportByName(RC_CHANGED, "/gone/file", 77, 5, 6, change);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].u32At(kResultValue376), 77u);
  EXPECT_EQ(sent_[0].session(), 5u);
  EXPECT_EQ(sent_[0].tag(), 6u);
  EXPECT_EQ(sent_[0].u32At(kResultValue320), 3u);
}

TEST_F(ResultsTest, StatisticsCadence) {
  // The fallback used when the task's own count is empty, hence sends at calls 4 and 8 in that
  // case.
  globalServerCfg->dwStatSendCount = 4;
  struct Case {
    const char* count;
    std::vector<int> sentAfter;  // call numbers (1-based); 0 = the final call
  };
  // The final call sends even between two steps, except with a count of 0, which turns statistics
  // off altogether. FFFFFFFF still sends at the tenth call.
  const Case cases[] = {
      {"3", {3, 6, 9, 0}},
      {"1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},
      {"FFFFFFFF", {10, 0}},
      {"", {4, 8, 0}},
      {"0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    PropertyTask task(9, {{"StatSendCOunt", c.count}});
    ScanResults results(host_);
    results.open(task, false);
    CStt job;
    std::vector<int> calls;
    for (int i = 1; i <= 10; ++i) {
      // Messages pile up across the cases, so a send is recognised by growth of the vector and not
      // by its size.
      const size_t before = sent_.size();
      job.count(CStt::kObjectsScanned, 100);
      results.statistics(3, 4, job, false);
      if (sent_.size() != before) calls.push_back(i);
    }
    const size_t before = sent_.size();
    results.statistics(3, 4, job, true);
    if (sent_.size() != before) calls.push_back(0);
    EXPECT_EQ(calls, c.sentAfter);
  }
  ASSERT_FALSE(sent_.empty());
  // The "0" case sends nothing, so the last message is the final one of the empty-count case: ten
  // objects of 100 bytes, 1000 in total. The counters start at byte 72 and take four bytes each.
  const MessageBody& b = sent_.back();
  EXPECT_EQ(b.id(), MSG_TASK_STATISTICS);
  EXPECT_EQ(b.usedLength(), 104u);
  EXPECT_EQ(b.session(), 3u);
  EXPECT_EQ(b.handle(), 9u);
  EXPECT_EQ(b.tag(), 4u);
  EXPECT_EQ(b.u32At(72 + 4 * CStt::kObjectsScanned), 10u);
  EXPECT_EQ(b.u32At(72 + 4 * CStt::kBytesLow), 1000u);
}

TEST_F(ResultsTest, CountersKeep64BitTotals) {
  CStt s;
  // 0xFFFFFFFF + 2 is 0x100000001, so low and high words both read 1. The folder is counted
  // without a size and leaves the byte total alone.
  s.count(CStt::kObjectsScanned, 0xFFFFFFFFull);
  s.count(CStt::kObjectsScanned, 2);
  s.count(CStt::kFolders);
  u32 c[CStt::kCount];
  s.copy(c);
  EXPECT_EQ(c[CStt::kObjectsScanned], 2u);
  EXPECT_EQ(c[CStt::kFolders], 1u);
  EXPECT_EQ(c[CStt::kBytesLow], 1u);
  EXPECT_EQ(c[CStt::kBytesHigh], 1u);
}

TEST_F(ResultsTest, BatchFileReadByAnIndependentReader) {
  // The colon, slash and backslash each become an underscore in the file name, while the header
  // record keeps the task name as given.
  PropertyTask task(0x77, {{"TaskName", "Night:ly/scan\\x"}, {"FlagsGui", "8"}});
  ScanResults results(host_);
  ASSERT_EQ(results.open(task, true), 0u);
  const std::string expected = (root_ / "log" / "Night_ly_scan_x.batch").string();
  EXPECT_EQ(results.batchPath(), expected);
  u32 f = kEngineReportClean;
  results.report(RC_VIRUS_FOUND, false, f, object("/d/eicar.com", kObjectQueued),
                 detection("EICAR"));
  results.report(0, false, f, object("/d/clean.txt"), ScanResultBlock{});
  CStt job;
  job.count(CStt::kObjectsScanned, 68);
  results.statistics(11, 22, job, true);
  // While the batch file takes the records, neither results nor statistics reach the client.
  EXPECT_TRUE(sent_.empty());
  // The file is checked and decoded only after close(), when the writer has finished with it.
  results.close();
  EXPECT_EQ(aCheckDataFileValidity(expected.c_str()), 0u);
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::others_all, fs::perms::none);

  int status = -1;
  auto rows = decode(expected, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"S", "ok"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"H", std::to_string(now_),
                                               "TaskName=Night:ly/scan\\x", "FlagsGui=8"}));
  // Session 11 and task 0x77 are stored as 0, but tag 22 is kept. 261 is 0x0105 from the block,
  // and the last field lists the engine results slot by slot.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"R", "0x20130", "34520", "380", "0", "0", "22",
                                               "/d/eicar.com", "0x80000008", "261", "0", "EICAR",
                                               "0", "34520,0,0,34522,0,0"}));
  EXPECT_EQ(rows[3][7], "/d/clean.txt");
  EXPECT_EQ(rows[3][2], "0");
  EXPECT_EQ(rows[4][0], "T");
  EXPECT_EQ(rows[4][2], "0");  // session and task are not kept
  EXPECT_EQ(rows[4][3], "0");
  // The task's counters follow eight other values. The 68 passed to count() was a size in bytes,
  // so the object counter reads 1.
  EXPECT_EQ(split(rows[4][5], ',')[8 + CStt::kObjectsScanned], "1");
}

// A full disk ends the batch file at its last whole record; the client is told which file failed
// and why, and gets the record that did not fit.
TEST_F(ResultsTest, AFullLogFolderIsSaidAndNoResultIsLost) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs as the log folder";
  const fs::path log = root_ / "log";
  ASSERT_EQ(::mount("qn_full", log.c_str(), "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
  // Also runs when an assertion leaves the test early. It is declared before the ScanResults and
  // therefore destroyed after it; MNT_DETACH lets the unmount succeed even if something still
  // holds the folder.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{log};
  PropertyTask task(0x77, {{"TaskName", "Full"}, {"FlagsGui", "8"}});
  ScanResults results(host_);
  ASSERT_EQ(results.open(task, true), 0u);
  const std::string batch = results.batchPath();
  u32 f = 0;
  int reported = 0;
  // The limit of 1000 makes the test fail instead of running forever if the full disk is never
  // noticed.
  while (sent_.empty() && reported < 1000) {
    results.report(RC_VIRUS_FOUND, false, f, object("/d/eicar.com"), detection("EICAR"));
    ++reported;
  }
  // The one report that hits the full disk yields two messages: first the write fault carrying the
  // batch file's path, then the detection itself.
  ASSERT_EQ(sent_.size(), 2u) << "after " << reported << " results";
  EXPECT_EQ(sent_[0].status(), plat::kErrWriteFault);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent_[0].bytes + kResultObjectName)), batch);
  EXPECT_EQ(sent_[1].status(), static_cast<u32>(RC_VIRUS_FOUND));
  // After the failure results go straight to the client, one message each, and the fault is not
  // announced again.
  results.report(RC_VIRUS_FOUND, false, f, object("/d/next.com"), detection("EICAR"));
  EXPECT_EQ(sent_.size(), 3u);
}

TEST_F(ResultsTest, BatchFileNamesNeverLeaveTheLogFolder) {
  const fs::path log = root_ / "log";
  // A name that exists (here a link to a file elsewhere) is never opened; the next number is used.
  const std::string outside = file("outside", "keep");
  fs::create_symlink(outside, log / "Daily.batch");
  ScanResults first(host_);
  PropertyTask daily(1, {{"TaskName", "Daily"}});
  // The link occupies Daily.batch, so the first run takes number 1 and the second, with
  // Daily1.batch now present, number 2.
  ASSERT_EQ(first.open(daily, true), 0u);
  EXPECT_EQ(first.batchPath(), (log / "Daily1.batch").string());
  ScanResults second(host_);
  ASSERT_EQ(second.open(daily, true), 0u);
  EXPECT_EQ(second.batchPath(), (log / "Daily2.batch").string());
  EXPECT_EQ(scantest::readBytes(outside), "keep");

  // "." with an empty type would name the log folder's parent: no batch file, results are sent.
  std::strcpy(globalServerCfg->szBatchProcessFileType, "");
  ScanResults dot(host_);
  PropertyTask dotTask(1, {{"TaskName", "."}});
  // 123 is the Win32 code for an invalid name. The object remains usable after it: the path is
  // empty and the next report is sent.
  EXPECT_EQ(dot.open(dotTask, true), 123u);
  EXPECT_EQ(dot.batchPath(), "");
  u32 f = 0;
  dot.report(30, false, f, object("/x"), ScanResultBlock{});
  EXPECT_EQ(sent_.size(), 1u);
  // Only the slashes are replaced; without them the dots can no longer climb to another folder.
  // The number 0 adds no digit to the name.
  EXPECT_EQ(batchFileName("../../etc/x", "batch", 0), ".._.._etc_x.batch");
}

TEST_F(ResultsTest, LastDetectionAndTheAlertProgram) {
  struct Case {
    u32 address;  // of the detection's session; 0 = the session is gone
    bool allowed;
    bool alert;
  };
  // Addresses hold their first octet in the lowest byte: 0x0A00A8C0 is C0, A8, 00, 0A from the
  // bottom up.
  globalServerCfg->addrLocal = 0x0A00A8C0;  // 192.168.0.10
  const Case cases[] = {
      {0x0B00A8C0, true, true},    // 192.168.0.11: another computer
      {0x0B00A8C0, false, false},  // not allowed by the task
      {5, true, false},            // a local endpoint
      {0x0100007F, true, false},   // 127.0.0.1
      {0x0A00A8C0, true, false},   // this computer's own address
      {0, true, false},            // the session has ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sessions_.clear();
    // For address 0 the map stays empty, so the host's lookup fails as it would for a session that
    // is gone.
    if (c.address) sessions_[11] = c.address;
    started_.clear();
    ScanResults results(host_);
    results.open(task_, false);
    results.lastDetection("Nightly", c.allowed);  // nothing found yet
    EXPECT_TRUE(started_.empty());
    u32 f = 0;
    results.report(RC_VIRUS_FOUND, false, f, object("/d/v.com"), detection("Bad.Virus"));
    results.lastDetection("Nightly", c.allowed);
    results.lastDetection("Nightly", c.allowed);  // once per job
    ASSERT_EQ(started_.size(), c.alert ? 1u : 0u);
    if (c.alert) {
      // Only a permitted detection from another computer gets this far; the program is taken from
      // the folder given by orxGetROFolder.
      EXPECT_EQ(started_[0], (std::vector<std::string>{
                                 std::string(orxGetROFolder()) + "/QnLaunch32", "/ow", "/sw"}));
    }
  }
  // Every case reports the same virus, file and task, so the stored values are read once after the
  // loop. The empty default makes a missing entry fail its comparison.
  char value[300];
  qnscfgGetProfileString("Virus", "VirusName", "", value, sizeof value);
  EXPECT_STREQ(value, "Bad.Virus");
  qnscfgGetProfileString("Virus", "VirusTask", "", value, sizeof value);
  EXPECT_STREQ(value, "Nightly");
  qnscfgGetProfileString("Virus", "VirusFile", "", value, sizeof value);
  EXPECT_STREQ(value, "/d/v.com");
  qnscfgGetProfileString("Virus", "VirusDate", "", value, sizeof value);
  EXPECT_EQ(std::string(value), std::to_string(now_));
  qnscfgGetProfileString("Virus", "VirusUser", "", value, sizeof value);
  EXPECT_EQ(std::string(value),
            std::string(globalServerCfg->szNetDomain) + "\\" + globalServerCfg->szNetUser);
}

}  // namespace
