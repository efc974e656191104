// On-access cost: open()+close() of 20,000 clean 1 KiB plain files and of 20,000 1 KiB compound
// documents on a private tmpfs, and 1,000 starts of a tiny program, bare and under QnWatch (first:
// the first open of each file since the monitor started, again: the best later pass), and the same
// under clamd + clamonacc --fdpass with OnAccessPrevention. Prints each time, its ratio to bare and
// the goals. Runs as root in a mount namespace of its own (onaccess.sh starts it so).
//   QnOnAccessBench <QnWatch program>      QN_BENCH_NO_PEER=1 leaves clamonacc out
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/tests/test_monitor.h"
#include "platform/win/drive_map.h"
#include "platform/win/spawn.h"

namespace {

constexpr int kFiles = 20000;
constexpr size_t kFileSize = 1024;
constexpr int kExecs = 1000;
namespace fs = std::filesystem;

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

// Files "<dir>/<prefix><i>": p for plain files, d for documents.
double openPass(const std::string& dir, char prefix) {
  const double t0 = nowSec();
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = dir + "/" + prefix + std::to_string(i);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::fprintf(stderr, "open %s: %s\n", p.c_str(), std::strerror(errno));
    ::close(fd);
  }
  return nowSec() - t0;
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
};

void measure(Times& t, const std::string& dir, const std::string& tiny) {
  t.cold = openPass(dir, 'p');
  t.docsCold = openPass(dir, 'd');
  t.warm = bestOpenPass(dir, 'p');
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

Times underQnWatch(const std::string& qnwatch, const std::string& dir, const std::string& tiny) {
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
    measure(t, dir, tiny);
  stopChild(daemon);
  monitor.stop();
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
      measure(t, dir, tiny);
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

// goal: the largest ratio to bare that meets it (0: none).
void report(const char* what, double bare, double value, double goal = 0) {
  if (value < 0) {
    std::printf("%-30s not measured\n", what);
    return;
  }
  std::printf("%-30s %8.3f s  ratio %6.2f", what, value, value / bare);
  if (goal > 0) std::printf("  (goal <= %.2f: %s)", goal, value / bare <= goal ? "met" : "NOT met");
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
  std::string text(kFileSize, 'c'), document(kFileSize, '\0');
  const u8 compound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(document.data(), compound, sizeof compound);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(dir + "/p" + std::to_string(i)) << text;
    std::ofstream(dir + "/d" + std::to_string(i)) << document;
  }
  fs::copy_file("/bin/true", tiny);
  ::chmod(tiny.c_str(), 0755);

  // The page cache and dentries warm for everyone.
  openPass(dir, 'p');
  openPass(dir, 'd');
  const double bare = bestOpenPass(dir, 'p'), bareDocs = bestOpenPass(dir, 'd');
  const double bareExecs = execPass(tiny);
  const Times q = underQnWatch(argv[1], dir, tiny);
  Times c;
  if (!std::getenv("QN_BENCH_NO_PEER")) c = underClamonacc(work + "/clam", dir, tiny);

  char load[64] = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f)) load[0] = 0;
    std::fclose(f);
  }
  std::printf("load average at the end: %s", load);
  std::printf("%d opens+closes of 1 KiB plain files, bare %8.3f s\n", kFiles, bare);
  report("QnWatch first open", bare, q.cold, 5);
  report("QnWatch again", bare, q.warm, 1.2);
  report("clamonacc first open", bare, c.cold);
  report("clamonacc again", bare, c.warm);
  std::printf("%d opens+closes of 1 KiB documents, bare %8.3f s\n", kFiles, bareDocs);
  report("QnWatch first open", bareDocs, q.docsCold, 20);
  report("QnWatch again", bareDocs, q.docsWarm, 1.2);
  report("clamonacc first open", bareDocs, c.docsCold);
  report("clamonacc again", bareDocs, c.docsWarm);
  std::printf("%d program starts, bare %8.3f s\n", kExecs, bareExecs);
  report("QnWatch starts", bareExecs, q.execs);
  report("clamonacc starts", bareExecs, c.execs);
  if (q.cold > 0 && c.cold > 0)
    std::printf("clamonacc / QnWatch, first open: plain %.2f, documents %.2f\n", c.cold / q.cold,
                c.docsCold / q.docsCold);

  ::umount2(dir.c_str(), MNT_DETACH);
  fs::remove_all(work);
  return 0;
}
