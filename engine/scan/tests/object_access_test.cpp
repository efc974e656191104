#include "engine/scan/object_access.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/engines/signature_engine.h"
#include "engine/scan/packed_in_process.h"
#include "engine/scan/tests/scan_test_env.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
using scantest::ScanEnv;

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
         "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

size_t tempFiles() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(scantest::tempFolder(), ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return n;
}

// An engine that reads every byte of the object and sums them into the result block.
u32 sumScan(const ObjectView& o, ScanResultBlock* r, EngineHandle, u32) {
  u32 sum = 0;
  for (const u8* p = o.viewBase; p < o.viewEnd; p += 512) sum += *p;
  r->attributes = sum;
  return 0;
}
u32 openSession(EngineHandle* h) {
  *h = 1;
  return 0;
}
u32 closeSession(EngineHandle) { return 0; }

class ObjectAccessTest : public ScanEnv {
 protected:
  void TearDown() override {
    EnginesStop();
    ScanEnv::TearDown();
  }
  // Fills `o` for `name` and opens it.
  u32 open(ScanObject& o, ObjectAccess& a, const std::string& name, bool writable = false) {
    if (u32 rc = ScanObjectFill(&o, name.c_str(), false, 0, 0, false, false, nullptr, 0)) return rc;
    ObjectAccessInit(&a, &o, false);
    return ObjectOpen(&a, writable);
  }
  std::string bytesOf(const ObjectAccess& a) {
    return std::string(reinterpret_cast<const char*>(a.viewBase()), a.size());
  }
};

TEST_F(ObjectAccessTest, PlainFilesTypesAndMinimumSize) {
  std::string mz = "MZ";
  mz += std::string("\x10\x00\x02\x00", 4) + std::string(58, '\0');  // 2 pages, 16 in the last
  const std::string exe = file("a.exe", mz);
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, exe), 0u);
  EXPECT_EQ(bytesOf(a), mz);
  EXPECT_EQ(a.binaryType, BINTYPE_MZ);
  EXPECT_EQ(a.imageKind, 1u);
  EXPECT_EQ(a.imageSize, 64u);  // 528 by the header, cut to the file
  EXPECT_EQ(a.view().size(), 64u);
  EXPECT_STREQ(a.view().name, exe.c_str());
  EXPECT_EQ(a.crc, 0u);
  // The file the engines read is the one a later action must still find.
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(o.identity.known);
  EXPECT_EQ(o.identity.inode, static_cast<u64>(st.st_ino));
  EXPECT_EQ(o.identity.changeNanoseconds, static_cast<i64>(st.st_ctim.tv_nsec));
  EXPECT_FALSE(ObjectClose(&a));
  EXPECT_FALSE(a.isOpen());
  // Opened to be changed (a repair), it must still be that file: one put in its place is refused.
  const std::string swapped = file("a.new", mz);
  ASSERT_EQ(::rename(swapped.c_str(), exe.c_str()), 0);
  ObjectAccessInit(&a, &o, false);
  EXPECT_EQ(ObjectOpen(&a, true), RC_OBJECT_CHANGED);
  EXPECT_FALSE(a.isOpen());

  const std::string doc =
      file("b.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, 'd'));
  ASSERT_EQ(open(o, a, doc), 0u);
  EXPECT_EQ(a.binaryType, BINTYPE_COMPOUND);
  EXPECT_EQ(a.imageKind, 2u);
  ObjectClose(&a);

  const std::string data = file("c.dat", std::string(20, 'x'));
  ASSERT_EQ(open(o, a, data), 0u);
  EXPECT_EQ(a.binaryType, BINTYPE_DATA);
  EXPECT_EQ(a.imageKind, 0u);
  EXPECT_EQ(a.imageSize, 0xFFFFFFFFu);
  EXPECT_EQ(a.imageEntry, 0xFFFFFFFFu);
  ObjectClose(&a);

  globalServerCfg->dwMinTestFileSize = 16;
  EXPECT_EQ(open(o, a, file("short", std::string(10, 's'))), RC_NOT_SCANNED);
  EXPECT_FALSE(a.isOpen());
}

TEST_F(ObjectAccessTest, WhatCannotBeOpened) {
  globalServerCfg->dwMinTestFileSize = 0;
  ScanObject o;
  ObjectAccess a;
  const std::string gone = file("gone", "abc");
  ASSERT_EQ(ScanObjectFill(&o, gone.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
  ::unlink(gone.c_str());
  ObjectAccessInit(&a, &o, false);
  EXPECT_EQ(ObjectOpen(&a, false), 2u);

  // Neither a folder nor a pipe is read; the pipe must not hold the scan up.
  EXPECT_EQ(open(o, a, (root_ / "data").string()), 5u);
  const std::string fifo = (root_ / "data" / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open(o, a, fifo), 5u);
  EXPECT_FALSE(a.isOpen());
}

// A descriptor the caller opened is read in place of the name and stays the caller's to close;
// an open to write always opens the name.
TEST_F(ObjectAccessTest, ADescriptorOpenedBeforeIsReadNotTheName) {
  globalServerCfg->dwMinTestFileSize = 0;
  const std::string path = file("opened.bin", "first bytes");
  plat::File held;
  ASSERT_EQ(held.openExisting(path, false), 0u);
  // The name now leads to another file: the access must read the one opened.
  ::unlink(path.c_str());
  file("opened.bin", "another file");
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(ScanObjectFill(&o, path.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
  for (int round = 0; round < 2; ++round) {
    ObjectAccessInit(&a, &o, false);
    a.opened = held.fd();
    ASSERT_EQ(ObjectOpen(&a, false), 0u);
    EXPECT_EQ(bytesOf(a), "first bytes");
    EXPECT_EQ(o.size, 11u);
    ObjectClose(&a);
    char byte = 0;
    EXPECT_EQ(held.readAt(0, &byte, 1), 0u) << "closed by the access";
  }
  // Opened to be changed, the name is opened: here another file than the one decided on.
  ObjectAccessInit(&a, &o, false);
  a.opened = held.fd();
  EXPECT_EQ(ObjectOpen(&a, true), RC_OBJECT_CHANGED);
}

TEST_F(ObjectAccessTest, WritableOpensSeeChanges) {
  const std::string path = file("w.bin", std::string(1000, 'w'));
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, path, true), 0u);
  EXPECT_NE(a.crc, 0u);
  EXPECT_FALSE(ObjectClose(&a));

  ASSERT_EQ(open(o, a, path, true), 0u);
  a.writableView()[10] = 'x';
  EXPECT_TRUE(ObjectClose(&a));

  // A change in the last two bytes is outside the test.
  ASSERT_EQ(open(o, a, path, true), 0u);
  a.writableView()[999] = 'y';
  EXPECT_FALSE(ObjectClose(&a));

  // A file decided on is opened to be changed only without a link on the way: a folder swapped
  // for a link since leads the open nowhere, while a scan still reads by the name it was given.
  const std::string real = std::filesystem::path(path).parent_path() / "real";
  const std::string via = std::filesystem::path(path).parent_path() / "via";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), via.c_str()), 0);
  scantest::writeBytes(real + "/r.bin", std::string(100, 'r'));
  ASSERT_EQ(open(o, a, via + "/r.bin"), 0u);
  ObjectClose(&a);
  ASSERT_TRUE(o.identity.known);
  ObjectAccessInit(&a, &o, false);
  EXPECT_EQ(ObjectOpen(&a, true), 5u);
  EXPECT_FALSE(a.isOpen());

  // Read-only: never reports a change, even when the file changed meanwhile.
  ASSERT_EQ(open(o, a, path), 0u);
  EXPECT_EQ(a.writableView(), nullptr);
  scantest::writeBytes(path, std::string(1000, 'z'));
  EXPECT_FALSE(ObjectClose(&a));
}

// A change made in place is answered as a repair only once it is on disk: where the file system
// cannot make it durable, the close says so.
TEST_F(ObjectAccessTest, AChangeThatCannotReachTheDiskIsSaid) {
  const std::string path = file("d.bin", std::string(1000, 'd'));
  const pid_t child = ::fork();
  if (child == 0) {
    // fsync fails with EIO from here on, as on a failing disk.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(1);
    ScanObject o;
    ObjectAccess a;
    u32 synced = 0;
    if (open(o, a, path, true) != 0) ::_exit(2);
    a.writableView()[10] = 'x';
    if (!ObjectClose(&a, &synced)) ::_exit(3);
    if (synced == 0) ::_exit(4);
    // Nothing changed, nothing to sync.
    if (open(o, a, path, true) != 0 || ObjectClose(&a, &synced) || synced != 0) ::_exit(5);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ObjectAccessTest, SystemAreasAndStoresGoThroughTemporaryCopies) {
  std::string disk(1024, 'm');
  disk[0] = 'M';
  disks_[0] = image("disk0.img", disk);
  drives_['C'] = image("c.img", std::string(600, 'b'));
  globalServerCfg->dwMinTestFileSize = 0;
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, "*MBR0"), 0u);
  EXPECT_EQ(bytesOf(a), disk.substr(0, 512));
  EXPECT_EQ(o.size, 512u);
  EXPECT_FALSE(a.tempName.empty());
  EXPECT_EQ(tempFiles(), 1u);
  EXPECT_FALSE(o.identity.known);  // the copy's is nobody's
  ObjectClose(&a);
  EXPECT_EQ(tempFiles(), 0u);

  ASSERT_EQ(open(o, a, "*BOOTc"), 0u);
  EXPECT_EQ(bytesOf(a), std::string(512, 'b'));
  ObjectClose(&a);
  EXPECT_EQ(open(o, a, "*BOOTQ"), 2u);  // a letter the drive map does not have
  EXPECT_EQ(tempFiles(), 0u);

  ASSERT_EQ(open(o, a, "*MAPI\\profile\\store"), 0u);
  EXPECT_EQ(bytesOf(a), std::string(512, '\0'));
  ObjectClose(&a);
}

TEST_F(ObjectAccessTest, MemoryIsReadUnmaskedOnlyWhenAvailable) {
  globalServerCfg->dwTotalMemory = 8192;
  globalServerCfg->dwMinTestFileSize = 0;
  std::string mem(8192, '\0');
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<char>(i * 13);
  ScanObject o;
  ObjectAccess a;
  // No memory device: the test is not available and the object says so instead of coming out
  // clean.
  qnscfgSetFlags(SrvFlag::MemoryTestAvailable);
  EXPECT_FALSE(probeMemoryTest());
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::MemoryTestAvailable));
  EXPECT_EQ(open(o, a, "*MEM"), 50u);

  image("mem", mem);
  qnscfgSetFlags(SrvFlag::MemoryTestAvailable);
  EXPECT_TRUE(probeMemoryTest());
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::MemoryTestAvailable));
  ASSERT_EQ(open(o, a, "*MEM"), 0u);
  EXPECT_EQ(bytesOf(a), mem);
  // The read held the signature masking (it stays held until a scan releases it).
  EXPECT_TRUE(engineTable().held());
  ObjectClose(&a);

  // Memory that cannot be read to its end is an error for the object.
  globalServerCfg->dwTotalMemory = 3u << 20;
  EXPECT_EQ(open(o, a, "*MEM"), 30u);
  EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(ObjectAccessTest, MembersAreExtractedAndRemoved) {
  const std::string zip = file("a.fake", "container bytes");
  const std::string member = zip + "\\x.com";
  scantest::fakeMembers()[member] = "member bytes here";
  useFakeUnpack();
  globalServerCfg->dwMinTestFileSize = 0;
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, member), 0u);
  EXPECT_EQ(bytesOf(a), "member bytes here");
  EXPECT_EQ(o.size, 17u);
  EXPECT_EQ(a.binaryType, BINTYPE_EXEC_EXT);
  EXPECT_EQ(tempFiles(), 1u);
  EXPECT_FALSE(o.identity.known);  // the copy's is nobody's
  ObjectClose(&a);
  EXPECT_EQ(tempFiles(), 0u);

  // The pack fails: its error, nothing left behind.
  ASSERT_EQ(ScanObjectFill(&o, zip.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
  o.packId = PACK_ZIP;  // as if listed, but the pack does not know it
  ObjectAccessInit(&a, &o, false);
  EXPECT_EQ(ObjectOpen(&a, false), 34602u);
  EXPECT_EQ(tempFiles(), 0u);
  setUnpackApi({});
  EXPECT_EQ(ObjectOpen(&a, false), 50u);
}

TEST_F(ObjectAccessTest, TwoOpenAccessesOnOneThread) {
  globalServerCfg->dwMinTestFileSize = 0;
  ScanObject o1, o2;
  ObjectAccess a1, a2;
  ASSERT_EQ(open(o1, a1, file("1", std::string(3000, '1'))), 0u);
  ASSERT_EQ(open(o2, a2, file("2", std::string(5000, '2'))), 0u);
  EXPECT_EQ(bytesOf(a1), std::string(3000, '1'));
  EXPECT_EQ(bytesOf(a2), std::string(5000, '2'));
}

TEST_F(ObjectAccessTest, FileCutWhileMappedIsAReadError) {
  EngineOps ops;
  ops.EngineOpenSession = openSession;
  ops.EngineCloseSession = closeSession;
  ops.EngineScan = sumScan;
  EngineSetup setup;
  setup.engines[kEngineIntegrity] = &ops;
  ASSERT_EQ(EnginesStart(setup), 0u);
  u32 session = 0;
  ASSERT_EQ(EngineSessionOpen(&session, 1u << kEngineIntegrity), 0u);

  const u64 size = kObjectReadLimit + (1u << 20);
  const std::string path = file("big", std::string(4096, 'b'));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, path), 0u);
  EXPECT_EQ(a.size(), size);
  ScanResultBlock r;
  EXPECT_EQ(ObjectScan(a, &r, session, 0), 0u);
  EXPECT_EQ(r.attributes, 8u * 'b');
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  EXPECT_EQ(ObjectScan(a, &r, session, 0), 30u);
  EXPECT_TRUE(a.viewFaulted());
  ObjectClose(&a);
  EngineSessionClose(session);
}

// EICAR in a real file, found by the standard engine through the engine table, whether the file
// is read or mapped.
TEST_F(ObjectAccessTest, EicarThroughTheEngineTable) {
  ASSERT_EQ(EnginesStart(signatureEngineSetup(scantest::binDir() + "/Quarn32.qdf")), 0u);
  u32 session = 0;
  ASSERT_EQ(EngineSessionOpen(&session, 1), 0u);
  const std::string small = file("eicar.com", eicar());
  std::string large(kObjectReadLimit + 100, 'L');
  large.replace(large.size() - 90, eicar().size(), eicar());
  const std::string big = file("big.com", large);
  for (const std::string& path : {small, big}) {
    SCOPED_TRACE(path);
    ScanObject o;
    ObjectAccess a;
    ASSERT_EQ(open(o, a, path), 0u);
    ScanResultBlock r;
    EXPECT_EQ(ObjectScan(a, &r, session, 0), RC_VIRUS_FOUND);
    EXPECT_STREQ(r.data, "EICAR-Test-File");
    EXPECT_EQ(r.engine, 0);
  }
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, file("clean.com", std::string(5000, 'c'))), 0u);
  ScanResultBlock r;
  EXPECT_EQ(ObjectScan(a, &r, session, 0), 0u);
  EngineSessionClose(session);
}

// Resident file pages of this process, in KiB.
long residentFileKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

// A thorough scan (the flags of a scan after a first finding) walks a large mapped object whole
// but keeps only a window of it resident, and still finds what lies at its end.
TEST_F(ObjectAccessTest, ThoroughScanOfALargeFileKeepsAWindowResident) {
  ASSERT_EQ(EnginesStart(signatureEngineSetup(scantest::binDir() + "/Quarn32.qdf")), 0u);
  u32 session = 0;
  ASSERT_EQ(EngineSessionOpen(&session, 1), 0u);
  constexpr u64 kSize = 192ull << 20;
  const std::string path = file("sparse.bin", "");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kSize - 100));
    out << eicar();
  }
  ScanObject o;
  ObjectAccess a;
  ASSERT_EQ(open(o, a, path), 0u);
  ASSERT_EQ(a.size(), kSize - 100 + eicar().size());
  const long before = residentFileKb();
  ASSERT_GE(before, 0);
  ScanResultBlock r;
  EXPECT_EQ(ObjectScan(a, &r, session, 0x50000), RC_VIRUS_FOUND);
  EXPECT_STREQ(r.data, "EICAR-Test-File");
  // Read whole, the object's pages would all stay resident while it is open.
  EXPECT_LT(residentFileKb() - before, 64l << 10);
  ObjectClose(&a);
  EngineSessionClose(session);
}

TEST_F(ObjectAccessTest, ContainersInUse) {
  const std::string zip = file("a.zip", "z");
  CPackedInProcess job;
  CPackedInProcess& global = packedInProcess();
  global.Add(zip.c_str());
  job.Add(zip.c_str());
  global.Add("*MAPI\\profile\\store");
  EXPECT_EQ(global.IsInUse(zip.c_str()), RC_CONTAINER_IN_USE);
  EXPECT_EQ(global.IsInUse((zip + "\\dir\\member.com").c_str()), RC_CONTAINER_IN_USE);
  EXPECT_EQ(global.IsInUse(file("other", "o").c_str()), 0u);
  EXPECT_EQ(global.IsInUse((root_ / "none").c_str()), 2u);
  EXPECT_EQ(global.IsInUse("*MAPI\\profile\\store"), RC_CONTAINER_IN_USE);
  EXPECT_EQ(global.IsInUse("*MAPI\\profile\\store\\Inbox\\??01??\\a.doc"), RC_CONTAINER_IN_USE);
  EXPECT_EQ(global.IsInUse("*MAPI\\profile\\other"), 0u);
  // Removing a container takes all its entries; a job's end takes back the keys it added.
  global.Add(zip.c_str());
  global.Remove(zip.c_str());
  EXPECT_EQ(global.IsInUse(zip.c_str()), 0u);
  global.Add(zip.c_str());
  global.RemoveAll(job);
  EXPECT_EQ(global.IsInUse(zip.c_str()), 0u);
  global.Remove("*MAPI\\profile\\store");
  EXPECT_EQ(global.count(), 0u);
}

}  // namespace
