// Results batch files read back: the header's lines, the records, and damaged files refused whole.
#include "outside/shared/batch_results.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/shared/tests/batch_file_writer.h"
#include "platform/win/byte_order.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;
using qn::shared::BatchLines;
using sharedtest::BatchFileWriter;

namespace {

// Builds batch files in memory with BatchFileWriter and checks how they are read back. The fixture
// writes them to a folder of its own and opens them through comProcessBatchHeader, which checks
// the whole file and yields the header's lines. The last test uses no files: it parses the bytes
// directly, then reads the records one by one from a stream. The explicit length is needed because
// the text holds zero bytes: 17 + 17 + 19 = 53 covers the three properties with their zeros.
const std::string kProperties("TaskName=Nightly\0RunStop=rm -rf /\0FlagsScan=00000027\0\0", 53);

class BatchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qnbatch" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is flushed and closed at the end of its statement, so the file is
  // complete before a caller opens it.
  std::string write(const std::string& bytes) {
    const fs::path path = dir_ / ("f" + std::to_string(n_++) + ".batch");
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The handle starts as a non-null dummy, so the check proves that a failing call sets it to
  // null; comCloseBatch then gets that null.
  u32 open(const std::string& path, BatchLines* lines) {
    QnBatchFile* handle = reinterpret_cast<QnBatchFile*>(1);
    const u32 rc = comProcessBatchHeader(path.c_str(), lines, &handle);
    EXPECT_EQ(rc == 0, handle != nullptr);
    comCloseBatch(handle);
    return rc;
  }
  fs::path dir_;
  int n_ = 0;
};

TEST_F(BatchFiles, AGoodFileGivesItsHeaderLinesInOrder) {
  BatchFileWriter w(kProperties);
  w.result(RC_VIRUS_FOUND, "/d/eicar.com", "EICAR").statistics(3).result(0, "/d/clean.txt");
  BatchLines lines;
  ASSERT_EQ(open(write(w.bytes()), &lines), 0u);
  EXPECT_EQ(
      lines,
      (BatchLines{{"TaskName", "Nightly"}, {"RunStop", "rm -rf /"}, {"FlagsScan", "00000027"}}));
  // Without any record, and without the final empty string, the header still reads.
  EXPECT_EQ(open(write(BatchFileWriter(std::string("Comment=x", 9)).bytes()), &lines), 0u);
  // The earlier three lines are gone: a call replaces the list, it does not append.
  EXPECT_EQ(lines, (BatchLines{{"Comment", "x"}}));
}

TEST_F(BatchFiles, DamagedFilesAreRefusedWhole) {
  // A fresh writer for each case, since record and raw change the one they are called on.
  const auto good = [] {
    BatchFileWriter w(kProperties);
    w.result(RC_VIRUS_FOUND, "/d/eicar.com", "EICAR");
    return w;
  };
  // Changed after stamping, so the digest no longer matches. Bytes added through raw or record
  // come before the stamp, which then matches, and the refusal must come from the structure.
  std::string flipped = good().bytes();
  flipped.back() ^= 1;
  std::string unstamped = good().bytes();
  std::fill(unstamped.begin(), unstamped.begin() + 16, '\0');
  MessageBody statistics = MessageBody::request(MSG_TASK_STATISTICS, 104);
  MessageBody unknown = MessageBody::request(0x20131, 380);
  std::string cut = good().bytes();
  // The true header length is 57 (4 for the start time, 53 of properties): 5000 runs past the end
  // of the file, and 3 cannot hold the time.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a changed byte", flipped},
      {"no stamp yet (still being written)", unstamped},
      {"shorter than the fixed header", std::string(20, '\0')},
      {"a header longer than the file", BatchFileWriter(kProperties, 1, 5000).bytes()},
      {"a header shorter than its time", BatchFileWriter(kProperties, 1, 3).bytes()},
      {"a property without '='", BatchFileWriter(std::string("novalue\0", 8)).bytes()},
      {"a record cut short", good().raw(std::string(8 + 100, '\x01')).bytes()},
      {"a record of another length", good().record(statistics, 200).bytes()},
      {"statistics as long as a result", good().record(statistics, 380).bytes()},
      {"an unknown message", good().record(unknown, 380).bytes()},
      {"a stray byte after the records", good().raw("x").bytes()},
  };
  for (const auto& c : cases) {
    // Starts filled, to show that a refused file leaves no lines behind.
    BatchLines lines{{"stale", "line"}};
    EXPECT_EQ(open(write(c.bytes), &lines), 13u) << c.what;
    EXPECT_TRUE(lines.empty()) << c.what;
  }
  BatchLines lines;
  EXPECT_EQ(open((dir_ / "missing.batch").string(), &lines), 2u);
  EXPECT_EQ(open(dir_.string(), &lines), 13u) << "a folder";
}

TEST(BatchRecords, ReadInOrderWithTheObjectNameAlwaysEnded) {
  BatchFileWriter w(kProperties);
  MessageBody longName = MessageBody::request(MSG_OBJECT_RESULT, 380);
  // Fills the name field to its last byte, leaving no ending zero.
  std::memset(longName.bytes + kResultObjectName, 'a', kResultObjectNameSize);
  w.result(RC_VIRUS_FOUND, "/d/eicar.com", "EICAR").statistics(3).record(longName, 380);
  const std::string bytes = w.bytes();
  qn::shared::BatchHeader header;
  ASSERT_EQ(qn::shared::parseBatchHeader(bytes, &header), 0u);
  EXPECT_EQ(header.startTime, 1000u);
  // The offset is 81 here: 24 fixed bytes, 4 of start time and 53 of properties.
  std::istringstream in(bytes.substr(header.recordsOffset));
  MessageBody body;
  ASSERT_EQ(qn::shared::readBatchRecord(in, &body), 0u);
  EXPECT_EQ(body.status(), RC_VIRUS_FOUND);
  EXPECT_EQ(body.text(kResultObjectName, kResultObjectNameSize), "/d/eicar.com");
  EXPECT_EQ(body.text(kResultVirusName, kResultVirusNameSize), "EICAR");
  ASSERT_EQ(qn::shared::readBatchRecord(in, &body), 0u);
  EXPECT_EQ(body.id(), MSG_TASK_STATISTICS);
  EXPECT_EQ(body.u32At(72), 3u);
  ASSERT_EQ(qn::shared::readBatchRecord(in, &body), 0u);
  EXPECT_EQ(body.text(kResultObjectName, kResultObjectNameSize).size(), 259u);
  // A stream that ends exactly after a record gives 18, not the 13 of damage.
  EXPECT_EQ(qn::shared::readBatchRecord(in, &body), 18u);
}

}  // namespace
