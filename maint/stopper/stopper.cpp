/*
 * Finds the running programs of the suite and ends them. Each export builds its own CProcessApi,
 * and Load has to come before Collect because Classify compares the folder of a process with
 * folder_. The forced stop signals the kept processes through their pidfds; the soft stop starts a
 * helper from the program folder and then asks the same question as recIsQuarn32Running until
 * nothing is left or the time is up. An error from Load or Collect is handed on unchanged, so a
 * nonzero result is not necessarily kRecRunning.
 */
#include "maint/stopper/stopper.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "maint/stopper/process_api.h"
#include "platform/win/module_path.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace qn::stopper {

// Compared whole and without regard to case, so an entry needs its extension here: QnSS30 would
// not match a file named QnSS30.scr.
const char* const QnStopperProcessTable[16] = {
    "QnEngine",    "QnSupport",    "Quarn32",       "QnConsole", "QnLite",    "QnFast32",
    "Monitor",     "QnSS30.scr",   "QnIntegBuild",  "QnScan32",  "QnRefresh", "QnsExec",
    "DodarUZ.scr", "QnResAgent32", "QnScanAgent32", "QnAlert32"};

namespace {

constexpr char kProductKey[] = "Software\\Orlex Software\\Quarn32";
constexpr int kTermWaitMs = 5000;
constexpr int kKillWaitMs = 2000;

// Both sides of the folder comparison pass through here, so links, dots and a trailing slash make
// no difference. A path that cannot be resolved is used as given, and the root keeps its slash.
std::string canonicalFolder(const std::string& folder) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(folder, ec);
  std::string s = ec ? folder : p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

u32 CProcessApi::Load() {
  std::string ro;
  if (plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "ROPath", ro) != 0 || ro.empty()) {
    // The address of a function in this module selects the module, so a host program that loads
    // the library elsewhere does not change the folder.
    std::string self = plat::modulePath(reinterpret_cast<const void*>(&recIsQuarn32Running));
    if (self.empty()) return plat::kErrFileNotFound;
    ro = std::filesystem::path(self).parent_path().string();
  }
  folder_ = canonicalFolder(ro);
  return 0;
}

bool CProcessApi::Classify(const plat::ListedProcess& process) {
  std::filesystem::path exe(process.exe);
  if (canonicalFolder(exe.parent_path().string()) != folder_) return false;
  const std::string name = exe.filename().string();
  for (const char* entry : QnStopperProcessTable) {
    if (::strcasecmp(name.c_str(), entry) == 0) {
      if (::strcasecmp(entry, "QnEngine") == 0) serverFound_ = true;
      return true;
    }
  }
  return false;
}

u32 CProcessApi::Collect() {
  // Cleared before the listing, so a repeated call cannot report a server seen by an earlier one.
  serverFound_ = false;
  if (u32 rc = list_.collect()) return rc;
  list_.filter([this](const plat::ListedProcess& p) { return Classify(p); });
  return 0;
}

bool stopKept(const plat::ProcessList& list, int termWaitMs) {
  // Everyone is signalled before anyone is waited for, so the programs shut down side by side and
  // share one deadline.
  for (const auto& p : list.processes()) plat::signalProcess(p.pidfd, SIGTERM);
  bool allEnded = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(termWaitMs);
  for (const auto& p : list.processes()) {
    // With 5000 ms in all, a first process that takes 4200 leaves 800 for the next. Once the time
    // is used up the difference turns negative, and the clamp to 0 makes the wait a mere check.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (plat::waitProcessEnd(p.pidfd, std::max<int>(0, static_cast<int>(left.count()))) == 0)
      continue;
    plat::signalProcess(p.pidfd, SIGKILL);
    if (plat::waitProcessEnd(p.pidfd, kKillWaitMs) != 0) allEnded = false;
  }
  return allEnded;
}

}  // namespace qn::stopper

using qn::stopper::CProcessApi;

u32 recIsQuarn32Running() {
  CProcessApi api;
  if (u32 rc = api.Load()) return rc;
  if (u32 rc = api.Collect()) return rc;
  return api.kept().processes().empty() ? 0 : kRecRunning;
}

u32 recIsEngineRunning() {
  CProcessApi api;
  if (u32 rc = api.Load()) return rc;
  if (u32 rc = api.Collect()) return rc;
  return api.serverFound() ? kRecRunning : 0;
}

u32 recStopQuarn32Processes() {
  CProcessApi api;
  if (u32 rc = api.Load()) return rc;
  if (u32 rc = api.Collect()) return rc;
  return qn::stopper::stopKept(api.kept(), qn::stopper::kTermWaitMs) ? 0 : kRecRunning;
}

u32 recStopQuarn32Softly() {
  CProcessApi api;
  if (u32 rc = api.Load()) return rc;
  // The program run with our rights must be one only root (or we) could have put there.
  const std::string support = api.folder() + "/QnSupport";
  struct stat st {};
  // Mode 0755 passes and 0775 does not. When the check fails nothing is started and the function
  // only reports what runs.
  if (::stat(support.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH))) {
    plat::SpawnedProcess child;
    if (plat::spawnWithPidfd({support, "kill"}, child) == 0) {
      // Anything but kRecRunning ends the wait early, an error included.
      for (int i = 0; i < 10 && recIsQuarn32Running() == kRecRunning; ++i)
        std::this_thread::sleep_for(std::chrono::seconds(1));
      u32 code = 0;
      // A wait of 0 only asks whether the helper has ended, so one that is still busy does not
      // hold up the caller.
      if (plat::waitProcessEnd(child.pidfd, 0) == 0) plat::reapProcess(child.pidfd, code);
      plat::closeProcessHandle(child.pidfd);
    }
  }
  return recIsQuarn32Running();
}
