// A folder scanned through the server, the way a client runs it: QnEngine is started in a private
// root with the given definitions, a task over the folder is created, started and waited for until
// its final statistics arrive. Prints one line of key=value pairs: the objects and bytes the job
// scanned, the wall time from the start request to the final statistics, the findings, the result
// messages received and the server's peak resident memory.
//   QnFolderScanBench <program-folder> <definitions.qdf> <folder> [all] [packs] [thorough]
// With "all" every object's result is sent to the client (FlagsEngine 0x200000), else only the
// findings; with "packs" the members of archives and messages are scanned too; "thorough" scans
// every object whole, as after a first finding (FlagsEngine 0x50000). Not a product program.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "client/sync/qnsynclink.h"
#include "engine/tests/test_accounts.h"
#include "protocol/message_ids.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::mutex gLock;
std::condition_variable gDone;
std::atomic<u32> gTask{0};
std::atomic<u32> gResults{0};
bool gFinal = false;
MessageBody gStatistics{};

u32 callback(void* data, u32) {
  const auto* body = static_cast<const MessageBody*>(data);
  if (body->handle() != gTask.load() || gTask.load() == 0) return 0;
  if (body->id() == MSG_OBJECT_RESULT) {
    gResults.fetch_add(1, std::memory_order_relaxed);
  } else if (body->id() == MSG_TASK_STATISTICS) {
    std::lock_guard l(gLock);
    gStatistics = *body;
    gFinal = true;  // the interval is set so that only the final one comes
    gDone.notify_all();
  }
  return 0;
}

unsigned long peakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::string hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

int fail(const char* what, u32 rc) {
  std::fprintf(stderr, "%s: %u\n", what, rc);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <program-folder> <definitions.qdf> <folder> [all] [packs] [thorough]\n",
                 argv[0]);
    return 2;
  }
  const fs::path bin = fs::absolute(argv[1]);
  const fs::path area = fs::absolute(argv[3]);
  bool all = false, packs = false, thorough = false;
  for (int i = 4; i < argc; ++i) {
    all = all || std::strcmp(argv[i], "all") == 0;
    packs = packs || std::strcmp(argv[i], "packs") == 0;
    thorough = thorough || std::strcmp(argv[i], "thorough") == 0;
  }
  const u32 flagsEngine = (all ? 0x200000u : 0) | (thorough ? 0x50000u : 0);

  char tmpl[] = "/tmp/qn_folder_bench.XXXXXX";
  if (!::mkdtemp(tmpl)) return fail("mkdtemp", errno);
  const fs::path root = tmpl;
  for (const char* d : {"run", "rw", "log", "ro", "tmp"}) fs::create_directories(root / d);
  fs::copy_file(argv[2], root / "ro" / "Quarn32.qdf");
  // The server loads its unpacking module from its program folder.
  if (packs) fs::copy_file(bin / "QnUnpack.so", root / "ro" / "QnUnpack.so");
  std::ofstream(root / "rw" / "Quarn32.ini") << "[Server]\r\n";
  if (!servertest::writeTestAccounts((root / "rw").string())) return fail("users file", 0);
  ::setenv("QUARN32_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("QUARN32_MACHINE_HIVE", (root / "machine.reg").c_str(), 1);
  ::setenv("QUARN32_USER_HIVE", (root / "user.reg").c_str(), 1);
  ::setenv("Quarn32_ROPath", (root / "ro").c_str(), 1);
  ::setenv("Quarn32_RWPath", (root / "rw").c_str(), 1);
  ::setenv("Quarn32_LOGPath", (root / "log").c_str(), 1);
  ::setenv("TMP", (root / "tmp").c_str(), 1);

  std::string program = (bin / "QnEngine").string();
  char* args[] = {program.data(), nullptr};
  pid_t server = -1;
  if (::posix_spawn(&server, program.c_str(), nullptr, nullptr, args, environ) != 0)
    return fail("spawn", errno);

  int status = 1;
  if (u32 rc = sclInitClient(callback, SCL_NO_SERVER_START, 60000)) return fail("client", rc);
  u32 session = 0;
  for (int i = 0; i < 600 && !session; ++i) {
    session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
    if (!session) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int i = 0; i < 600 && session && sclValidateAccessRights(session, 0, 0) == 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const u32 task = session ? sclNewTask(session, 0) : 0;
  if (task) {
    gTask = task;
    const std::pair<const char*, std::string> properties[] = {
        {"TaskName", "Bench"}, {"InclAreas", area.string() + "+"},
        {"FlagsArea", "0"},    {"FlagsFile", packs ? "3f001" : "1"},
        {"FlagsScan", "1"},    {"FlagsEngine", hex(flagsEngine)},
        {"FlagsGui", "0"},     {"StatSendCOunt", "7fffffff"}};
    bool ok = sclLockTask(session, task, 1, 0) == 0;
    for (const auto& [key, value] : properties)
      ok = ok && sclSetProperty(session, task, key, value.c_str()) == 0;
    ok = ok && sclLockTask(session, task, 0, 0) == 0 && sclTaskExecPrepare(session, task) == 0;
    const auto start = std::chrono::steady_clock::now();
    if (ok && sclTaskExecStart(session, task, 0) == 0) {
      std::unique_lock l(gLock);
      gDone.wait(l, [] { return gFinal; });
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const u32 objects = gStatistics.u32At(72 + 4);
      const u64 bytes = (u64{gStatistics.u32At(72 + 28)} << 32) | gStatistics.u32At(72 + 24);
      std::printf("objects=%u bytes=%llu seconds=%.3f found=%u results=%u hwm_kb=%lu\n", objects,
                  static_cast<unsigned long long>(bytes), seconds, gStatistics.u32At(72 + 12),
                  gResults.load(), peakKb(server));
      status = 0;
    } else {
      std::fprintf(stderr, "the task could not be set up or started\n");
    }
  } else {
    std::fprintf(stderr, "no session or task\n");
  }
  sclFreeClient(false);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
