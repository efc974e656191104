/*
 * These tests run the integrity engine through an EngineTable over the real database module, each
 * in its own data folder. The fixture's start() writes the ini setting, initializes the core,
 * installs the host and starts the table; waitReady() then has to see the maintenance pass end
 * before sizes and scans mean anything. After that a test opens a session, whose number scan()
 * passes along, and changes files on disk between scan, accept and repair calls. Notices from the
 * engine collect in a shared vector under a lock.
 */
#include "engine/integrity/integrity_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "core/tests/test_env.h"
#include "engine/info/repair_request.h"
#include "engine/scan/object_access.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::integrity::integrityModulePath;

// The test does not create the program folder, so the expected paths follow from the text of the
// setting alone.
TEST(IntegrityModulePath, BareNamesInTheProgramFolderOnly) {
  const std::string ro = (fs::temp_directory_path() / "qn_ro_integrity").string();
  ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  // Called after each change of the variable, here and at the end, so that folder lookups follow
  // the environment and later tests do not inherit this folder.
  qn::reloadProcessFolders();
  struct Case {
    const char* setting;
    const char* file;  // "" = not loaded at all
  } cases[] = {
      {"QnIntegDb1.so", "QnIntegDb1.so"},   {"QnIntegDb1", "QnIntegDb1.so"},
      {"QnIntegDb.dll", "QnIntegDb.so"},    {" \"QnIntegDb1.DLL\" ", "QnIntegDb1.so"},
      {"../QnIntegDb1.so", ""},             {"/tmp/evil.so", ""},
      {"", ""},
  };
  // For example, the setting with blanks, quotes and ".DLL" loses all three and gains ".so", while
  // anything with a directory part, or nothing at all, gives an empty path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string path = integrityModulePath(c.setting);
    EXPECT_EQ(path, *c.file ? (fs::path(ro) / c.file).string() : std::string());
  }
  ::unsetenv("Quarn32_ROPath");
  qn::reloadProcessFolders();
}

// The engine over the real module in the program folder, in a private data folder.
class IntegrityEngine : public qn_test::IsolatedCoreTest {
 protected:
  // The base set-up comes first because dir_ is used below, and the folders are reloaded only once
  // both variables are set. QN_BIN_DIR has to be in the environment.
  void SetUp() override {
    IsolatedCoreTest::SetUp();
    ::setenv("Quarn32_ROPath", std::getenv("QN_BIN_DIR"), 1);
    ::setenv("Quarn32_DBFPath", (dir_ + "/dbf").c_str(), 1);
    fs::create_directories(dir_ + "/dbf");
    fs::create_directories(dir_ + "/files");
    qn::reloadProcessFolders();
  }
  // The engines stop before the host is taken away and before the fixture goes, because the host's
  // callback writes into this object.
  void TearDown() override {
    engines.EnginesStop();
    qn::integrity::setIntegrityHost({});
    ::unsetenv("Quarn32_ROPath");
    ::unsetenv("Quarn32_DBFPath");
    IsolatedCoreTest::TearDown();
  }
  // Starts the table with the integrity engine over the module `setting` names; the set-up result.
  u32 start(const std::string& setting) {
    // The stream truncates the file, so a second start() in the same test sees only its own
    // setting.
    std::ofstream(dir_ + "/rw/Quarn32.ini") << "[Server]\r\nDbfEngine=" << setting << "\r\n";
    EXPECT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    // The callback may run on another thread than the test, since maintenance goes on after
    // start() returns; hence the lock.
    qn::integrity::setIntegrityHost(
        qn::integrity::serverIntegrityHost([this](const MessageBody& b) {
          std::lock_guard lock(noticesLock);
          notices.push_back(b);
        }));
    EngineSetup setup;
    setup.engines[kEngineIntegrity] = &qn::integrity::integrityEngineOps();
    setup.definitionsPresent = [] { return false; };
    // This value remains if the table never reports on the integrity engine, so a missing report
    // cannot pass for success.
    u32 result = 0xFFFFFFFF;
    setup.initLog = [&result](const char* name, u32 rc) {
      if (std::string(name) == "Integrity Engine") result = rc;
    };
    // Starting the table succeeds even when the integrity engine does not come up; that failure
    // shows only in the result captured by initLog.
    EXPECT_EQ(engines.EnginesStart(setup), 0u);
    return result;
  }
  // Waits for the maintenance pass to end.
  bool waitReady() {
    // Any answer but RC_INTEGRITY_UNAVAILABLE ends the wait, even another error, so callers still
    // check the size call themselves. It gives up after 30 seconds.
    return qn::test::pollUntil(
        [&] {
          u32 size = 0;
          return engines.EnginesDbSize(&size) != RC_INTEGRITY_UNAVAILABLE;
        },
        30s);
  }
  std::vector<u32> noticeIds() {
    std::lock_guard lock(noticesLock);
    std::vector<u32> ids;
    for (const auto& b : notices) ids.push_back(b.id());
    return ids;
  }
  // Takes a path through the whole scan sequence: fill the object, open it, scan it in the current
  // session, close it. The block is copied out only on request.
  u32 scan(const std::string& path, ScanResultBlock* out = nullptr) {
    ScanObject obj;
    EXPECT_EQ(ScanObjectFill(&obj, path.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
    ObjectAccess access;
    ObjectAccessInit(&access, &obj, false);
    EXPECT_EQ(ObjectOpen(&access, false), 0u);
    ScanResultBlock block;
    const u32 rc = engines.EnginesScanObject(access.view(), &block, session, 0);
    ObjectClose(&access);
    if (out) *out = block;
    return rc;
  }
  // Works from the path alone, without opening the object first as scan() does.
  u32 repair(const std::string& path) {
    ScanObject obj;
    EXPECT_EQ(ScanObjectFill(&obj, path.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
    RepairRequest request{3, kEngineIntegrity, 0};
    return engines.EnginesRepair(&obj, &request, kEngineIntegrity);
  }
  // Rewrites a file keeping its size and times, as a virus that hides its tracks would.
  static void spoil(const std::string& path, const std::string& content) {
    // The times are read before the write, which changes them, and put back afterwards. The size
    // stays the same only if the caller passes content of the old length.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    qntest::writeFile(path, content);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  static std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }

  // Declared first and so destroyed last, after the lock and the notices that the callback uses;
  // TearDown therefore has to stop it explicitly.
  EngineTable engines;
  u32 session = 0;
  std::mutex noticesLock;
  std::vector<MessageBody> notices;
};

TEST_F(IntegrityEngine, ChangedFilesFoundAndRestored) {
  ASSERT_EQ(start("QnIntegDb1"), 0u);
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(noticeIds(), std::vector<u32>{MSG_INTEGRITY_MAINTAINED});
  // The mask has one bit per engine, and only the integrity engine takes part in this session.
  ASSERT_EQ(engines.EngineSessionOpen(&session, 1u << kEngineIntegrity), 0u);

  const std::string a = dir_ + "/files/a.bin", b = dir_ + "/files/b.bin";
  const std::string aBytes = randomBytes(5000, 1), bBytes = randomBytes(4000, 2);
  qntest::writeFile(a, aBytes);
  qntest::writeFile(b, bBytes);
  ScanResultBlock block;
  for (const std::string& f : {a, b}) {
    // A file without an accepted fingerprint counts as changed, and the kIntegNew bit tells it
    // from one that really changed.
    EXPECT_EQ(scan(f, &block), RC_CHANGED) << f;
    EXPECT_TRUE(block.attributes & kIntegNew);
  }
  // A scan alone makes a file known, before anything is accepted; a path never scanned stays
  // unknown.
  EXPECT_FALSE(engines.EnginesIsKnown((dir_ + "/files/none").c_str()));
  EXPECT_TRUE(engines.EnginesIsKnown(a.c_str()));

  // The first accepted file marks the feature used, once, and tells every session once.
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::IntegrityUsed));
  // Accepting a twice must add neither a second record nor a second notice: three calls end in a
  // size of 2 and one MSG_EMPTY_INTEGRITY.
  for (const std::string& f : {a, b, a}) EXPECT_EQ(engines.EnginesAcceptChange(f.c_str()), 0u);
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::IntegrityUsed));
  char used[8] = {};
  qnscfgGetProfileString("Server", "IntegrityUsed", "", used, sizeof used);
  EXPECT_STREQ(used, "1");
  EXPECT_EQ(noticeIds(), (std::vector<u32>{MSG_INTEGRITY_MAINTAINED, MSG_EMPTY_INTEGRITY}));
  EXPECT_EQ(notices.back().status(), 1u);
  u32 size = 0;
  EXPECT_EQ(engines.EnginesDbSize(&size), 0u);
  EXPECT_EQ(size, 2u);
  // A database made anew in this run reports no deleted files.
  char list[260] = "unset";
  EXPECT_EQ(engines.EnginesScanDeleted((dir_ + "/files").c_str(), session, list, nullptr, nullptr),
            0u);
  // The buffer began as "unset", so a zero first byte proves that the call wrote an empty name.
  EXPECT_EQ(list[0], 0);

  EXPECT_EQ(scan(a), 0u);

  // Start overwritten in place, and bytes put in front: both found, both restored.
  spoil(a, std::string(32, 'V') + aBytes.substr(32));
  qntest::writeFile(b, randomBytes(1000, 3) + bBytes);
  EXPECT_EQ(scan(a, &block), RC_CHANGED);
  // The new content is 32 + 4968 = 5000 bytes with the old times, so content is the only change
  // bit. File b grew from 4000 to 5000 bytes and must show the size bit.
  EXPECT_EQ(block.attributes & kIntegChangeBits, kIntegContent);
  EXPECT_EQ(scan(b, &block), RC_CHANGED);
  EXPECT_TRUE(block.attributes & kIntegSize);
  // Both can be rebuilt: the fingerprint holds the 32 bytes a lost, and the content of b is still
  // whole from offset 1000 on.
  EXPECT_EQ(repair(a), 0u);
  EXPECT_EQ(repair(b), 0u);
  EXPECT_TRUE(qntest::readFile(a) == aBytes);
  EXPECT_TRUE(qntest::readFile(b) == bBytes);
  EXPECT_EQ(scan(a), 0u);  // the same file again, down to its times and owner
  // An unchanged file repairs as unchanged; one without accepted fingerprint has nothing to do.
  EXPECT_EQ(repair(a), RC_UNCHANGED);
  // Scanned but never accepted, so the repair returns 0 and must leave the content as it is.
  const std::string c = dir_ + "/files/c.bin";
  qntest::writeFile(c, "a file first seen now");
  EXPECT_EQ(scan(c), RC_CHANGED);
  EXPECT_EQ(repair(c), 0u);
  EXPECT_EQ(qntest::readFile(c), "a file first seen now");
  // A folder on the way swapped for a link since: the repair writes into no file it leads to.
  const std::string other = dir_ + "/other", spoiled = std::string(32, 'V') + aBytes.substr(32);
  // The spoiled copy could be repaired by its content, as a was above, so the refusal comes from
  // the link on the path. The result 5 is the Win32 access-denied code.
  ASSERT_EQ(::rename((dir_ + "/files").c_str(), (dir_ + "/files.real").c_str()), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  qntest::writeFile(other + "/a.bin", spoiled);
  ASSERT_EQ(::symlink(other.c_str(), (dir_ + "/files").c_str()), 0);
  EXPECT_EQ(repair(a), 5u);
  EXPECT_TRUE(qntest::readFile(other + "/a.bin") == spoiled);
  EXPECT_EQ(engines.EngineSessionClose(session), 0u);
}

TEST_F(IntegrityEngine, NoEngineWithoutAUsableModule) {
  // Three ways to fail: a name with no file behind it, a path that leaves the program folder, and
  // a library that is not a database module.
  for (const char* setting : {"missing", "../bin/QnIntegDb1.so", "libQnCore.so"}) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(start(setting), RC_DB_OPEN);
    EXPECT_FALSE(engines.hasEngine(kEngineIntegrity));
    u32 size = 0;
    // Without the engine in the table the answer is "not supported", distinct from the
    // "unavailable" that waitReady() waits out.
    EXPECT_EQ(engines.EnginesDbSize(&size), plat::kErrNotSupported);
    // Each round is undone so that the next start() initializes the core afresh. TearDown stops
    // the table once more, so a repeated stop has to be harmless.
    engines.EnginesStop();
    qncoreClose(false);
  }
}

// A database that cannot be read is set aside; the engine comes up with a new, empty one.
TEST_F(IntegrityEngine, DamagedDatabaseReplaced) {
  // Written before start(), because the module opens its database while the engine starts.
  qntest::writeFile(dir_ + "/dbf/dbfInt1.dat", std::string(8192, 'x'));
  ASSERT_EQ(start("QnIntegDb1.so"), 0u);
  ASSERT_TRUE(waitReady());
  // Starts at 99 so that the 0 expected below must have been written by the call.
  u32 size = 99;
  EXPECT_EQ(engines.EnginesDbSize(&size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fs::exists(dir_ + "/dbf/dbfInt1.dat.dat"));
}

}  // namespace
