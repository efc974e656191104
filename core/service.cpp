/*
 * Runs a program as a service or as an ordinary process, and installs, removes, starts, stops and
 * queries services through plat::serviceManager(). aService chooses the mode from the command
 * line. For /ServiceStart, serviceMain works on its own thread while the calling thread reads a
 * pipe: the SIGTERM handler writes 'T' into it, and the worker writes 'D' when it is done. Both
 * threads share gStatus under its mutex, and its exit code becomes the dispatcher's result. The
 * management functions first turn the service name into a unit name and convert exceptions into an
 * error code or false.
 */
#include "core/service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/service_manager.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

using plat::ServiceState;

constexpr u32 kStopPollMs = 500;

// The one service state of the process, written by the service's thread and the control handler.
struct ServiceStatus {
  std::mutex m;
  ServiceState state = ServiceState::Stopped;
  u32 exitCode = 0;
  SServiceData* data = nullptr;
};
ServiceStatus gStatus;

// The write end of the dispatcher's pipe, or -1 while no dispatcher runs. It is atomic and outside
// gStatus because a signal handler must not lock a mutex.
std::atomic<int> gControlWriteFd{-1};

void report() {
  ServiceState st;
  u32 code;
  {
    // State and code are copied under the lock and sent after it is released, so a slow
    // notification does not block the other thread. Callers must not hold the mutex, which is not
    // recursive.
    std::lock_guard lock(gStatus.m);
    st = gStatus.state;
    code = gStatus.exitCode;
  }
  switch (st) {
    case ServiceState::StartPending:
      plat::serviceNotify("STATUS=Starting");
      break;
    case ServiceState::Running:
      // READY=1 tells systemd that starting is finished, so this state is entered only after the
      // init callback has succeeded.
      plat::serviceNotify("READY=1\nSTATUS=Running");
      break;
    case ServiceState::StopPending:
      plat::serviceNotify("STOPPING=1\nSTATUS=Stopping");
      break;
    case ServiceState::Stopped:
      plat::serviceNotify("STATUS=Stopped, exit code " + std::to_string(code));
      break;
  }
}

void setState(ServiceState st) {
  std::lock_guard lock(gStatus.m);
  gStatus.state = st;
}

// Does no more than a signal handler may: it loads an atomic and writes one byte. The stop
// callback runs later on the dispatcher's thread, where locks and allocation are allowed.
void onTerm(int) {
  int fd = gControlWriteFd.load();
  if (fd >= 0) {
    char c = 'T';
    (void)!::write(fd, &c, 1);
  }
}

void serviceMain(SServiceData* d) {
  setState(ServiceState::StartPending);
  report();
  // A missing init callback counts as success.
  bool go = d->initCallback ? d->initCallback() : true;
  {
    std::lock_guard lock(gStatus.m);
    // The last error is read directly after the init callback, before other calls can replace it.
    // If init failed, it stays as the service's exit code. A code set with aServiceSetExitCode
    // during init is overwritten here.
    gStatus.exitCode = plat::getLastError();
    gStatus.state = go ? ServiceState::Running : ServiceState::Stopped;
  }
  report();
  if (go) {
    {
      std::lock_guard lock(gStatus.m);
      // After a successful init a leftover last error must not become the result, so the code
      // starts at 0 and the main callback may set its own.
      gStatus.exitCode = 0;
    }
    if (d->mainCallback) d->mainCallback();
  }
  setState(ServiceState::Stopped);
  report();
}

void controlStop(SServiceData* d) {
  setState(ServiceState::StopPending);
  report();
  // The callback has to make the main callback return, since the dispatcher keeps waiting for the
  // worker's 'D'. The report that follows reads the state again, as the worker may have reached
  // Stopped meanwhile.
  if (d->stopCallback) d->stopCallback();
  report();
}

// Runs serviceMain on its own thread while this thread serves the stop control (SIGTERM).
u32 runDispatcher(SServiceData* d) {
  // Without a listening service manager none of the callbacks run; the connect error is both
  // stored and returned.
  if (!plat::serviceManagerListening()) {
    std::lock_guard lock(gStatus.m);
    gStatus.exitCode = plat::kErrFailedServiceControllerConnect;
    return gStatus.exitCode;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return plat::lastErrorFromErrno();
  // Stored before the handler is installed, so that the first SIGTERM caught already finds the
  // pipe.
  gControlWriteFd.store(fds[1]);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = onTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, &old);

  // The final byte wakes the reading thread below, which would otherwise block in read after the
  // service has ended.
  std::thread worker([d, fd = fds[1]] {
    serviceMain(d);
    char c = 'D';
    (void)!::write(fd, &c, 1);
  });
  for (;;) {
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 'D') break;
    if (c == 'T') {
      bool running;
      {
        std::lock_guard lock(gStatus.m);
        // A repeated SIGTERM finds StopPending or Stopped and is ignored, so the stop callback is
        // not run again for it.
        running =
            gStatus.state == ServiceState::Running || gStatus.state == ServiceState::StartPending;
      }
      if (running) controlStop(d);
    }
  }
  // The worker still uses the pipe until it ends, so it is joined before the descriptors are
  // closed. The exit code read afterwards is therefore final.
  worker.join();
  ::sigaction(SIGTERM, &old, nullptr);
  // Cleared before the close, so that the handler cannot write to a descriptor number that has
  // been closed and perhaps reused.
  gControlWriteFd.store(-1);
  ::close(fds[0]);
  ::close(fds[1]);
  std::lock_guard lock(gStatus.m);
  return gStatus.exitCode;
}

std::string programFile() {
  std::error_code ec;
  // The link names the running executable; if it cannot be read, the result is an empty string.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Splits a command line: the first element may be in double quotes; the rest split at blanks.
std::vector<std::string> splitCommand(const std::string& cmd) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < cmd.size() && cmd[i] == ' ') ++i;
  // The quotes keep blanks inside the program path: "/a b/x" /ServiceStart gives /a b/x and
  // /ServiceStart. Without a closing quote the rest of the line is the first element. Quotes in
  // later elements stay as ordinary characters.
  if (i < cmd.size() && cmd[i] == '"') {
    size_t end = cmd.find('"', i + 1);
    out.push_back(cmd.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
    i = end == std::string::npos ? cmd.size() : end + 1;
  }
  while (i < cmd.size()) {
    while (i < cmd.size() && cmd[i] == ' ') ++i;
    if (i >= cmd.size()) break;
    size_t end = cmd.find(' ', i);
    if (end == std::string::npos) end = cmd.size();
    out.push_back(cmd.substr(i, end - i));
    i = end;
  }
  return out;
}

// Null becomes an empty name, because building a std::string from a null pointer is undefined.
std::string unitOf(const char* name) { return qn::serviceUnitName(name ? name : ""); }

}  // namespace

namespace qn {
std::string serviceUnitName(const std::string& serviceName) {
  if (plat::asciiIEquals(serviceName, kServerServiceName)) return "quarn32.service";
  // Characters outside a-z and 0-9 become '-', so "My Service_2" gives "my-service-2.service".
  // Names that differ only in such characters share one unit.
  std::string out;
  for (char c : plat::asciiLower(serviceName))
    out += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '-';
  return out + ".service";
}

void catchStopSignals(void (*stop)()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the signal mask of their creator, so this must run before other threads are
  // started; one that leaves the signals unblocked could receive them instead of sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, stop] {
    for (;;) {
      int sig = 0;
      // stop runs on this ordinary thread and not in a signal handler, once for each signal
      // received, so it must tolerate repeated calls.
      if (sigwait(&set, &sig) == 0) stop();
    }
  }).detach();
}
}  // namespace qn

u32 aServiceSetExitCode(u32 code) {
  std::lock_guard lock(gStatus.m);
  gStatus.exitCode = code;
  return code;
}

u32 aService(SServiceData* data) {
  if (!data || !data->serviceName) return plat::kErrInvalidParameter;
  try {
    {
      std::lock_guard lock(gStatus.m);
      gStatus.data = data;
      gStatus.state = ServiceState::Stopped;
      gStatus.exitCode = 0;
    }
    // The path is quoted so that splitCommand keeps it as one element even when it contains
    // blanks.
    const std::string installCommand = "\"" + programFile() + "\" /ServiceStart";
    const std::string cmd = data->commandLine ? data->commandLine : "";
    if (plat::asciiIEquals(cmd, "/ServiceStart")) return runDispatcher(data);
    if (plat::asciiIEquals(cmd, "/ServiceInstall")) {
      aServiceInstallEx(data->serviceName, installCommand.c_str(), data->dependencies, nullptr,
                        nullptr);
    } else if (plat::asciiIEquals(cmd, "/ServiceUninstall")) {
      aServiceUninstall(data->serviceName);
      return 0;
    } else if (data->mainCallback) {
      // With other command text the main callback runs directly on the calling thread, without the
      // init and stop callbacks.
      data->mainCallback();
    }
    std::lock_guard lock(gStatus.m);
    return gStatus.exitCode;
  } catch (...) {
    // Exceptions leaving the main callback on this thread also end up here and are reported with
    // the same code, whatever their kind.
    return plat::kErrNotEnoughMemory;
  }
}

bool aIsServiceInstalled(const char* name) {
  try {
    return plat::serviceManager().installed(unitOf(name));
  } catch (...) {
    return false;
  }
}

bool aIsServiceRunning(const char* name) {
  try {
    ServiceState st;
    // A service that is starting or stopping counts as not running, and so does a failed query.
    return plat::serviceManager().query(unitOf(name), st) == 0 && st == ServiceState::Running;
  } catch (...) {
    return false;
  }
}

u32 aServiceInstall(const char* name, const char* programPath, const char* dependency) {
  return aServiceInstallEx(name, programPath, dependency, nullptr, nullptr);
}

u32 aServiceInstallEx(const char* name, const char* programPath, const char* dependency,
                      const char* account, const char* /*password*/) {
  if (!name || !*name || !programPath || !*programPath) return plat::kErrInvalidParameter;
  try {
    auto& mgr = plat::serviceManager();
    plat::ServiceUnit unit;
    unit.unitName = unitOf(name);
    // An installed unit is left as it is, so a new program path or account takes effect only after
    // an uninstall.
    if (mgr.installed(unit.unitName)) return 0;
    unit.description = name;
    unit.execStart = splitCommand(programPath);
    // The scanning server first carries out the file operations queued for its next start.
    if (plat::asciiIEquals(name, kServerServiceName) && !unit.execStart.empty())
      unit.execStartPre = {unit.execStart[0], "/PendingFileOps"};
    // The RPC service of Windows has no counterpart here: the suite carries its own RPC.
    if (dependency && *dependency && !plat::asciiIEquals(dependency, "RpcSs"))
      unit.after = unitOf(dependency);
    // A password is never written to the unit file: systemd runs the unit as the account itself.
    if (account && *account) unit.user = account;
    return mgr.install(unit);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aServiceUninstall(const char* name) {
  try {
    auto& mgr = plat::serviceManager();
    const std::string unit = unitOf(name);
    // Removing a service that is not installed succeeds, so the call can be repeated.
    if (!mgr.installed(unit)) return 0;
    return mgr.uninstall(unit);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aStartService(const char* name) {
  try {
    return plat::serviceManager().start(unitOf(name));
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aStopService(const char* name) {
  try {
    auto& mgr = plat::serviceManager();
    const std::string unit = unitOf(name);
    if (u32 rc = mgr.stop(unit)) return rc;
    ServiceState st = ServiceState::StopPending;
    // The state is polled every 500 ms without a time limit. A failed query or a state other than
    // StopPending ends the wait, and the result is 0 in both cases.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    } while (mgr.query(unit, st) == 0 && st == ServiceState::StopPending);
    return 0;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aChangeToServiceInWindows9X(bool) { return 0; }
