/*
 * Drives the module through its exports on real files in a scratch folder and checks return codes,
 * stored flags and counts. The fixture gives each of its tests an empty database and a clock the
 * test can move; its scan helper fills an object, opens it and hands it to dbfScan. The kill test
 * works without the fixture: it runs a separate writer program, kills it part way and then opens
 * what it left. Both choose the database folder through an environment variable, which must be set
 * before the folders are reloaded.
 */
#include "plugins/integdb/integdb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/tests/scratch_dir.h"
#include "platform/recordfile/record_file.h"
#include "protocol/result_codes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Shared by the fixture's tests and not reset between them, so a test that moves it has to move it
// back.
u32 g_now = 1000000000;
u32 fakeNow() { return g_now; }

class IntegDb : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "dbf");
    ::setenv("Quarn32_DBFPath", (dir / "dbf").c_str(), 1);
    qn::reloadProcessFolders();
    qn::integdb::setClock(fakeNow);
    ASSERT_EQ(dbfInitialize(), 0u);
    // 9 is neither possible answer, so a call that left created unwritten would fail the check
    // below.
    u8 created = 9;
    ASSERT_EQ(dbfInitializeDatabase(&created), 0u);
    EXPECT_EQ(created, 1);
  }
  void TearDown() override {
    dbfCloseDatabase();
    dbfClose();
    qn::integdb::setClock(nullptr);
    ::unsetenv("Quarn32_DBFPath");
    qn::reloadProcessFolders();
  }
  // Scans one file as the server does: filled object, open access, the module's compare.
  u32 scan(const std::string& path, u32 flags = 0, ScanResultBlock* out = nullptr) {
    ScanObject obj;
    EXPECT_EQ(ScanObjectFill(&obj, path.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
    ObjectAccess access;
    ObjectAccessInit(&access, &obj, false);
    EXPECT_EQ(ObjectOpen(&access, false), 0u);
    ScanResultBlock block;
    u32 rc = dbfScan(&access, &block, flags);
    ObjectClose(&access);
    // dbfScan fills the block only on RC_CHANGED, so callers look at it after that code alone.
    if (out) *out = block;
    return rc;
  }
  // Rewrites a file with the same size and times.
  void rewriteKeepingTimes(const std::string& path, const std::string& content) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    qntest::writeFile(path, content);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  qntest::ScratchDir dir;
};

TEST_F(IntegDb, NewAcceptedChangedRepaired) {
  const std::string f = dir / "file.bin";
  qntest::writeFile(f, "original content of the file");
  ScanResultBlock block;
  EXPECT_EQ(scan(f, 0, &block), RC_CHANGED);
  EXPECT_EQ(block.attributes, 0x1u | 0x20000000 | 0x100 | 0x200);  // as reported: masked
  EXPECT_EQ(block.engine, 3);
  EXPECT_EQ(scan(f), 0u);  // reported once until the user decides
  // The record exists but holds no accepted fingerprint yet, while the unknown path below has no
  // record at all.
  EXPECT_EQ(dbfGetRepairData(f.c_str(), nullptr), RC_NO_REPAIR_DATA);
  EXPECT_EQ(dbfGetRepairData((dir / "none").c_str(), nullptr), RC_NOT_IN_DB);
  u32 before = 0;
  EXPECT_EQ(dbfIgnore(f.c_str(), 1, &before), 0u);
  // The stored flags hold two bits more than the first report, 0x8 and 0x10000000.
  EXPECT_EQ(before, 0x1u | 0x8 | 0x20000000 | 0x100 | 0x200 | 0x10000000);
  EXPECT_EQ(scan(f), 0u);

  // Same size and times, other content: seen when the content is read, not with "only when
  // changed", nor with "never".
  rewriteKeepingTimes(f, "ORIGINAL content of the file");
  // The two restricted scans have to come before the full one: once it has reported the change,
  // the record is unconfirmed and a further scan would return 0 anyway.
  EXPECT_EQ(scan(f, kIntegContentIfChanged), 0u);
  EXPECT_EQ(scan(f, kIntegNoContent), 0u);
  EXPECT_EQ(scan(f, 0, &block), RC_CHANGED);
  EXPECT_EQ(block.attributes & kIntegChangeBits, 0x100u);
  u8 fp[kFingerprintSize];
  EXPECT_EQ(dbfGetRepairData(f.c_str(), fp), 0u);
  // Offset 32 holds the first bytes of the file. They are still the lower-case ones because the
  // scan wrote the current fingerprint and left the saved one alone.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fp + 32), 8), "original");
  EXPECT_EQ(dbfSetRepaired(f.c_str()), 0u);
  EXPECT_EQ(dbfIsHere(f.c_str()), 0u);

  // A new file ignored is forgotten and reported again.
  const std::string g = dir / "other.bin";
  qntest::writeFile(g, "x");
  EXPECT_EQ(scan(g), RC_CHANGED);
  // Deleting the record is what makes the scan after it report again; a record left unconfirmed
  // would have given 0.
  EXPECT_EQ(dbfIgnore(g.c_str(), 0, nullptr), 0u);
  EXPECT_EQ(dbfIsHere(g.c_str()), RC_NOT_IN_DB);
  EXPECT_EQ(scan(g), RC_CHANGED);
  // Names differing only in case are two files.
  const std::string G = dir / "OTHER.bin";
  qntest::writeFile(G, "x");
  EXPECT_EQ(scan(G), RC_CHANGED);
  EXPECT_EQ(dbfGetSize(), 3u);
}

TEST_F(IntegDb, MaintenanceKeepsRecentAcceptedRecordsOnly) {
  const std::string a = dir / "a", b = dir / "b", c = dir / "c";
  for (const auto& p : {a, b, c}) qntest::writeFile(p, p);
  for (const auto& p : {a, b, c}) EXPECT_EQ(scan(p), RC_CHANGED);
  EXPECT_EQ(dbfIgnore(a.c_str(), 1, nullptr), 0u);  // accepted now
  // 200 days are 17280000 seconds, more than the 16070400 maintenance allows, so b is too old once
  // the clock is back. The third file goes for another reason: it was never accepted.
  g_now -= 200 * 86400;
  EXPECT_EQ(dbfIgnore(b.c_str(), 1, nullptr), 0u);  // accepted 200 days ago
  g_now += 200 * 86400;
  u32 kept = 0, removed = 0;
  EXPECT_EQ(dbfMaintenance(&kept, &removed, 1, nullptr), 0u);
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(dbfIsHere(a.c_str()), 0u);
  EXPECT_EQ(dbfIsHere(b.c_str()), RC_NOT_IN_DB);
  EXPECT_EQ(dbfMaintenance(nullptr, nullptr, 0, nullptr), 0u);
}

TEST_F(IntegDb, DamagedDatabaseSetAsideAndRecreated) {
  const std::string f = dir / "file";
  qntest::writeFile(f, "data");
  EXPECT_EQ(scan(f), RC_CHANGED);
  EXPECT_EQ(dbfCloseDatabase(), 0u);
  u8 created = 9;
  EXPECT_EQ(dbfInitializeDatabase(&created), 0u);
  EXPECT_EQ(created, 0);  // the records survived
  EXPECT_EQ(dbfIsHere(f.c_str()), 0u);
  EXPECT_EQ(dbfCloseDatabase(), 0u);
  qntest::writeFile(dir / "dbf/dbfInt1.dat", std::string(8192, 'Z'));
  EXPECT_EQ(dbfInitializeDatabase(&created), 0u);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(fs::exists(dir / "dbf/dbfInt1.dat.dat"));
  EXPECT_EQ(dbfGetSize(), 0u);
}

// A build killed part way: the database opens as it was (not set aside), keeps every file whose
// acceptance was answered, and takes new records.
TEST(IntegDbKill, BuildKilledKeepsEveryAcceptedFile) {
  qntest::ScratchDir dir;
  fs::create_directories(dir / "dbf");
  fs::create_directories(dir / "files");
  for (int i = 0; i < 6000; ++i)
    qntest::writeFile(dir / ("files/f" + std::to_string(i)), "content of file " + std::to_string(i));
  ::setenv("Quarn32_DBFPath", (dir / "dbf").c_str(), 1);
  qn::reloadProcessFolders();

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The writer's standard output becomes the pipe. Its copy of the read end is closed, and so is
  // the write end here after the spawn, so that read returns 0 if the writer ends early.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = QN_INTEGDB_WRITER, folder = dir / "files";
  char* argv[] = {program.data(), folder.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Killed once well past a few batches: the last count read is a lower bound of what it accepted.
  u32 reached = 0;
  std::string line;
  char c;
  while (reached < 5000 && ::read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    reached = static_cast<u32>(std::stoul(line));
    line.clear();
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  ASSERT_GE(reached, 5000u);

  ASSERT_EQ(dbfInitialize(), 0u);
  u8 created = 9;
  ASSERT_EQ(dbfInitializeDatabase(&created), 0u);
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(fs::exists(dir / "dbf/dbfInt1.dat.dat"));
  // The writer took the files in the folder's order; count the accepted ones and check the rest.
  u32 accepted = 0, unreadable = 0;
  // Records are keyed by the path string, so the folder is walked from the same path the writer
  // was given.
  for (const auto& e : fs::directory_iterator(dir / "files")) {
    u8 fp[kFingerprintSize];
    const u32 rc = dbfGetRepairData(e.path().c_str(), fp);
    if (rc == 0) ++accepted;
    // Files the writer had scanned but not accepted, or not yet reached, may answer with these two
    // codes; another code means a record could not be read.
    if (rc != 0 && rc != RC_NO_REPAIR_DATA && rc != RC_NOT_IN_DB) ++unreadable;
  }
  EXPECT_EQ(unreadable, 0u);
  // More may be accepted than was read from the pipe, since the writer kept going until the signal
  // arrived.
  EXPECT_GE(accepted, reached);
  const u32 size = dbfGetSize();
  const std::string extra = dir / "extra";
  qntest::writeFile(extra, "a file after the crash");
  ScanObject obj;
  ASSERT_EQ(ScanObjectFill(&obj, extra.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
  ObjectAccess access;
  ObjectAccessInit(&access, &obj, false);
  ASSERT_EQ(ObjectOpen(&access, false), 0u);
  ScanResultBlock block;
  EXPECT_EQ(dbfScan(&access, &block, 0), RC_CHANGED);
  ObjectClose(&access);
  EXPECT_EQ(dbfIgnore(extra.c_str(), 1, nullptr), 0u);
  EXPECT_EQ(dbfGetSize(), size + 1);
  dbfCloseDatabase();
  dbfClose();
  ::unsetenv("Quarn32_DBFPath");
  qn::reloadProcessFolders();
}

}  // namespace
