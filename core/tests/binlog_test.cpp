/*
 * Writes binary logs through alogStart, the alog*Info calls and alogStop, then reads them back
 * with a separate Python script and compares the decoded rows. The fixture points Quarn32_LOGPath
 * at a scratch folder for each test, so a log given by bare name lands there. A log has to be
 * stopped before it is decoded or checked, because its start holds only a filler while it is open.
 * The tests go from record contents to appending with a backup, writers on several threads,
 * rotation at a size limit and failed opens.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "core/product_constants.h"
#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/clock.h"
#include "platform/win/thread.h"
#include "platform/win/win_error.h"

namespace {

using Row = std::vector<std::string>;

// Decodes a log with the independent Python reader; the pad goes to it through a file.
std::vector<Row> decode(const qntest::ScratchDir& dir, const std::string& log) {
  // The length is given explicitly, so a zero byte in the pad does not end the copy early.
  std::string pad(reinterpret_cast<const char*>(qn::kScramblerPad.data()),
                  qn::kScramblerPad.size());
  qntest::writeFile(dir / "pad.bin", pad);
  // Starts at a value the check below refuses, so only a stored status of 0 counts as success.
  int status = -1;
  std::string out =
      qntest::runCapture("/usr/bin/python3 " + qntest::sourceDir() +
                             "/core/tests/binlog_decode.py " + dir / "pad.bin" + " '" + log + "'",
                         &status);
  // ASSERT needs a void function, so a failed decoder is only recorded here; the callers' checks
  // on the row count then stop the test.
  EXPECT_EQ(status, 0) << out;
  // A row's columns are the row kind ("H" header or "R" record), type, time, thread id, record
  // kind, size, and from column 6 on the record's own fields.
  std::vector<Row> rows;
  for (auto& line : qntest::splitLines(out)) rows.push_back(qntest::splitTabs(line));
  return rows;
}

class BinLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Quarn32_LOGPath", dir.path().c_str(), 1);
    // Comes after setenv, so that the folder names are taken again with the new value in place.
    qn::reloadProcessFolders();
  }
  void TearDown() override {
    ::unsetenv("Quarn32_LOGPath");
    // Without this second reload later tests in the same process could go on using this test's
    // folder.
    qn::reloadProcessFolders();
  }
  qntest::ScratchDir dir;
};

TEST_F(BinLog, EveryKindRoundTripsThroughIndependentReader) {
  CLogSession* s = alogStart("Quarn32", true);
  ASSERT_NE(s, nullptr);
  // A bare name gets the log folder in front and ".log" behind it.
  const std::string path = dir / "Quarn32.log";
  EXPECT_EQ(s->FileName(), path);
  // While open the file starts with the filler.
  EXPECT_EQ(qntest::readFile(path).substr(0, 16), " LOGSTAMPFILLER ");

  qntest::writeFile(dir / "data.bin", std::string(1234, 'x'));
  u8 command[308];
  // The cast wraps at 256, so bytes 256 to 307 repeat 0 to 51; the expected hex text uses i & 0xFF
  // to match.
  for (int i = 0; i < 308; ++i) command[i] = static_cast<u8>(i);
  // Longer than a record takes: 259 characters and the terminator, 260 bytes, are expected back.
  const std::string longText(400, 'L');
  // The "%s" has to come back unchanged, which shows that the text is not used as a format string.
  alogLogInfo(s, "hello %s world");
  alogLogInfo(s, "");
  alogLogInfo(s, longText.c_str());
  alogThreadInfo(s, "Write Log Thread", 1);
  alogFileInfo(s, (dir / "data.bin").c_str());
  alogFileInfo(s, (dir / "missing.bin").c_str());  // writes nothing
  alogFlagStateInfo(s, 1, "UseInitLog");
  alogOperationResultInfo(s, 34505, "Connect");
  alogUpdTypeInfo(s, 2);
  alogUpdFolderInfo(s, 3, "keep");
  alogUpdProtocolInfo(s, 1);
  alogUpdCmdInfo(s, 87, command);
  // A null session is accepted and leaves no row, so the total stays at one header and 11 records.
  alogLogInfo(nullptr, "dropped");
  // Taken on the thread that wrote the records, since each record carries its writer's thread id.
  const u32 tid = plat::currentThreadId();
  alogStop(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(aCheckDataFileValidity(path.c_str()), 0u);

  auto rows = decode(dir, path);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0][0], "H");
  EXPECT_EQ(rows[0][1], "0");  // stamped, no longer the filler
  std::string cmdHex;
  for (int i = 0; i < 308; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i & 0xFF);
    cmdHex += b;
  }
  // type, kind, size, fields after the size column
  const std::vector<Row> want = {
      {"8", "1", "15", "hello %s world"},
      {"8", "1", "1", ""},
      {"8", "1", "260", std::string(259, 'L')},
      {"64", "2", "18", "1", "Write Log Thread"},
      {"5", "3", std::to_string(20 + (dir / "data.bin").size() + 1), "1234", "0", "0", "0", "0",
       dir / "data.bin"},
      {"8", "8", "12", "1", "UseInitLog"},
      {"8", "9", "12", "34505", "Connect"},
      {"2048", "11", "4", "2"},
      {"2048", "12", "6", "3", "keep"},
      {"2048", "13", "1", "1"},
      {"2048", "14", "312", "87", cmdHex},
  };
  // The first three entries of want are columns 1, 4 and 5 of the row; the rest is compared from
  // column 6. Sizes count the terminator: "hello %s world" has 14 characters and gives 15,
  // "Connect" with its 4-byte code gives 4 + 7 + 1 = 12, and the command gives 4 + 308 = 312.
  for (size_t i = 0; i < want.size(); ++i) {
    const Row& r = rows[i + 1];
    // Has to be fatal, because r.begin() + 6 below is valid only with at least six columns.
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(r[0], "R");
    EXPECT_EQ(r[1], want[i][0]) << i;
    EXPECT_EQ(r[4], want[i][1]) << i;
    EXPECT_EQ(r[5], want[i][2]) << i;
    EXPECT_EQ(r[3], std::to_string(tid));
    EXPECT_LT(std::stoul(r[2]), 60000u) << "time is relative to the session's start";
    EXPECT_EQ(Row(r.begin() + 6, r.end()), Row(want[i].begin() + 3, want[i].end())) << i;
  }
}

TEST_F(BinLog, AppendKeepsHeaderBacksUpAndUsesSystemTicks) {
  CLogSession* s = alogStart((dir / "upd.log").c_str(), true);
  ASSERT_NE(s, nullptr);
  alogLogInfo(s, "first run");
  alogStop(&s);
  // Read before the log is opened again, so that the backup can be compared byte for byte with the
  // finished first run.
  const std::string firstRun = qntest::readFile(dir / "upd.log");

  s = alogStart((dir / "upd.log").c_str(), false);
  ASSERT_NE(s, nullptr);
  // Opening for append already makes the backup, before anything is added to the log.
  EXPECT_EQ(qntest::readFile(dir / "upd.ori"), firstRun);
  // Taken just before the write as a lower bound: an appended record carries the system tick
  // count, not the time since the session began.
  const u32 before = plat::tickCount();
  alogLogInfo(s, "second run");
  alogStop(&s);
  EXPECT_EQ(aCheckDataFileValidity((dir / "upd.log").c_str()), 0u);

  auto rows = decode(dir, dir / "upd.log");
  ASSERT_EQ(rows.size(), 3u);  // one header, two records
  EXPECT_EQ(rows[1][6], "first run");
  EXPECT_EQ(rows[2][6], "second run");
  EXPECT_GE(std::stoul(rows[2][2]), before);  // plain system tick count

  // A new file in truncate mode starts over, keeping the old one as the backup.
  s = alogStart((dir / "upd.log").c_str(), true);
  alogStop(&s);
  // Only the header is left, as nothing was logged in the new session, while the backup now holds
  // the three rows of the appended log.
  EXPECT_EQ(decode(dir, dir / "upd.log").size(), 1u);
  EXPECT_EQ(decode(dir, dir / "upd.ori").size(), 3u);
}

TEST_F(BinLog, EightWritersGiveWholeRecords) {
  CLogSession* s = alogStart("writers", true);
  ASSERT_NE(s, nullptr);
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([s, t] {
      for (int i = 0; i < kEach; ++i) {
        // The number and the filler both follow from t and i, so a mixed or cut record cannot
        // match. Writer 2 at i = 3 logs "w2-3-ccc".
        std::string text = "w" + std::to_string(t) + "-" + std::to_string(i) + "-" +
                           std::string(static_cast<size_t>(i % 200), 'a' + t);
        alogLogInfo(s, text.c_str());
      }
    });
  // The writers use s, so they have to end before alogStop takes the session away.
  for (auto& w : writers) w.join();
  alogStop(&s);
  auto rows = decode(dir, dir / "writers.log");
  ASSERT_EQ(rows.size(), 1u + kThreads * kEach);
  std::vector<int> next(kThreads, 0);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i][0], "R");
    const std::string& text = rows[i][6];
    // Reads a single digit, which holds while kThreads is at most 10.
    int t = text[1] - '0';
    // Skips "w2-"; stoi then stops at the next dash, so "3-ccc" gives 3.
    int seq = std::stoi(text.substr(3));
    EXPECT_EQ(seq, next[t]++) << "records of one writer stay in order";
    EXPECT_EQ(text, "w" + std::to_string(t) + "-" + std::to_string(seq) + "-" +
                        std::string(static_cast<size_t>(seq % 200), 'a' + t));
  }
}

TEST_F(BinLog, LiveLogRotatesPastItsLimit) {
  CLogSession* s = alogStart("rot", true);
  ASSERT_NE(s, nullptr);
  s->SetMaxSize(4096);
  // Each text takes 101 bytes with its terminator, so 100 of them need at least 10100 bytes and
  // have to pass the 4096 limit.
  for (int i = 0; i < 100; ++i) alogLogInfo(s, std::string(100, 'r').c_str());
  alogStop(&s);
  const auto live = std::filesystem::file_size(dir / "rot.log");
  EXPECT_LE(live, 4096u);
  EXPECT_EQ(aCheckDataFileValidity((dir / "rot.log").c_str()), 0u);
  EXPECT_EQ(aCheckDataFileValidity((dir / "rot.ori").c_str()), 0u);
  auto rows = decode(dir, dir / "rot.ori");
  // The backup has to be a well filled log: 30 texts alone take 3030 of the 4096 bytes.
  EXPECT_GT(rows.size(), 30u);
  EXPECT_EQ(rows.back()[0], "R");
}

TEST_F(BinLog, OpenFailures) {
  // Cleared first, to tell two kinds of failure apart: a null or empty name returns null and
  // leaves the last error at 0, a missing folder sets it.
  plat::setLastError(0);
  EXPECT_EQ(alogStart(nullptr, true), nullptr);
  EXPECT_EQ(alogStart("", true), nullptr);
  EXPECT_EQ(plat::getLastError(), 0u);
  EXPECT_EQ(alogStart((dir / "no/such/dir/x.log").c_str(), true), nullptr);
  EXPECT_NE(plat::getLastError(), 0u);
  CLogSession* none = nullptr;
  EXPECT_EQ(alogStop(&none), 0u);
  EXPECT_EQ(alogStop(nullptr), 0u);
}

}  // namespace
