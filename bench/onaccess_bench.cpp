// On-access cost: open()+close() of 20,000 clean 1 KiB plain files and of 20,000 1 KiB compound
// documents on a private tmpfs, and 1,000 starts of a tiny program, bare and under QnWatch (first:
// the first open of each file since the monitor started, again: the best later pass), and the same
// under clamd + clamonacc --fdpass with OnAccessPrevention. Prints each time, its ratio to bare and
// the goals. Runs as root in a mount namespace of its own (onaccess.sh starts it so).
//
// QnWatch is measured twice. The goals are checked on the real path: QnWatch as the broker, a
// private QnEngine with the build's definitions whose resident task (started by QnResi32) checks
// documents and programs, so that a document's first open goes daemon -> broker -> the server's
// resident monitor -> the engines and back. Five of the documents carry the test virus; that run
// counts only when exactly those are refused, so a broken link cannot pass. The second run, "link
// only", has a stand-in monitor that answers every question at once: the daemon's and the broker's
// own share of the cost. "fanotify alone" is a reader in this process that answers every open at
// once and sets its ignore mark, looking at nothing: the floor of any monitor on this machine.
//   QnOnAccessBench <QnWatch program>      QN_BENCH_NO_PEER=1 leaves clamonacc out,
//                                          QN_BENCH_PLAIN_ONLY=1 measures the plain files alone,
//                                          QN_BENCH_DEFAULT_PACKS=1 gives the resident task the
//                                          product's default FlagsFile 00002001 (the executables'
//                                          pack) instead of 00000001
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/tests/test_monitor.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "engine/tests/server_root.h"
#include "outside/shared/tests/engine_autologin.h"
#include "platform/nt/fanotify.h"
#include "platform/win/drive_map.h"
#include "platform/win/spawn.h"
#include "tools/resident/tests/resident_task.h"

namespace {

constexpr int kFiles = 20000;
constexpr size_t kFileSize = 1024;
constexpr int kExecs = 1000;
// Documents d<i> with i % kPlantedEvery == kPlantedAt carry the test virus.
constexpr int kPlantedEvery = 4000, kPlantedAt = 1999, kPlanted = kFiles / kPlantedEvery;
namespace fs = std::filesystem;

const std::string kEicar =
    std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";

std::string document(bool infected) {
  std::string d(kFileSize, '\0');
  const u8 compound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(d.data(), compound, sizeof compound);
  if (infected) d.replace(512, kEicar.size(), kEicar);
  return d;
}

double nowSec() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  const double end = nowSec() + seconds;
  while (!done()) {
    if (nowSec() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool refusedErrno(int e) { return e == EPERM || e == EACCES; }

// Files "<dir>/<prefix><i>": p for plain files, d for documents. Counts the opens refused.
double openPass(const std::string& dir, char prefix, int* refused = nullptr) {
  int denied = 0;
  const double t0 = nowSec();
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = dir + "/" + prefix + std::to_string(i);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    } else if (refusedErrno(errno) && prefix == 'd' && i % kPlantedEvery == kPlantedAt) {
      ++denied;
    } else {
      std::fprintf(stderr, "open %s: %s\n", p.c_str(), std::strerror(errno));
    }
  }
  const double seconds = nowSec() - t0;
  if (refused) *refused = denied;
  return seconds;
}

// The quickest of three passes: the machine's other load only ever adds time.
double bestOpenPass(const std::string& dir, char prefix) {
  return std::min({openPass(dir, prefix), openPass(dir, prefix), openPass(dir, prefix)});
}

double execPass(const std::string& program) {
  const double t0 = nowSec();
  for (int i = 0; i < kExecs; ++i) {
    pid_t pid;
    u32 code = 0;
    if (plat::spawnProcess({program}, {}, pid) || !plat::waitProcess(pid, 60000, code) || code)
      std::fprintf(stderr, "start of %s failed\n", program.c_str());
  }
  return nowSec() - t0;
}

u32 run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  pid_t pid;
  u32 code = ~0u;
  if (plat::spawnProcess(argv, {}, pid, out)) return ~0u;
  return plat::waitProcess(pid, 120000, code) ? code : ~0u;
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  u32 code;
  if (!plat::waitProcess(pid, 20000, code)) {
    ::kill(pid, SIGKILL);
    plat::waitProcess(pid, 20000, code);
  }
}

struct Times {
  double cold = -1, warm = -1, docsCold = -1, docsWarm = -1, execs = -1;
  double coldCpuUs = -1;  // the monitor's processor time (all its threads) per plain first open
  int refused = -1;       // planted documents refused on their first open
};

// Processor time a process has used so far (user and system, all its threads), in seconds; -1
// when it cannot be read.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line)) return -1;
  // Past the command's name, which may hold spaces: fields 14 and 15 are utime and stime.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long ticks[2] = {};
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks[i - 14] = std::strtoull(field.c_str(), nullptr, 10);
  return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool plainOnly() { return std::getenv("QN_BENCH_PLAIN_ONLY") != nullptr; }
// The resident task's FlagsFile: every file, and with the switch the executables' pack too.
std::string residentFlagsFile() {
  return std::getenv("QN_BENCH_DEFAULT_PACKS") ? "00002001" : "00000001";
}

// monitor: the process whose processor time the first opens of plain files are charged.
void measure(Times& t, const std::string& dir, const std::string& tiny, pid_t monitor) {
  const double cpu0 = cpuSeconds(monitor);
  t.cold = openPass(dir, 'p');
  const double cpu1 = cpuSeconds(monitor);
  if (cpu0 >= 0 && cpu1 >= 0) t.coldCpuUs = (cpu1 - cpu0) / kFiles * 1e6;
  t.warm = bestOpenPass(dir, 'p');
  if (plainOnly()) return;
  t.docsCold = openPass(dir, 'd', &t.refused);
  t.docsWarm = bestOpenPass(dir, 'd');
  t.execs = execPass(tiny);
}

u32 control(plat::PacketSocket& s, u32 code, std::vector<u8> block) {
  qnrx::Frame f;
  f.code = code;
  f.block = std::move(block);
  if (s.send(qnrx::encodeFrame(f), -1, 5000)) return ~0u;
  std::vector<u8> bytes;
  if (s.receive(bytes, qnrx::kMaxFrameSize, 30000, nullptr)) return ~0u;
  auto r = qnrx::parseFrame(bytes);
  return r ? r->status : ~0u;
}

// The plain files' first opens under a group whose reader (the same platform layer as QnWatch's)
// allows each open and marks its file, and does nothing else.
Times fanotifyAlone(const std::string& dir) {
  Times t;
  plat::Fanotify group;
  if (group.open() || group.markMount(dir, plat::kAccessOpenPerm)) return t;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<plat::AccessEvent> events;
    std::vector<plat::AccessAnswer> answers;
    while (!stop && group.read(events, -1) == 0) {
      answers.clear();
      for (const auto& e : events) answers.push_back({e.fd, true});
      group.answerAll(answers);
      for (const auto& e : events) {
        group.ignoreUntilModified(e.fd, plat::kAccessOpenPerm);
        plat::closeDescriptor(e.fd);
      }
      events.clear();
    }
  });
  t.cold = openPass(dir, 'p');
  stop = true;
  group.wake();
  reader.join();
  return t;
}

// QnWatch with a stand-in monitor that answers every question at once: the daemon and the link to
// the monitor only.
Times linkOnly(const std::string& qnwatch, const std::string& dir, const std::string& tiny) {
  Times t;
  pid_t daemon = -1;
  if (plat::spawnProcess({qnwatch}, {}, daemon)) return t;
  plat::PacketSocket s;
  qnrx_test::TestMonitor monitor("QNRXKER", [](const qnrx::Frame&, int) -> u32 { return 0; });
  if (!waitFor([&] { return plat::PacketSocket::connect("QnWatch", s) == 0; }, 30) ||
      !waitFor([&] { return monitor.start() == 0; }, 30)) {
    stopChild(daemon);
    return t;
  }
  std::vector<u8> config(qnrx::kStandardConfigSize);
  for (u32 at : {qnrx::kCfgScanOleDocuments, qnrx::kCfgScanPrograms, qnrx::kCfgScanCreatedChanged,
                 qnrx::kCfgSilentMode})
    plat::storeLe32(&config[at], 1);
  plat::storeLe32(&config[qnrx::kCfgExecutableKinds], 7);
  u32 mask = 0;
  for (const auto& d : plat::currentDriveMap({}))
    if (d.mountPoint == dir) mask |= 1u << (d.letter - 'A');
  std::vector<u8> start(qnwatch::kStartBlockSize);
  plat::storeLe32(&start[qnwatch::kStartDriveMask], mask);
  if (control(s, qnwatch::IOCTL_QNWATCH_SET_CONFIG, config) == 0 &&
      control(s, qnwatch::IOCTL_QNWATCH_START, start) == 0)
    measure(t, dir, tiny, daemon);
  stopChild(daemon);
  monitor.stop();
  return t;
}

// The monitor's settings of the real run, as the stand-in's: documents, programs of every kind and
// files written are checked, silently (an infected file is refused, nobody is asked); by content,
// not by name.
struct ResidentKeys : qnrx::ConfigKeys {
  int number(const char* key, int def) const override {
    const std::string k = key;
    if (k == "ScanBootSector" || k == "ScanAll") return 0;
    if (k == "ScanCreatedChangedFiles" || k == "SilentMode") return 1;
    return def;
  }
  std::string text(const char*, const char* def, u32) const override { return def; }
};

// QnWatch as the broker, a private QnEngine (the build's definitions) and its resident task over
// every local drive; measured once a planted document outside the sets is refused.
Times realPath(const std::string& bin, const std::string& dir, const std::string& tiny) {
  Times t;
  const fs::path root = servertest::makeServerRoot("qn-onaccess-server", "StartResidents=1\r\n");
  qn::reloadProcessFolders();
  ::setenv("QN_BIN_DIR", bin.c_str(), 1);
  const std::string probe = dir + "/probe";
  std::ofstream(probe) << document(true);
  pid_t daemon = -1, server = -1;
  auto live = [&] {
    int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && refusedErrno(errno);
  };
  if (!::testing::Test::HasFailure() &&
      !plat::spawnProcess({bin + "/QnWatch", "/VerdictMs:30000", "/ProgramFolder:" + bin}, {},
                          daemon) &&
      waitFor(
          [&] {
            plat::PacketSocket s;
            return plat::PacketSocket::connect("QNRXKER", s) == 0;
          },
          60)) {
    sharedtest::startEngineWithAdminAutologin(server);
    u32 task = 0;
    if (!::testing::Test::HasFailure())
      residenttest::makeResidentTask(
          ResidentKeys{}, task, residenttest::virusAction(FA_KIND_NONE, 0), residentFlagsFile());
    if (!::testing::Test::HasFailure() && residenttest::resi(bin, {"Resident"}) == 0 &&
        waitFor([] { return __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST); },
                120) &&
        waitFor(live, 120)) {
      measure(t, dir, tiny, daemon);
    } else {
      std::fprintf(stderr, "the resident task did not start refusing the probe; see %s/log\n",
                   root.c_str());
    }
  }
  stopChild(server);
  stopChild(daemon);
  comFreeLibrary();
  sclFreeLibrary();
  ::unlink(probe.c_str());
  fs::remove_all(root);
  return t;
}

Times underClamonacc(const std::string& work, const std::string& dir, const std::string& tiny) {
  Times t;
  const std::string probe = work + "/probe.bin";
  std::ofstream(probe) << "a file only the peer's signature names\n";
  fs::create_directories(work + "/db");
  if (run({"sigtool", "--md5", probe}, work + "/db/probe.hdb")) return t;
  const std::string conf = work + "/clamd.conf";
  std::ofstream(conf) << "LocalSocket " << work << "/clamd.sock\nForeground yes\n"
                      << "DatabaseDirectory " << work << "/db\nPidFile " << work << "/clamd.pid\n"
                      << "TemporaryDirectory " << work << "\nMaxThreads 8\n"
                      << "OnAccessIncludePath " << dir
                      << "\nOnAccessPrevention yes\n"
                      // clamonacc wants some account left out; clamd reads through passed
                      // descriptors, so nobody's is enough.
                      << "OnAccessExcludeUID 65534\nBytecode no\n";
  pid_t clamd = -1, onacc = -1;
  if (plat::spawnProcess({"clamd", "-c", conf}, {}, clamd, work + "/clamd.log")) return t;
  const bool up = waitFor([&] { return run({"clamdscan", "-c", conf, "--ping", "1"}) == 0; }, 120);
  if (up && !plat::spawnProcess({"clamonacc", "-c", conf, "--fdpass", "-F"}, {}, onacc,
                                work + "/clamonacc.log")) {
    const std::string inside = dir + "/probe.bin";
    fs::copy_file(probe, inside);
    auto refused = [&] {
      int fd = ::open(inside.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd < 0;
    };
    if (waitFor(refused, 120)) {
      measure(t, dir, tiny, -1);  // its work is split with clamd
    } else {
      std::fprintf(stderr, "clamonacc did not start refusing; see %s/clamonacc.log\n",
                   work.c_str());
    }
    stopChild(onacc);
    ::unlink(inside.c_str());
  }
  stopChild(clamd);
  return t;
}

// goal: the largest ratio to bare that meets it (0: none); never met by a run whose documents did
// not reach the server.
// cpuUs: the monitor's processor time per open, when measured.
void report(const char* what, double bare, double value, double goal = 0, bool reached = true,
            double cpuUs = -1) {
  if (value < 0) {
    std::printf("%-36s not measured\n", what);
    return;
  }
  std::printf("%-36s %8.3f s  ratio %6.2f", what, value, value / bare);
  if (cpuUs >= 0) std::printf("  monitor %5.1f us/open", cpuUs);
  if (goal > 0)
    std::printf("  (goal <= %.2f: %s)", goal,
                !reached               ? "NOT met: the check did not reach the server"
                : value / bare <= goal ? "met"
                                       : "NOT met");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: QnOnAccessBench <QnWatch>\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::printf("onaccess: needs root (fanotify); skipped\n");
    return 0;
  }
  char tmpl[] = "/tmp/qn-onaccess-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string work = tmpl, dir = work + "/t", tiny = dir + "/tiny";
  fs::create_directories(dir);
  fs::create_directories(work + "/run");
  fs::create_directories(work + "/clam");
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512m") != 0) {
    std::perror("mount tmpfs");
    return 1;
  }
  ::setenv("QUARN32_RUNTIME_DIR", (work + "/run").c_str(), 1);
  ::setenv("QUARN32_MACHINE_HIVE", (work + "/machine.reg").c_str(), 1);
  const std::string text(kFileSize, 'c'), clean = document(false), infected = document(true);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(dir + "/p" + std::to_string(i)) << text;
    if (!plainOnly())
      std::ofstream(dir + "/d" + std::to_string(i))
          << (i % kPlantedEvery == kPlantedAt ? infected : clean);
  }
  fs::copy_file("/bin/true", tiny);
  ::chmod(tiny.c_str(), 0755);

  // The page cache and dentries warm for everyone.
  const bool plain = plainOnly();
  openPass(dir, 'p');
  if (!plain) openPass(dir, 'd');
  const double bare = bestOpenPass(dir, 'p');
  const double bareDocs = plain ? -1 : bestOpenPass(dir, 'd');
  const double bareExecs = plain ? -1 : execPass(tiny);
  const Times f = fanotifyAlone(dir);
  const Times l = linkOnly(argv[1], dir, tiny);
  const Times q = realPath(fs::path(argv[1]).parent_path().string(), dir, tiny);
  Times c;
  if (!std::getenv("QN_BENCH_NO_PEER")) c = underClamonacc(work + "/clam", dir, tiny);

  char load[64] = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f)) load[0] = 0;
    std::fclose(f);
  }
  // The plain files alone: the real run is measured only once its probe document is refused.
  const bool reached = plain ? q.cold > 0 : q.refused == kPlanted;
  std::printf("load average at the end: %s", load);
  if (!plain)
    std::printf(
        "QnWatch with QnEngine's resident task (FlagsFile %s): %d of %d planted infected"
        " documents refused on their first open%s\n",
        residentFlagsFile().c_str(), std::max(q.refused, 0), kPlanted,
        reached ? "" : " (the goals do not count)");
  std::printf("%d opens+closes of 1 KiB plain files, bare %8.3f s\n", kFiles, bare);
  report("QnWatch first open", bare, q.cold, 5, reached, q.coldCpuUs);
  report("QnWatch again", bare, q.warm, 1.2, reached);
  report("  link only, first open", bare, l.cold, 0, true, l.coldCpuUs);
  report("  link only, again", bare, l.warm);
  report("  fanotify alone, first open", bare, f.cold);
  report("clamonacc first open", bare, c.cold);
  report("clamonacc again", bare, c.warm);
  if (!plain) {
    std::printf("%d opens+closes of 1 KiB documents, bare %8.3f s\n", kFiles, bareDocs);
    report("QnWatch first open", bareDocs, q.docsCold, 20, reached);
    report("QnWatch again", bareDocs, q.docsWarm, 1.2, reached);
    report("  link only, first open", bareDocs, l.docsCold);
    report("  link only, again", bareDocs, l.docsWarm);
    report("clamonacc first open", bareDocs, c.docsCold);
    report("clamonacc again", bareDocs, c.docsWarm);
    std::printf("%d program starts, bare %8.3f s\n", kExecs, bareExecs);
    report("QnWatch starts", bareExecs, q.execs);
    report("  link only starts", bareExecs, l.execs);
    report("clamonacc starts", bareExecs, c.execs);
  }
  if (q.cold > 0 && c.cold > 0)
    std::printf("clamonacc / QnWatch, first open: plain %.2f\n", c.cold / q.cold);
  if (q.docsCold > 0 && c.docsCold > 0)
    std::printf("clamonacc / QnWatch, first open: documents %.2f\n", c.docsCold / q.docsCold);

  ::umount2(dir.c_str(), MNT_DETACH);
  fs::remove_all(work);
  return 0;
}
