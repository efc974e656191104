#include "core/execute.h"

#include <exception>
#include <thread>

#include "platform/win/process.h"
#include "platform/win/win_error.h"

namespace {

constexpr int kPumpSliceMs = 250;

// A child nobody else can wait for is reaped in the background, so it leaves no zombie.
void reapInBackground(plat::SpawnedProcess child) {
  try {
    std::thread([child] {
      u32 code;
      plat::reapProcess(child.pidfd, code);
      plat::closeProcessHandle(child.pidfd);
    }).detach();
  } catch (const std::exception&) {
    // No thread: the child stays unreaped until this process ends.
    plat::closeProcessHandle(child.pidfd);
  }
}

}  // namespace

bool aExecuteAndWait(const char* commandLine, u32* exitCode, QnProcessInformation* info, bool wait,
                     bool pump) {
  try {
    if (!commandLine) {
      plat::setLastError(plat::kErrInvalidParameter);
      return false;
    }
    auto argv = plat::splitCommandLine(commandLine);
    if (argv.empty()) {
      plat::setLastError(plat::kErrFileNotFound);
      return false;
    }
    plat::SpawnedProcess child;
    if (u32 rc = plat::spawnWithPidfd(argv, child)) {
      plat::setLastError(rc);
      return false;
    }
    if (info) {
      info->hProcess = child.pidfd;
      info->hThread = -1;
      info->dwProcessId = static_cast<u32>(child.pid);
      info->dwThreadId = static_cast<u32>(child.pid);
    }
    if (!wait) {
      if (!info) reapInBackground(child);
      return true;
    }
    if (pump) {
      for (;;) {
        u32 rc = plat::waitProcessEnd(child.pidfd, kPumpSliceMs);
        if (rc != plat::kErrWaitTimeout) break;
        if (auto hook = plat::threadPumpHook()) hook();
      }
    }
    // Reaping waits without a limit when the pumped wait stopped for another reason.
    u32 code = 0;
    u32 rc = plat::reapProcess(child.pidfd, code);
    if (rc == 0 && exitCode) *exitCode = code;
    if (!info) plat::closeProcessHandle(child.pidfd);
    return true;
  } catch (const std::exception&) {
    plat::setLastError(plat::kErrNotEnoughMemory);
    return false;
  }
}
