/*
 * Carries out the system steps of the IP switch: it spawns the support program, looks for running
 * processes, calls the client libraries and reads or writes one ini key. started_ ties start,
 * rebindLibraries and the destructor together: the sync library is freed only when its last start
 * succeeded, so no free goes without an init.
 */
#include "tools/ipswitch/suite_control.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "maint/stopper/stopper.h"
#include "platform/win/spawn.h"
#include "platform/win/wait.h"

namespace ipswitch {
namespace {
constexpr const char* kSection = "Server";
constexpr const char* kKey = "UseIPProtocolAuto";
constexpr u32 kSupportWaitMs = 60000;
}  // namespace

u32 ProcessSuiteControl::start() {
  const u32 rc = sclInitLibrary(false);
  started_ = rc == 0;
  return rc;
}

ProcessSuiteControl::~ProcessSuiteControl() {
  if (started_) sclFreeLibrary();
}

u32 ProcessSuiteControl::isSuiteRunning() { return recIsQuarn32Running(); }

void ProcessSuiteControl::runSupportKill() {
  const std::string program = (std::filesystem::path(orxGetROFolder()) / "QnSupport").string();
  pid_t pid = -1;
  u32 code = 0;
  // A QnSupport that cannot be started is not reported: the polls and the hard stop follow.
  if (plat::spawnProcess({program, "kill"}, {}, pid) == 0 &&
      !plat::waitProcess(pid, kSupportWaitMs, code)) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no limit, and stopSuite begins polling only
    // once the program is gone.
    plat::waitProcess(pid, plat::kInfinite, code);
  }
}

void ProcessSuiteControl::waitOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

u32 ProcessSuiteControl::stopServer() { return clnStopServer(false, 0); }

u32 ProcessSuiteControl::stopProcesses() { return recStopQuarn32Processes(); }

bool ProcessSuiteControl::settingsWritable() {
  const std::filesystem::path ini(orxGetIniFile());
  if (ini.empty()) return false;
  // An existing file must itself be writable; a missing one can still be created when its folder
  // is, so that counts too.
  if (::access(ini.c_str(), F_OK) == 0) return ::access(ini.c_str(), W_OK) == 0;
  return ::access(ini.parent_path().c_str(), W_OK) == 0;
}

bool ProcessSuiteControl::writeSetting(const char* value) {
  return qnscfgWriteProfileString(kSection, kKey, value);
}

int ProcessSuiteControl::readSetting(int def) { return qnscfgGetProfileInt(kSection, kKey, def); }

u32 ProcessSuiteControl::rebindLibraries() {
  // Skipped after a failed start, when there is nothing to free.
  if (started_) sclFreeLibrary();
  return start();
}

u32 ProcessSuiteControl::startServer() { return clnStartServer(); }

}  // namespace ipswitch
