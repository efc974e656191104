// The monitor's entry points: one monitor per process, from QnrxStart to QnrxStop. QnrxStart
// (unless it makes this process a client) starts QnLink, registers on the broker (again whenever
// it comes back), serves the RPC interface on the local endpoint, and over TCP once the server's
// TCP runs, and watches the definitions' version; the task and provider calls go to the monitor.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/binlog.h"
#include "core/drives.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "outside/Qnrx32/client_mode.h"
#include "outside/Qnrx32/desk.h"
#include "outside/Qnrx32/device_links.h"
#include "outside/Qnrx32/qnrx32.h"
#include "outside/Qnrx32/rpc_endpoints.h"
#include "outside/Qnrx32/server_link.h"
#include "platform/win/event_log.h"
#include "platform/win/module.h"
#include "platform/win/win_error.h"

namespace {

using namespace qnrx32;

constexpr u32 kContextMarker = 0x51525832;  // "QRX2": the monitor runs
constexpr int kDefinitionsPollMs = 2000;

u32 driveMask() {
  u32 mask = 0;
  for (const plat::Drive& d : plat::currentDriveMap(qn::floppyImages()))
    if (d.letter >= 'A' && d.letter <= 'Z') mask |= 1u << (d.letter - 'A');
  return mask;
}

// The definitions file the server's engines load, in its program folder.
constexpr char kDefinitionsFile[] = "Quarn32.qdf";

MonitorSettings::ServerScan serverScan() {
  MonitorSettings::ServerScan s;
  std::string ro = orxGetROFolder() ? orxGetROFolder() : "";
  if (!ro.empty() && ro.back() != '/') ro += '/';
  if (!ro.empty()) s.definitionsPath = ro + kDefinitionsFile;
  if (globalServerCfg) {
    s.definitionsVersion = __atomic_load_n(&globalServerCfg->dwQdfVersion, __ATOMIC_SEQ_CST);
    s.scanFlags = qnscfgScanFlags();
    s.minTestSize = qnscfgMinTestFileSize();
    const u32 flags = __atomic_load_n(&globalServerCfg->dwFlags, __ATOMIC_SEQ_CST);
    s.definitionsLoaded = !(flags & SrvFlag::QdfLoadFailed);
    s.notParanoid = (flags & SrvFlag::NotParanoid) != 0;
  }
  s.neverShowTags = qnscfgGetProfileInt("Qnrx", "NeverShowTags", 0) != 0;
  s.engines = qnrx32::serverEngines();
  return s;
}

u32 definitionsVersion() {
  return globalServerCfg ? __atomic_load_n(&globalServerCfg->dwQdfVersion, __ATOMIC_SEQ_CST) : 0;
}

bool serverTcpRuns() {
  return globalServerCfg &&
         (__atomic_load_n(&globalServerCfg->dwFlags, __ATOMIC_SEQ_CST) & SrvFlag::TCPIPInitialized);
}

// The scanning server's login check, handed over before QnrxStart; none: no TCP.
std::atomic<QnrxLoginCheck> serverLoginCheck{nullptr};

LoginCheck loginCheck() {
  const QnrxLoginCheck check = serverLoginCheck.load();
  if (!check) return nullptr;
  return
      [check](const std::string& user, const std::string& group, const u8* digest,
              u32 peerAddress) { return check(user.c_str(), group.c_str(), digest, peerAddress); };
}

// Every finding goes to the system log under the suite's name and to the server's own log.
void journal(const std::string& line) {
  plat::reportEvent("Quarn32", plat::EventSeverity::kAlert, "On-access: " + line);
  if (CLogSession* log = alogServerLog()) alogLogInfo(log, ("On-access: " + line).c_str());
}

// The task's alert goes through the shared library's alert (log and mail), loaded when needed so
// that a server without it still runs.
void alert(const std::vector<std::string>& recipients, const std::string& text) {
  using Fn = void (*)(const std::vector<std::string>&, const std::string&, const std::string&);
  std::string path = orxGetROFolder() ? orxGetROFolder() : "";
  if (!path.empty() && path.back() != '/') path += '/';
  plat::Module shared(path + "QnShared.so");
  auto send = reinterpret_cast<Fn>(shared.symbol("NetAlertMessage"));
  if (send) send(recipients, "Quarn32 resident monitor", text);
}

struct Instance {
  Instance()
      : monitor(server, watch, settings(desk)),
        broker([this](const qnrx::Frame& f, int fd,
                      bool& clean) { return monitor.decide(f, fd, &clean); },
               [this](const qnrx::Frame& f) { return monitor.noticeReply(f); },
               [this] { monitor.restartLayer(); }),
        rpc([this](u16 op, const qnrx::rpc::Request& in,
                   qnrx::rpc::Reply& out) { monitor.serve(op, in, out); },
            loginCheck()) {}
  static MonitorSettings settings(DeskServer& desk) {
    MonitorSettings s;
    s.driveMask = driveMask;
    s.desk = &desk;
    s.journal = journal;
    s.alert = alert;
    std::string rw = orxGetRWFolder() ? orxGetRWFolder() : "";
    if (!rw.empty() && rw.back() != '/') rw += '/';
    s.quarantine = rw + "Quarantine";
    s.serverScan = serverScan;
    return s;
  }

  u32 start() {
    if (u32 rc = server.start()) return rc;
    if (u32 rc = broker.start()) {
      server.stop();
      return rc;
    }
    if (u32 rc = rpc.startLocal()) {
      broker.stop();
      server.stop();
      return rc;
    }
    // Without the desktop side nobody is asked: the questions take their defaults.
    if (u32 rc = desk.start())
      plat::reportEvent(
          "Qnrx32", plat::EventSeverity::kWarning,
          "The resident monitor cannot reach the desktop (error " + std::to_string(rc) + ")");
    startTcp();
    definitions = std::thread([this] { watchDefinitions(); });
    return 0;
  }

  // TCP follows the server's: served once it runs, with the server's connection time-outs.
  void startTcp() {
    if (rpc.tcpRuns() || !serverTcpRuns()) return;
    const qn::ConnectionTimeouts t = qn::connectionTimeouts();
    TcpSettings settings;
    settings.loginTimeoutMs = static_cast<int>(t.loginMs);
    settings.idleTimeoutMs = static_cast<int>(t.idleMs);
    const u32 rc = rpc.startTcp(settings);
    if (rc != 0 && !tcpFailureReported) {
      tcpFailureReported = true;
      plat::reportEvent("Qnrx32", plat::EventSeverity::kWarning,
                        "The resident monitor cannot serve TCP (error " + std::to_string(rc) + ")");
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(stopLock);
      stopping = true;
    }
    stopCv.notify_all();
    if (definitions.joinable()) definitions.join();
    rpc.stop();
    // Questions still shown take their defaults now.
    desk.stop();
    // The checks end before the broker is released: a release with checks still on would be
    // taken for a lost monitor by a broker that fails closed.
    monitor.shutdown();
    broker.stop();
    server.stop();
  }

  // New definitions make remembered verdicts stale: the layer is started again. The server's TCP
  // may start later: the monitor's follows. The layer's own checks are counted on the same beat.
  void watchDefinitions() {
    u32 seen = definitionsVersion();
    std::unique_lock<std::mutex> lock(stopLock);
    while (!stopCv.wait_for(lock, std::chrono::milliseconds(kDefinitionsPollMs),
                            [this] { return stopping; })) {
      const u32 now = definitionsVersion();
      if (now != seen) {
        seen = now;
        monitor.restartLayer();
      }
      monitor.collectCounts();
      startTcp();
    }
  }

  DeskServer desk;  // before the monitor, which asks through it
  LinkServer server;
  SocketWatchLink watch;
  ResidentMonitor monitor;
  BrokerClient broker;
  RpcEndpoints rpc;
  bool tcpFailureReported = false;  // on the definitions thread, after start
  std::thread definitions;
  std::mutex stopLock;
  std::condition_variable stopCv;
  bool stopping = false;
};

// The calls share the instance; start and stop replace it.
std::shared_mutex instanceLock;
std::unique_ptr<Instance> instance;

template <typename F>
u32 withMonitor(F f) {
  std::shared_lock lock(instanceLock);
  return instance ? f(instance->monitor) : plat::kErrNotReady;
}

}  // namespace

QN_API void QnrxSetLoginCheck(QnrxLoginCheck check) { serverLoginCheck = check; }

QN_API void QnrxSetServerFeed(const QnrxServerFeed* feed) { setServerFeed(feed); }

QN_API u32 QnrxStart(const char* computer, u32 session, u32* context) {
  if (wantsClient(computer, session)) return startClient(computer, session, context);
  std::unique_lock lock(instanceLock);
  if (instance) return 0;
  auto made = std::make_unique<Instance>();
  if (u32 rc = made->start()) {
    plat::reportEvent("Qnrx32", plat::EventSeverity::kError,
                      "The resident monitor cannot start (error " + std::to_string(rc) + ")");
    return rc;
  }
  instance = std::move(made);
  if (context) *context = kContextMarker;
  return 0;
}

QN_API u32 QnrxStop() {
  if (stopClient()) return 0;
  std::unique_ptr<Instance> ending;
  {
    std::unique_lock lock(instanceLock);
    ending.swap(instance);
  }
  if (ending) ending->stop();
  return 0;
}

QN_API u32 QnrxTaskRun(u32 session, u8 remote, u32 task, const char* taskName,
                       const char* providers) {
  return withMonitor([&](ResidentMonitor& m) {
    return m.taskRun(session, remote != 0, task, taskName ? taskName : "",
                     providers ? providers : "");
  });
}
QN_API u32 QnrxTaskStop(u32 task) {
  return withMonitor([&](ResidentMonitor& m) { return m.taskStop(task); });
}
QN_API u32 QnrxTaskPause(u32 task) {
  return withMonitor([&](ResidentMonitor& m) { return m.taskPause(task); });
}
QN_API u32 QnrxTaskResume(u32 task) {
  return withMonitor([&](ResidentMonitor& m) { return m.taskResume(task); });
}
QN_API u32 QnrxProviderStop(u32 provider, u8* pauseTask, u8 value) {
  return withMonitor(
      [&](ResidentMonitor& m) { return m.providerStop(provider, pauseTask, value); });
}
QN_API u32 QnrxProviderPause(u32 provider, u8* pauseTask) {
  return withMonitor([&](ResidentMonitor& m) { return m.providerPause(provider, pauseTask); });
}
QN_API u32 QnrxProviderResume(u32 provider) {
  return withMonitor([&](ResidentMonitor& m) { return m.providerResume(provider); });
}
