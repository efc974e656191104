// The QnWatch daemon as root, with the kernel's events: in a mount namespace of this test's own,
// on a tmpfs, a loop-mounted ext4 and a FAT diskette image. Skipped where the kernel gives no
// notification group (not root, or fanotify refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/tests/test_monitor.h"
#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "platform/nt/fanotify.h"
#include "platform/win/drive_map.h"
#include "platform/win/registry.h"
#include "platform/win/spawn.h"
#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace qnwatch {
namespace {

constexpr int kDeadlineMs = 30000;
const std::string kOle("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string skipReason;

// Before any thread: a mount namespace of our own, so no mount or mark reaches the machine's.
void enterPrivateNamespace() {
  if (::geteuid() != 0) {
    skipReason = "needs root";
    return;
  }
  plat::Fanotify probe;
  if (const int e = probe.open()) {
    skipReason = std::string("no notification group: ") + std::strerror(e);
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
    skipReason = std::string("no private mount namespace: ") + std::strerror(errno);
}

bool waitFor(const std::function<bool()>& done) {
  return qn::test::pollUntil(done, std::chrono::milliseconds(kDeadlineMs));
}

u32 run(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  if (plat::spawnProcess(argv, {}, pid, "/dev/null")) return ~0u;
  u32 code = ~0u;
  return plat::waitProcess(pid, kDeadlineMs, code) ? code : ~0u;
}

// Whether the daemon's notification groups keep an ignore mark for opens of this file, as the
// kernel lists their marks.
bool opensIgnored(pid_t daemon, const struct stat& st) {
  const std::string proc = "/proc/" + std::to_string(daemon);
  char want[96];
  // The kernel's own device number, as its listing writes it.
  std::snprintf(want, sizeof want, "fanotify ino:%lx sdev:%x ",
                static_cast<unsigned long>(st.st_ino),
                static_cast<unsigned>(major(st.st_dev) << 20 | minor(st.st_dev)));
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec).string() != "anon_inode:[fanotify]") continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind(want, 0) != 0) continue;
      const size_t at = line.find("ignored_mask:");
      if (at != std::string::npos &&
          std::stoul(line.substr(at + 13), nullptr, 16) & plat::kAccessOpenPerm)
        return true;
    }
  }
  return false;
}

std::string mountSourceOf(const std::string& mountPoint) {
  for (const auto& m : plat::currentMounts())
    if (m.mountPoint == mountPoint) return m.source;
  return {};
}

// The monitor: refuses what holds the test virus, records every question, and can be made to
// hold its answers.
struct Monitor {
  Monitor()
      : test(
            "QNRXKER",
            [this](const qnrx::Frame& f, int fd) -> u32 {
              std::unique_lock<std::mutex> lock(mu);
              const u32 mode = plat::loadLe32(f.block.data() + qnrx::kReqMode);
              const bool boot = mode == qnrx::QNRX_MODE_TEST_BOOT;
              const std::string name = boot ? std::string("<boot>") : plat::descriptorPath(fd);
              questions.push_back(name);
              cv.notify_all();
              cv.wait(lock, [&] { return held.empty() || !endsWith(name, held); });
              return !boot && qnrx_test::readAll(fd).find("EICAR-STANDARD") != std::string::npos;
            },
            [this](const qnrx::Frame& f) -> u32 {
              std::lock_guard<std::mutex> lock(mu);
              notices.push_back(std::to_string(plat::loadLe32(f.block.data() + qnrx::kGuiType)) +
                                " " + f.name);
              return qnrx::kReplyDeny;  // comes too late to refuse anything
            }) {}
  bool noticed(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(notices.begin(), notices.end(), what) != notices.end();
  }
  static bool endsWith(const std::string& q, const std::string& suffix) {
    return q.size() >= suffix.size() &&
           q.compare(q.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  size_t count(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mu);
    return std::count_if(questions.begin(), questions.end(),
                         [&](const std::string& q) { return endsWith(q, suffix); });
  }
  // Holds the answers about names ending in `suffix` (none when empty). Only those: a late
  // question about an earlier file must not keep the monitor from hearing the one under test.
  void setHold(const std::string& suffix) {
    {
      std::lock_guard<std::mutex> lock(mu);
      held = suffix;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> questions, notices;
  std::string held;
  qnrx_test::TestMonitor test;
};

class DaemonAsRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enterPrivateNamespace(); }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    tmpfs = dir.file("t");
    floppy = dir.file("a");
    ext4 = dir.file("e");
    prog = dir.file("prog");
    for (const auto& d : {tmpfs, floppy, ext4, prog, dir.file("run")})
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=32m"), 0);
    ASSERT_EQ(run({"mkfs.fat", "-C", dir.file("floppy.img"), "1440"}), 0u);
    if (run({"mount", "-o", "loop", dir.file("floppy.img"), floppy}) != 0) {
      // A kernel without FAT: the diskette gets a file system it has.
      ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", dir.file("floppy.img")}), 0u);
      ASSERT_EQ(run({"mount", "-o", "loop", dir.file("floppy.img"), floppy}), 0u);
    }
    ASSERT_EQ(run({"truncate", "-s", "16M", dir.file("e.img")}), 0u);
    ASSERT_EQ(run({"mkfs.ext4", "-q", dir.file("e.img")}), 0u);

    ::setenv("QUARN32_RUNTIME_DIR", dir.file("run").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", dir.file("machine.reg").c_str(), 1);
    const std::string floppyDevice = mountSourceOf(floppy);
    ASSERT_FALSE(floppyDevice.empty());
    ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "FloppyA",
                                 floppyDevice),
              0u);
    // A program of the suite, installed as it would be.
    std::filesystem::copy_file("/bin/cat", prog + "/QnScan32");
    ASSERT_EQ(::chmod((prog + "/QnScan32").c_str(), 0755), 0);

    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::spawnProcess(
                  {std::string(bin) + "/QnWatch", "/VerdictMs:20000", "/ProgramFolder:" + prog}, {},
                  daemon),
              0u);
    ASSERT_TRUE(waitFor([&] {
      plat::PacketSocket s;
      return plat::PacketSocket::connect("QnWatch", s) == 0;
    }));
    ASSERT_TRUE(waitFor([&] { return monitor.test.start() == 0; }));
    ASSERT_EQ(plat::PacketSocket::connect("QnWatch", control), 0u);

    config.assign(qnrx::kStandardConfigSize, 0);
    for (u32 at : {qnrx::kCfgScanBootSector, qnrx::kCfgScanOleDocuments, qnrx::kCfgScanPrograms,
                   qnrx::kCfgScanCreatedChanged, qnrx::kCfgSilentMode})
      plat::storeLe32(&config[at], 1);
    plat::storeLe32(&config[qnrx::kCfgExecutableKinds], 7);
    std::memcpy(&config[qnrx::kCfgScannedExtensions], "DOC", 3);
    ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, config), 0u);
    if (!startInSetUp) return;
    const u32 mask = driveBits({tmpfs}) | driveBits({}, true);
    ASSERT_NE(mask & ~1u, 0u);
    ASSERT_EQ(start(mask), 0u);
  }

  // The drive letters of mount points (and A:), as the daemon's map gives them.
  u32 driveBits(const std::vector<std::string>& mountPoints, bool diskette = false) {
    u32 mask = 0;
    for (const auto& d : plat::currentDriveMap({mountSourceOf(floppy)}))
      if (std::count(mountPoints.begin(), mountPoints.end(), d.mountPoint) ||
          (diskette && d.letter == 'A'))
        mask |= 1u << (d.letter - 'A');
    return mask;
  }
  u32 start(u32 driveMask) {
    std::vector<u8> block(kStartBlockSize);
    plat::storeLe32(&block[kStartDriveMask], driveMask);
    return exchange(IOCTL_QNWATCH_START, block);
  }

  void TearDown() override {
    monitor.setHold({});
    if (daemon > 0) {
      ::kill(daemon, SIGTERM);
      u32 code;
      if (!plat::waitProcess(daemon, kDeadlineMs, code)) ::kill(daemon, SIGKILL);
      plat::waitProcess(daemon, kDeadlineMs, code);
    }
    monitor.test.stop();
    for (const auto& d : {ext4, floppy, tmpfs})
      if (!d.empty()) ::umount2(d.c_str(), MNT_DETACH);
  }

  u32 exchange(u32 code, const std::vector<u8>& block) {
    qnrx::Frame f;
    f.code = code;
    f.block = block;
    if (control.send(qnrx::encodeFrame(f), -1, 5000)) return ~0u;
    std::vector<u8> bytes;
    if (control.receive(bytes, qnrx::kMaxFrameSize, kDeadlineMs, nullptr)) return ~0u;
    auto r = qnrx::parseFrame(bytes);
    return r ? r->status : ~0u;
  }

  // Creates a file through the watched mount (its writing is checked at the close).
  std::string put(const std::string& folder, const std::string& name, const std::string& text,
                  mode_t mode = 0644) {
    const std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
  }
  static int openError(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

  bool startInSetUp = true;
  plat_test::TempDir dir;
  std::string tmpfs, floppy, ext4, prog;
  pid_t daemon = -1;
  Monitor monitor;
  plat::PacketSocket control;
  std::vector<u8> config;
};

TEST_F(DaemonAsRoot, RefusesInfectedOpensAndStartsChecksWrittenFilesAndLetsGoWhenKilled) {
  const std::string filler(300, 'x');
  const std::string evil = put(tmpfs, "evil.doc", kOle + filler + kEicar);
  const std::string clean = put(tmpfs, "clean.doc", kOle + filler);
  EXPECT_EQ(openError(evil), EPERM);
  // Refused again: the look at its first bytes left no ignore mark behind.
  EXPECT_EQ(openError(evil), EPERM);
  EXPECT_EQ(openError(clean), 0);
  // The suite's own verified program reads it all the same.
  EXPECT_EQ(run({prog + "/QnScan32", evil}), 0u);

  // A written file is asked about once, at its close.
  const std::string written = put(tmpfs, "note.doc", "written text");
  EXPECT_TRUE(waitFor([&] { return monitor.count("/note.doc") == 1; }));
  EXPECT_EQ(openError(written), 0);

  // A new configuration holds at once: documents go unchecked, then are checked again.
  plat::storeLe32(&config[qnrx::kCfgScanOleDocuments], 0);
  ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, config), 0u);
  EXPECT_EQ(openError(evil), 0);
  plat::storeLe32(&config[qnrx::kCfgScanOleDocuments], 1);
  ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, config), 0u);
  EXPECT_EQ(openError(evil), EPERM);

  // Programs: an infected one does not start, a clean one does.
  std::string program;
  {
    std::ifstream in("/bin/true", std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string good = put(tmpfs, "good", program, 0755);
  const std::string bad = put(tmpfs, "bad", program + kEicar, 0755);
  EXPECT_EQ(run({good}), 0u);
  pid_t pid = -1;
  EXPECT_NE(plat::spawnProcess({bad}, {}, pid), 0u);

  // The diskette's root: its boot sector is asked about once.
  for (int i = 0; i < 2; ++i) {
    int fd = ::open(floppy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(monitor.count("<boot>"), 1u);

  // A file system mounted later is watched on demand.
  ASSERT_EQ(run({"mount", "-o", "loop", dir.file("e.img"), ext4}), 0u);
  const std::string later = put(ext4, "later.doc", kOle + filler + kEicar);
  EXPECT_TRUE(waitFor([&] { return openError(later) == EPERM; }));
  EXPECT_EQ(monitor.count("/note.doc"), 1u);

  // A daemon that ends while an open waits for its verdict lets the open go on. The new mount
  // re-marks the watched ones: wait until the tmpfs is watched again before holding a verdict.
  const std::string probe = put(tmpfs, "probe.doc", kOle + filler + kEicar);
  EXPECT_TRUE(waitFor([&] { return openError(probe) == EPERM; }));
  monitor.setHold("/held.doc");
  std::atomic<int> result{-1};
  const std::string held = put(tmpfs, "held.doc", kOle + filler);
  std::thread waiter([&] { result = openError(held); });
  EXPECT_TRUE(waitFor([&] { return monitor.count("/held.doc") == 1; }));
  EXPECT_EQ(result.load(), -1);
  ::kill(daemon, SIGKILL);
  EXPECT_TRUE(waitFor([&] { return result.load() == 0; }));
  waiter.join();
  u32 code;
  plat::waitProcess(daemon, kDeadlineMs, code);
  daemon = -1;
}

TEST_F(DaemonAsRoot, WritesRenamesAndDeletesAreNoticedAfterTheFactAndRenamedFilesChecked) {
  for (u32 at : {qnrx::kCfgBlockOpenForWrite, qnrx::kCfgBlockRename, qnrx::kCfgBlockDelete})
    plat::storeLe32(&config[at], 1);
  std::memcpy(&config[qnrx::kCfgBlockedExtensions], "COM\0TMP", 7);
  ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, config), 0u);

  // Opened for writing: noticed at the close; a name outside the blocked list is not.
  const std::string com = put(tmpfs, "w.com", "written");
  put(tmpfs, "w.txt", "written");
  EXPECT_TRUE(waitFor([&] { return monitor.noticed("1 " + com); }));
  // Renamed: noticed under the old name; deleted: under its name. The monitor's refusal comes
  // after the fact: both happened.
  const std::string moved = tmpfs + "/v.com";
  ASSERT_EQ(::rename(com.c_str(), moved.c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return monitor.noticed("2 " + com); }));
  ASSERT_EQ(::unlink(moved.c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return monitor.noticed("3 " + moved); }));
  EXPECT_FALSE(monitor.noticed("1 " + tmpfs + "/w.txt"));

  // A file that takes a checked name by a rename is asked about under it, after the fact.
  const std::string filler(300, 'x');
  const std::string staged = put(tmpfs, "staged.tmp", filler + kEicar);
  // Its close was handled under the old name (the notice comes first), which is not checked.
  ASSERT_TRUE(waitFor([&] { return monitor.noticed("1 " + staged); }));
  ASSERT_EQ(::rename(staged.c_str(), (tmpfs + "/placed.doc").c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return monitor.count("/placed.doc") == 1; }));
  EXPECT_EQ(monitor.count("/staged.tmp"), 0u);
}

// A write through a shared mapping raises no modify event, so only the close after it can take
// back the ignore mark of a file found plain before. Written files themselves are not checked here.
TEST_F(DaemonAsRoot, AFileWrittenThroughASharedMappingIsCheckedOnItsNextOpen) {
  plat::storeLe32(&config[qnrx::kCfgScanCreatedChanged], 0);
  ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, config), 0u);
  const std::string infected = kOle + std::string(300, 'x') + kEicar;
  const std::string path = put(tmpfs, "mapped.doc", std::string(infected.size(), 't'));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_TRUE(waitFor([&] { return openError(path) == 0 && opensIgnored(daemon, st); }));

  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, infected.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, infected.data(), infected.size());
  ::munmap(map, infected.size());
  ::close(fd);
  EXPECT_TRUE(waitFor([&] { return openError(path) == EPERM; }));
}

// A file that took a checked name is opened in the folder the kernel named, never by a path that
// another user could turn into a link meanwhile. Here the folder's owner keeps swapping it for a
// link to a folder of files it may not read, while files are renamed into it.
TEST_F(DaemonAsRoot, RenamedFilesAreOpenedInTheirOwnFolderWhateverTheirPathLeadsToMeanwhile) {
  constexpr int kFiles = 300;
  const std::string mine = tmpfs + "/mine", aside = tmpfs + "/mine.aside";
  // Not on a watched file system: only an open through the link asks about its files.
  const std::string secret = dir.file("secret");
  ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  const auto placed = [](int i) { return "placed" + std::to_string(i) + ".doc"; };
  for (int i = 0; i < kFiles; ++i) put(secret, placed(i), "secret");
  const int folder = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const auto asked = [&](const char* part) {
    std::lock_guard<std::mutex> lock(monitor.mu);
    return std::count_if(monitor.questions.begin(), monitor.questions.end(),
                         [&](const std::string& q) { return q.find(part) != std::string::npos; });
  };

  {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) {
        if (::rename(mine.c_str(), aside.c_str()) != 0) continue;
        [[maybe_unused]] const int linked = ::symlink(secret.c_str(), mine.c_str());
        ::unlink(mine.c_str());
        ::rename(aside.c_str(), mine.c_str());
      }
    });
    for (int i = 0; i < kFiles; ++i) {
      const std::string staged = "staged" + std::to_string(i) + ".tmp";
      const int fd =
          ::openat(folder, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_GE(fd, 0);
      ::close(fd);
      EXPECT_EQ(::renameat(folder, staged.c_str(), folder, placed(i).c_str()), 0);
    }
    // The swaps go on while the daemon catches up.
    EXPECT_TRUE(waitFor([&] { return asked("/placed") >= kFiles; }));
    stop = true;
    swapper.join();
  }
  // A last file, renamed with the folder in its place, tells when every earlier rename was handled.
  const int last = ::openat(folder, "last.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(last, 0);
  ::close(last);
  ASSERT_EQ(::renameat(folder, "last.tmp", folder, "last.doc"), 0);
  ASSERT_TRUE(waitFor([&] { return monitor.count("/last.doc") == 1; }));
  ::close(folder);
  EXPECT_EQ(asked("/secret/"), 0);
  EXPECT_EQ(asked("/placed"), kFiles);
}

// Where the kernel gives no notification group (here: root without CAP_SYS_ADMIN; not root at
// all) the daemon says so and ends, and serves no broker that would call the monitor active.
TEST(DaemonWithoutGroup, EndsAndServesNothing) {
  plat_test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0700), 0);
  const char* bin = std::getenv("QN_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string out = dir.file("out");
  // Dropped from the bounding set, the capability is not in what root's exec is given.
  const std::string command =
      ::geteuid() == 0 ? "exec setpriv --bounding-set -sys_admin \"$0\" 2>&1" : "exec \"$0\" 2>&1";
  pid_t pid = -1;
  ASSERT_EQ(plat::spawnProcess({"sh", "-c", command, std::string(bin) + "/QnWatch"},
                               {"QUARN32_RUNTIME_DIR=" + dir.file("run"),
                                "QUARN32_MACHINE_HIVE=" + dir.file("machine.reg")},
                               pid, out),
            0u);
  u32 code = ~0u;
  if (!plat::waitProcess(pid, kDeadlineMs, code)) {
    ::kill(pid, SIGKILL);
    plat::waitProcess(pid, kDeadlineMs, code);
    FAIL() << "QnWatch runs on without a notification group";
  }
  EXPECT_EQ(code, plat::kErrAccessDenied);
  std::ifstream in(out);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("interception cannot be set up"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(dir.file("run/QNRXKER")));
}

// A mount the kernel refuses to mark (here one hidden under /proc's, which takes no permission
// events; a kernel built without them refuses every mount so) is not watched: a start that can
// watch none of its drives fails, so nothing shows the checks on; one that watches some goes on.
class DaemonFirstStart : public DaemonAsRoot {
 protected:
  DaemonFirstStart() { startInSetUp = false; }
};

TEST_F(DaemonFirstStart, FailsWhenNoWantedMountTakesItsMark) {
  ASSERT_EQ(run({"mount", "-o", "loop", dir.file("e.img"), ext4}), 0u);
  const u32 hidden = driveBits({ext4});
  ASSERT_NE(hidden, 0u);
  ASSERT_EQ(::mount("proc", ext4.c_str(), "proc", 0, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(start(hidden), kStatusNotSupported);

  EXPECT_EQ(start(hidden | driveBits({tmpfs})), 0u);
  const std::string evil = put(tmpfs, "evil.doc", kOle + std::string(300, 'x') + kEicar);
  EXPECT_EQ(openError(evil), EPERM);
  ::umount2(ext4.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace qnwatch
