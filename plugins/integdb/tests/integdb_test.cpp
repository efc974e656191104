#include "plugins/integdb/integdb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/tests/scratch_dir.h"
#include "engine/engines/engine_table.h"
#include "engine/scan/object_access.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(dbfGetRepairData(f.c_str(), nullptr), RC_NO_REPAIR_DATA);
  EXPECT_EQ(dbfGetRepairData((dir / "none").c_str(), nullptr), RC_NOT_IN_DB);
  u32 before = 0;
  EXPECT_EQ(dbfIgnore(f.c_str(), 1, &before), 0u);
  EXPECT_EQ(before, 0x1u | 0x8 | 0x20000000 | 0x100 | 0x200 | 0x10000000);
  EXPECT_EQ(scan(f), 0u);

  // Same size and times, other content: seen when the content is read, not with "only when
  // changed", nor with "never".
  rewriteKeepingTimes(f, "ORIGINAL content of the file");
  EXPECT_EQ(scan(f, kIntegContentIfChanged), 0u);
  EXPECT_EQ(scan(f, kIntegNoContent), 0u);
  EXPECT_EQ(scan(f, 0, &block), RC_CHANGED);
  EXPECT_EQ(block.attributes & kIntegChangeBits, 0x100u);
  u8 fp[kFingerprintSize];
  EXPECT_EQ(dbfGetRepairData(f.c_str(), fp), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fp + 32), 8), "original");
  EXPECT_EQ(dbfSetRepaired(f.c_str()), 0u);
  EXPECT_EQ(dbfIsHere(f.c_str()), 0u);

  // A new file ignored is forgotten and reported again.
  const std::string g = dir / "other.bin";
  qntest::writeFile(g, "x");
  EXPECT_EQ(scan(g), RC_CHANGED);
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

}  // namespace
