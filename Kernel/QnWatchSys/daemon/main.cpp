// QnWatch: the root daemon of on-access checking. It hosts the verdict broker (the "QNRXKER"
// socket the resident monitor registers on) and the watch core (the "QnWatch" control socket),
// and feeds the core's handlers with the kernel's file access events. A document it can scan as
// the resident task would (see local_check.h) it checks itself; every other one is asked about.
// It does not start where the kernel gives it no notification group.
// "/ServiceStart" runs it under the service manager, "/ServiceInstall" and "/ServiceUninstall"
// install and remove its unit; anything else runs it as a plain process that SIGINT and SIGTERM end
// in order.
//   /VerdictMs:N       a held operation waits at most N ms for its verdict (default 30000)
//   /FetchMs:N         the resident monitor must fetch a question within N ms (default 3000)
//   /FailClosed        while the resident monitor is silent or lost, checked operations are
//                      refused (by default they pass)
//   /ProgramFolder:P   the installed program folder whose programs are the suite's own
//                      (default: this program's folder)

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "Kernel/QnWatchSys/core/own_process.h"
#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/QnWatchSys/daemon/fanotify_layer.h"
#include "Kernel/QnWatchSys/daemon/local_check.h"
#include "Kernel/QnWatchSys/hooks/access_handlers.h"
#include "Kernel/rxker/device.h"
#include "core/drives.h"
#include "core/folders.h"
#include "core/service.h"
#include "engine/hosted_engines.h"
#include "platform/win/event_log.h"
#include "platform/win/module_path.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

constexpr char kServiceName[] = "Quarn32 QnWatch";

std::mutex stopLock;
std::condition_variable stopCv;
bool stopWanted = false;
int exitCode = 0;

struct Options {
  u32 verdictMs = 30000;
  qnrx::BrokerSettings broker;
  std::string programFolder;
} options;

void stopControl() {
  {
    std::lock_guard<std::mutex> lock(stopLock);
    stopWanted = true;
  }
  stopCv.notify_all();
}

void runWatch() {
  using namespace qnwatch;
  {
    // Without a notification group (not root, no CAP_SYS_ADMIN, a kernel without fanotify)
    // nothing could ever be checked: no broker then, which would say the monitor is active.
    plat::Fanotify probe;
    if (const int e = probe.open()) {
      const std::string text =
          std::string("File access interception cannot be set up: ") + std::strerror(e) +
          (e == EPERM ? " (it needs root with CAP_SYS_ADMIN)" : "") + "; on-access checks are off";
      plat::reportEvent("QnWatch", plat::EventSeverity::kError, text);
      std::fprintf(stderr, "QnWatch: %s\n", text.c_str());
      exitCode = static_cast<int>(plat::win32FromErrno(e));
      return;
    }
  }
  if (u32 rc = qnrx::QnrxKerStart(options.broker)) {
    plat::reportEvent(
        "QnWatch", plat::EventSeverity::kError,
        "The verdict broker's socket cannot be served (error " + std::to_string(rc) + ")");
    exitCode = static_cast<int>(rc);
    return;
  }
  LayerSettings settings;
  settings.floppies = qn::floppyImages();
  settings.pump.verdictBoundMs = options.verdictMs;
  FanotifyLayer layer(settings);
  WatchCore core(layer, driverBrokerCalls());
  OwnProcesses own(options.programFolder);
  AccessHandlers handlers(core, driverBrokerCalls(), &own);
  // The unpacking module the server loads, from the same folder.
  LocalCheck local(hostedEngineSetup, orxGetROFolder());
  handlers.setLocalCheck(
      [&local](const LocalProfile& p, int fd, const struct stat& st, const std::string& name,
               bool mayWait, bool* busy) { return local.clean(p, fd, st, name, mayWait, busy); });
  layer.connect(core, handlers);
  ControlServer control(core);
  if (u32 rc = control.start()) {
    plat::reportEvent("QnWatch", plat::EventSeverity::kError,
                      "The control socket cannot be served (error " + std::to_string(rc) + ")");
    exitCode = static_cast<int>(rc);
    qnrx::driverDevice().stop();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(stopLock);
    stopCv.wait(lock, [] { return stopWanted; });
  }
  control.stop();
  layer.shutdown();
  qnrx::driverDevice().stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (plat::asciiIStartsWith(arg, "/VerdictMs:")) {
      options.verdictMs = static_cast<u32>(std::strtoul(arg.c_str() + 11, nullptr, 10));
    } else if (plat::asciiIStartsWith(arg, "/FetchMs:")) {
      const u32 ms = static_cast<u32>(std::strtoul(arg.c_str() + 9, nullptr, 10));
      if (ms) options.broker.fetchTimeoutMs = ms;
    } else if (plat::asciiIEquals(arg, "/FailClosed")) {
      options.broker.failClosed = true;
    } else if (plat::asciiIStartsWith(arg, "/ProgramFolder:")) {
      options.programFolder = arg.substr(15);
    } else {
      commandLine += (commandLine.empty() ? "" : " ") + arg;
    }
  }
  if (options.programFolder.empty())
    options.programFolder = std::filesystem::path(plat::modulePath(nullptr)).parent_path();
  bool service = false;
  for (const char* sw : {"/ServiceStart", "/ServiceInstall", "/ServiceUninstall"})
    service = service || plat::asciiIEquals(commandLine, sw);
  if (!service) qn::catchStopSignals(stopControl);

  SServiceData data{};
  data.serviceName = kServiceName;
  data.commandLine = commandLine.c_str();
  data.dependencies = "";
  data.mainCallback = runWatch;
  data.stopCallback = stopControl;
  data.shutdownCallback = stopControl;
  data.initCallback = [] { return true; };
  u32 rc = aService(&data);
  return rc ? static_cast<int>(rc) : exitCode;
}
