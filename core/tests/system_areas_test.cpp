/*
 * Exercises boot sector, master boot sector and physical memory access against image files in
 * place of real devices. The main fixture installs a resolver that turns drive letters, disk
 * numbers and the memory device into paths in a scratch folder. Tests then write an image, call
 * the orx functions, and compare return codes, buffers and image bytes. Two tests drop the
 * resolver to run on the machine's own devices, and the last takes its floppy image from the
 * machine registry. The resolver and the opened memory device are process-wide state, so the
 * fixture's teardown resets both.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "core/tests/test_env.h"
#include "platform/win/physical_disks.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<u8>;
Bytes readAll(const std::filesystem::path& p) {
  std::string s = qntest::readFile(p.string());
  return Bytes(s.begin(), s.end());
}
void writeAll(const std::filesystem::path& p, const Bytes& b) {
  qntest::writeFile(p.string(), std::string(b.begin(), b.end()));
}

// The sbin folders are tried by full path because an ordinary user's PATH often lacks them. The
// bare name is the fallback and leaves the search to the shell.
std::string mkfsFat() {
  for (const char* p : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"})
    if (fs::exists(p)) return p;
  return "mkfs.fat";
}

// Drives A-Z and disks map to image files in a temp folder.
class SystemAreasTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, whose initializer reads its path; members are initialized in
  // declaration order.
  qntest::ScratchDir scratch_;
  fs::path dir_{scratch_.path()};
  void SetUp() override {
    qn::SystemAreaDevices d;
    // The map is searched on each call, so a test can add images after SetUp. An unmapped letter
    // gives an empty path, which the tests see as code 2.
    d.drive = [this](char letter) {
      auto it = drives_.find(letter);
      return it == drives_.end() ? std::string() : it->second.string();
    };
    d.disk = [this](u32 disk) { return disk == 0 ? (dir_ / "disk0.img").string() : ""; };
    d.memory = (dir_ / "mem").string();
    qn::setSystemAreaDevices(d);
  }
  // Closes the memory device first, then drops the resolver, whose lambdas hold a pointer to this
  // fixture and must not outlive it.
  void TearDown() override {
    orxInitSystemAreasAccess(1, 0);
    qn::setSystemAreaDevices({});
  }
  fs::path image(char letter, const Bytes& bytes) {
    fs::path p = dir_ / (std::string(1, letter) + ".img");
    writeAll(p, bytes);
    drives_[letter] = p;
    return p;
  }
  std::map<char, fs::path> drives_;
};

// Bytes run 1, 8, 15 and so on, and repeat after 256. A shorter pattern equals the start of a
// longer one, so pattern(512) is the expected first sector of any larger image.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 7 + 1);
  return b;
}

TEST_F(SystemAreasTest, SectorReadsAndWriteRules) {
  fs::path a = image('A', pattern(4096));
  fs::path c = image('C', pattern(1024));
  image('D', Bytes(100, 1));  // shorter than a sector
  std::array<u8, 512> s{};

  ASSERT_EQ(orxReadBootSector(s.data(), 'a'), 0u);  // either case names the same drive
  EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(pattern(512)));
  // The drive is mapped but its image holds just 100 bytes, so the sector read falls short and
  // gives 30.
  EXPECT_EQ(orxReadBootSector(s.data(), 'D'), 30u);
  // The earlier read of A left 1 here, so a zero shows that the failed call cleared the buffer.
  EXPECT_EQ(s[0], 0) << "a failed read leaves zeros";
  EXPECT_EQ(orxReadBootSector(s.data(), 'Q'), 2u);
  EXPECT_EQ(orxReadBootSector(nullptr, 'A'), 234u);
  EXPECT_TRUE(orxIsDiskInDrive('a'));
  EXPECT_FALSE(orxIsDiskInDrive('B'));
  EXPECT_FALSE(orxIsDiskInDrive('D'));

  Bytes sector(512, 0x5A);
  EXPECT_EQ(orxWriteBootSector(sector.data(), 'C'), 87u);
  // Drive z is not in the map, yet the answer is 87 and not 2: the letter is checked before the
  // device is looked up.
  EXPECT_EQ(orxWriteBootSector(sector.data(), 'z'), 87u);
  EXPECT_EQ(readAll(c), pattern(1024)) << "drive C must stay untouched";
  EXPECT_EQ(orxWriteBootSector(sector.data(), 'B'), 2u) << "B is not in the map";
  EXPECT_EQ(orxWriteBootSector(nullptr, 'A'), 234u);
  ASSERT_EQ(orxWriteBootSector(sector.data(), 'a'), 0u);
  Bytes after = readAll(a);
  Bytes want = pattern(4096);
  std::fill(want.begin(), want.begin() + 512, 0x5A);
  EXPECT_EQ(after, want) << "only the first sector changes";

  writeAll(dir_ / "disk0.img", pattern(2048));
  ASSERT_EQ(orxReadMasterBootSector(0, s.data()), 0u);
  EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(pattern(512)));
  EXPECT_EQ(orxReadMasterBootSector(1, s.data()), 2u);
  EXPECT_EQ(orxReadMasterBootSector(0, nullptr), 234u);
}

TEST_F(SystemAreasTest, MemoryReadsWhatTheDeviceAllows) {
  const Bytes mem = pattern(0x20000);
  writeAll(dir_ / "mem", mem);
  Bytes buf(256, 0xEE);
  EXPECT_EQ(orxInitSystemAreasAccess(0, 1), 0u);  // without the memory flag: nothing opened
  EXPECT_EQ(orxReadMemory(buf.data(), 0, 256), 30u);
  ASSERT_EQ(orxInitSystemAreasAccess(1, 1), 0u);
  ASSERT_EQ(orxReadMemory(buf.data(), 0x10000, 256), 0u);
  EXPECT_EQ(buf, Bytes(mem.begin() + 0x10000, mem.begin() + 0x10100));
  // The device ends at 0x20000, so 128 of the 256 bytes exist. A partial read counts as a failure,
  // and the whole buffer comes back zeroed.
  EXPECT_EQ(orxReadMemory(buf.data(), 0x1FF80, 256), 30u) << "area past the device's end";
  EXPECT_EQ(buf, Bytes(256, 0));
  EXPECT_EQ(orxReadMemory(nullptr, 0, 16), 234u);
  EXPECT_EQ(orxInitSystemAreasAccess(1, 0), 0u);
  EXPECT_EQ(orxReadMemory(buf.data(), 0, 16), 30u);
  fs::remove(dir_ / "mem");
  EXPECT_EQ(orxInitSystemAreasAccess(1, 1), 5u);
}

TEST_F(SystemAreasTest, MachineDisksReadOrFailWithACode) {
  qn::setSystemAreaDevices({});
  std::array<u8, 512> s{};
  u32 rc = orxReadMasterBootSector(0, s.data());
  // The outcome depends on the machine and the user's rights: success, no such disk, access denied
  // or a failed read are all accepted.
  EXPECT_TRUE(rc == 0 || rc == 2 || rc == 5 || rc == 30) << rc;
  EXPECT_EQ(orxReadMasterBootSector(4096, s.data()), 2u);
  for (const std::string& d : plat::physicalDisks()) {
    EXPECT_EQ(d.rfind("/dev/", 0), 0u) << d;
    EXPECT_EQ(d.find("loop"), std::string::npos) << d;
  }
}

TEST_F(SystemAreasTest, RealMemoryDeviceReadsOrReportsUnavailable) {
  qn::setSystemAreaDevices({});
  u32 rc = orxInitSystemAreasAccess(1, 1);
  // Where the memory device cannot be opened the code must be 5, and the test ends there as
  // passed.
  if (rc != 0) {
    EXPECT_EQ(rc, 5u);
    return;
  }
  Bytes buf(4096, 0xEE);
  u32 read = orxReadMemory(buf.data(), 0, 4096);
  EXPECT_TRUE(read == 0 || read == 30u) << read;
}

TEST_F(SystemAreasTest, RepairWritesCleanSectorForEachFormat) {
  // Total sectors are twice the size in KB, as a sector has 512 bytes: 360 gives 720. Media byte
  // 0xF9 stands for both 1200 and 720, so it does not identify a format by itself.
  struct {
    const char* kb;
    const char* extra;
    u16 totalSectors;
    u8 media;
  } formats[] = {{"360", "", 720, 0xFD},
                 {"1200", "", 2400, 0xF9},
                 {"720", "", 1440, 0xF9},
                 {"1440", "", 2880, 0xF0},
                 {"2880", "-r 240", 5760, 0xF0}};
  const std::string warning = "Boot sector changed!";
  const std::string removal = "Remove the diskette.";
  for (const auto& f : formats) {
    SCOPED_TRACE(f.kb);
    fs::path img = dir_ / (std::string(f.kb) + ".img");
    std::string cmd =
        mkfsFat() + " " + f.extra + " -C " + img.string() + " " + f.kb + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    drives_['A'] = img;
    Bytes before = readAll(img);
    // Taken before the repair, so the time stored at offset 39 of the new sector cannot be
    // smaller.
    u32 t0 = static_cast<u32>(std::time(nullptr));
    ASSERT_EQ(orxRepairDisketteBootSector('a', removal.c_str(), warning.c_str(), 0xFFFFFFFFu), 0u);
    Bytes after = readAll(img);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), before.begin() + 512));

    const u8* s = after.data();
    // A near jump: 0xE9 with displacement 0x01A6, counted from offset 3, lands on 0x1A9, where the
    // boot code starts.
    EXPECT_EQ(Bytes(s, s + 3), (Bytes{0xE9, 0xA6, 0x01}));
    EXPECT_EQ(std::string(s + 3, s + 11), "KELMOR 7");
    EXPECT_TRUE(std::equal(s + 11, s + 36, before.begin() + 11)) << "parameter block kept";
    EXPECT_EQ(qn::le::rd16(s + 19), f.totalSectors);
    EXPECT_EQ(s[21], f.media);
    EXPECT_GE(qn::le::rd32(s + 39), t0);
    EXPECT_EQ(std::string(s + 43, s + 54), "QUARN!-v750");
    // Both texts lie back to back from offset 59, each with its terminating zero. The warning has
    // 20 characters, so the removal text starts at 59 + 21 = 80.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 59)), warning);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 59 + warning.size() + 1)), removal);
    // Operands of the two "mov si" instructions. The sector is loaded at 0x7C00, so the warning at
    // offset 0x3B has address 0x7C3B, and the removal text follows at 0x7C50.
    EXPECT_EQ(qn::le::rd16(s + 0x1D2), 0x7C3B);
    EXPECT_EQ(qn::le::rd16(s + 0x1DC), 0x7C3B + warning.size() + 1);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    // Compared only up to 0x1D2, where the first filled-in address makes the sector differ from
    // the template.
    EXPECT_TRUE(std::equal(s + 0x1A8, s + 0x1D2, qn::cleanBootSectorTemplate().data() + 0x1A8));

    // The boot code as an independent disassembler reads it: the diskette service read and the
    // two text addresses the repair filled in.
    std::string dis =
        qntest::runCapture("ndisasm -b 16 -o 0x7da9 -e 0x1a9 " + img.string() + " | head -40");
    EXPECT_NE(dis.find("int 0x40"), std::string::npos) << dis;
    EXPECT_NE(dis.find("00007DD1  BE3B7C            mov si,0x7c3b"), std::string::npos) << dis;
    char removalMov[64];
    // With the 20-character warning this expects "BE507C" and "mov si,0x7c50". The two-digit
    // format holds while the sum stays within 0xFF, that is for warnings of up to 195 characters.
    std::snprintf(removalMov, sizeof removalMov, "00007DDB  BE%02X7C            mov si,0x7c%02x",
                  0x3B + static_cast<unsigned>(warning.size()) + 1,
                  0x3B + static_cast<unsigned>(warning.size()) + 1);
    EXPECT_NE(dis.find(removalMov), std::string::npos) << dis;
    EXPECT_NE(dis.find("int 0x19"), std::string::npos) << dis;
  }
}

TEST_F(SystemAreasTest, RepairRefusals) {
  fs::path img = dir_ / "odd.img";
  ASSERT_EQ(std::system((mkfsFat() + " -C " + img.string() + " 1024 >/dev/null 2>&1").c_str()), 0);
  drives_['A'] = img;
  // C shares A's image, so its refusal comes from the letter and not from a missing device.
  drives_['C'] = img;
  Bytes before = readAll(img);
  // With a 200-character warning, 157 is the longest removal text accepted. That case gets past
  // the length check and fails later on the unknown format, while 158 is refused with 87.
  const std::string t200(200, 'w'), t157(157, 'r'), t158(158, 'r');
  struct {
    char letter;
    const char* removal;
    const char* warning;
    u32 check;
    u32 rc;
  } cases[] = {
      {'A', "r", "w", 0xFFFFFFFFu, ERROR_DISKETTE_FORMAT_UNKNOWN},  // 1 MB: no known format
      {'A', "r", "w", 0, 50},
      {'C', "r", "w", 0xFFFFFFFFu, 87},
      {'A', "", "w", 0xFFFFFFFFu, 87},
      {'A', "r", "", 0xFFFFFFFFu, 87},
      {'A', t158.c_str(), t200.c_str(), 0xFFFFFFFFu, 87},
      {'A', t157.c_str(), t200.c_str(), 0xFFFFFFFFu, ERROR_DISKETTE_FORMAT_UNKNOWN},
      {'B', "r", "w", 0xFFFFFFFFu, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orxRepairDisketteBootSector(c.letter, c.removal, c.warning, c.check), c.rc)
        << c.letter << " " << c.check;
  EXPECT_EQ(readAll(img), before);

  // The longest texts fit in front of the boot code.
  ASSERT_EQ(std::system((mkfsFat() + " -C " + img.string() + ".2 1440 >/dev/null 2>&1").c_str()),
            0);
  // The new image replaces odd.img under its old name, so the map entry for A stays valid.
  fs::rename(img.string() + ".2", img);
  ASSERT_EQ(orxRepairDisketteBootSector('A', t157.c_str(), t200.c_str(), 0xFFFFFFFFu), 0u);
  Bytes s = readAll(img);
  // The last terminator sits at offset 417, below the boot code at 0x1A9 (425).
  EXPECT_EQ(s[59 + 200 + 1 + 157], 0);
  // 59 + 201 is 0x104, so the address becomes 0x7D04: the sum must carry into the high byte.
  EXPECT_EQ(qn::le::rd16(&s[0x1DC]), 0x7C00 + 59 + 201);
  EXPECT_EQ(s[0x1A9], 0x31) << "boot code intact";
}

// Without a resolver the drives come from the drive map: A is the image the machine registry
// names; the trace goes to DiskInDr.log in the LOG folder when the settings ask for it.
using DriveMapAreasTest = qn_test::IsolatedCoreTest;

TEST_F(DriveMapAreasTest, FloppyFromTheMachineRegistryAndDiskInDriveLog) {
  // Points the machine registry at a file in the test's own folder before the value below is
  // written to it.
  setenv("QUARN32_MACHINE_HIVE", (dir_ + "/machine.reg").c_str(), 1);
  std::string a = dir_ + "/a.img";
  writeAll(a, pattern(1024));
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "FloppyA", a), 0u);
  qn::setSystemAreaDevices({});
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  qnscfgSetFlags(SrvFlag::UseDiskInDriveLog);

  EXPECT_TRUE(orxIsDiskInDrive('a'));
  EXPECT_FALSE(orxIsDiskInDrive('B'));
  Bytes sector(512, 0x3C);
  EXPECT_EQ(orxWriteBootSector(sector.data(), 'A'), 0u);
  EXPECT_EQ(readAll(a)[0], 0x3C);

  std::string log = qntest::readFile(std::string(orxGetLOGFolder()) + "/DiskInDr.log");
  EXPECT_NE(log.find("\r\nIsDiskInDrive A:\\ - YES\r\n"), std::string::npos) << log;
  // The error's text stands between this prefix and the code in parentheses, so the two ends are
  // matched separately.
  EXPECT_NE(log.find("\r\nIsDiskInDrive B:\\ - NO, with error: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (2)\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\r\n"), 24u) << "the standard 24-character time stamp first";
  unsetenv("QUARN32_MACHINE_HIVE");
}

}  // namespace
