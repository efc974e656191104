#include "core/server_control.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/initlog.h"
#include "core/server_cfg.h"
#include "core/service.h"
#include "core/startup.h"
#include "core/threads.h"
#include "platform/win/named_object.h"
#include "platform/win/spawn.h"
#include "platform/win/win_error.h"

namespace {

using namespace std::chrono;

const qn::ServerControlTimings kDefaultTimings;
std::atomic<const qn::ServerControlTimings*> gTimings{nullptr};
const qn::ServerControlTimings& timings() {
  const auto* t = gTimings.load();
  return t ? *t : kDefaultTimings;
}

constexpr const char* kServerEvent = qn::kServerEventName;

// ---- the shared record, as far as these requests use it ---------------------------------------

SServerCfg* cfg() { return globalServerCfg; }
bool serverRunning() { return qnscfgIsServerRunning(); }
void setFlag(u32 bit) { qnscfgSetFlags(bit); }
bool flagSet(u32 bit) { return cfg() && (std::atomic_ref<u32>(cfg()->dwFlags).load() & bit); }
u32 clientCount() { return cfg() ? std::atomic_ref<u32>(cfg()->dwClientCount).load() : 0; }
u32 execWaitSeconds() { return cfg() ? cfg()->dwExecWaitTime : 15; }
u32 idleCheckMs() { return cfg() ? cfg()->dwIdleProcessCheck : 1000; }
u32 idleFreeS() { return cfg() ? cfg()->dwIdleProcessFree : 0; }
std::string stampType() { return qnscfgFileName(&SServerCfg::szStampFileType, "tm"); }
std::string programFolder() { return orxGetROFolder(); }
constexpr u32 kStopServerRequest = SrvFlag::StopServerRequest;
constexpr u32 kStopClientsRequest = SrvFlag::StopClientsRequest;
constexpr u32 kStartAsService = SrvFlag::StartAsService;
constexpr u32 kPrefereSpeed = SrvFlag::PrefereSpeed;

// ---- work record -------------------------------------------------------------------------------

// The work record of the process; a process without QnCore initialised keeps its own.
qn::WorkRecord gOwnWork;
std::atomic_ref<u32> lastTrim() {
  qn::WorkRecord* w = qn::processWorkRecord();
  return std::atomic_ref<u32>((w ? w : &gOwnWork)->lastTrim);
}
std::atomic_ref<u32> lastWork() {
  qn::WorkRecord* w = qn::processWorkRecord();
  return std::atomic_ref<u32>((w ? w : &gOwnWork)->lastWork);
}

u32 nowSeconds() {
  const auto& t = timings();
  return t.now ? t.now() : static_cast<u32>(::time(nullptr));
}

void sleepMs(u32 ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// ---- start
// ---------------------------------------------------------------------------------------

// Servers started by earlier calls, reaped once they have ended.
std::mutex gStartedMutex;
std::vector<pid_t> gStarted;

void reapEndedServers() {
  std::lock_guard lock(gStartedMutex);
  std::erase_if(gStarted, [](pid_t pid) { return !plat::processRunning(pid); });
}

u32 waitForServer() {
  const auto& t = timings();
  i64 allowance = static_cast<i64>(execWaitSeconds()) * 1000;
  std::unique_ptr<plat::NamedEvent> ev;
  while (allowance > 0 && !(ev = plat::NamedEvent::open(kServerEvent))) {
    sleepMs(t.startPollMs);
    allowance -= t.startPollMs;
  }
  if (!ev) return plat::kErrTimeout;
  while (allowance > 0) {
    if (ev->wait(t.startPollMs) == plat::kWaitObject0) {
      ev.reset();
      sleepMs(t.startSettleMs);
      return 0;
    }
    allowance -= t.startPollMs;
  }
  return plat::kErrTimeout;
}

// A server whose event exists runs or is still starting: one still starting (event not yet set)
// is waited for with the start's allowance, so a caller never connects before it serves. The
// event is opened afresh for every poll, so a server that ends meanwhile is seen as gone.
enum class Existing { Ready, Gone, TimedOut };
Existing awaitExistingServer() {
  const auto& t = timings();
  i64 allowance = static_cast<i64>(execWaitSeconds()) * 1000;
  for (bool first = true;; first = false) {
    const u32 saved = plat::getLastError();
    auto ev = plat::NamedEvent::open(kServerEvent);
    plat::setLastError(saved);
    if (!ev) return Existing::Gone;
    if (ev->wait(first ? 0 : t.startPollMs) == plat::kWaitObject0) {
      ev.reset();
      if (!first) sleepMs(t.startSettleMs);
      return Existing::Ready;
    }
    if (!first) allowance -= t.startPollMs;
    if (allowance <= 0) return Existing::TimedOut;
  }
}

std::string serverProgram() {
  std::string program = timings().serverProgram;
  if (program.empty()) {
    program = programFolder();
    if (!program.empty() && program.back() != '/') program += '/';
    program += "QnEngine";
  }
  return program;
}

// The file operations queued for the server's next start are carried out by the server program
// before it starts (the service does the same through its unit). Its result does not stop the
// start; one that does not end within the start's allowance is left to end on its own.
void runPendingFileOps(const std::string& program) {
  pid_t pid;
  if (plat::spawnProcess({program, "/PendingFileOps"}, {}, pid, {}, plat::ChildStreams::kNull) != 0)
    return;
  u32 code = 0;
  if (plat::waitProcess(pid, execWaitSeconds() * 1000, code)) return;
  std::lock_guard lock(gStartedMutex);
  gStarted.push_back(pid);
}

// started: the process an earlier try of this call started, while it may still be coming up.
u32 startTry(pid_t& started) {
  if (flagSet(kStartAsService)) {
    if (u32 rc = aStartService(kServerServiceName)) return rc;
  } else if (started < 0 || !plat::processRunning(started)) {
    const std::string program = serverProgram();
    if (started < 0) runPendingFileOps(program);
    pid_t pid;
    // The server outlives its client: it must not keep the client's output open.
    if (u32 rc = plat::spawnProcess({program}, {}, pid, {}, plat::ChildStreams::kNull)) return rc;
    started = pid;
    std::lock_guard lock(gStartedMutex);
    gStarted.push_back(pid);
  }
  return waitForServer();
}

// ---- idle thread
// -----------------------------------------------------------------------------------

struct IdleParam {
  void (*callback)();
};

u32 idleThread(SThreadStart* start) {
  auto* param = static_cast<IdleParam*>(start->parameter);
  const u32 pauseMs = timings().idlePauseMs ? timings().idlePauseMs : idleCheckMs();
  const u32 trimPeriod = idleFreeS();
  // Handing freed memory back to the system stands in for emptying the working set.
  const bool trim = trimPeriod != 0 && !flagSet(kPrefereSpeed);
  while (start->run->load()) {
    // The pause is slept in short slices so that a stop is seen at once.
    for (u32 slept = 0; slept < pauseMs && start->run->load(); slept += 50)
      sleepMs(std::min<u32>(50, pauseMs - slept));
    if (!start->run->load()) break;
    const u32 now = nowSeconds();
    start->alive->store(now);
    if (trim && now >= lastTrim().load() + trimPeriod) {
      ::malloc_trim(0);
      lastTrim().store(now);
    }
    if (param->callback && now >= lastWork().load() + timings().idleCallbackPeriodS) {
      // Marked before the call: work noted while the callback runs is not overwritten.
      lastWork().store(now);
      param->callback();
    }
  }
  return 0;
}

}  // namespace

namespace qn {

void setServerControlTimings(const ServerControlTimings* t) { gTimings.store(t); }

std::string stampFileName(const std::string& dataFileName) {
  std::string name = dataFileName;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + "." + stampType();
}

}  // namespace qn

u32 orxStartServer() {
  try {
    reapEndedServers();
    if (serverRunning()) {
      switch (awaitExistingServer()) {
        case Existing::Ready: return 0;
        case Existing::TimedOut: return plat::kErrTimeout;
        case Existing::Gone: break;  // it ended while starting or stopping: start one
      }
    }
    u32 rc = 0;
    pid_t started = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      rc = startTry(started);
      if (rc == 0) return 0;
    }
    return rc;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 orxStopServer(bool wait, u32 timeoutMs) {
  if (!serverRunning()) return 0;
  if (clientCount() == 0) {
    setFlag(kStopServerRequest);
    return 0;
  }
  if (!wait) return plat::kErrAccessDenied;
  const u32 step = timings().stopStepMs;
  const bool unlimited = timeoutMs == 0xFFFFFFFFu;
  u32 steps = unlimited ? 0 : timeoutMs / step + 1;
  for (u32 i = 0; unlimited || i < steps; ++i) {
    sleepMs(step);
    if (clientCount() == 0) {
      setFlag(kStopServerRequest);
      return 0;
    }
  }
  return plat::kErrAccessDenied;
}

u32 orxStopClients() {
  if (serverRunning()) setFlag(kStopClientsRequest);
  return 0;
}

void orxWorkBit() {
  const u32 now = nowSeconds();
  lastTrim().store(now);
  lastWork().store(now);
}

u32 orxEnterIdleLoop(void (*callback)(), QnMessageWindow* window) {
  plat::ensureMessageQueue();
  IdleParam param{callback};
  QNTHREAD idle =
      tBeginThread(idleThread, THREAD_KIND_IDLE_PROCESSING, &param, plat::kThreadPriorityLowest, 0);
  sleepMs(200);
  qnscfgWriteInitFile(INITLOG_SERVER_INITIALIZED);
  qnscfgCloseInitFile();
  plat::ThreadMessage msg;
  while (plat::getMessage(msg) == 1) {
    if (window && window->proc) {
      try {
        window->proc(window->context, msg);
      } catch (...) {
        // A handler's failure must not end the server's loop.
      }
    }
  }
  return tEndThread(&idle, 5000);
}

u32 orxCreateStampFile(const char* dataFileName, const time_t* time) {
  if (!dataFileName || !*dataFileName) return plat::kErrInvalidParameter;
  std::string name;
  try {
    name = qn::stampFileName(dataFileName);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return plat::lastErrorFromErrno();
  u8 data[20] = {};
  const u32 t = static_cast<u32>(time ? *time : ::time(nullptr));
  for (int i = 0; i < 4; ++i) data[16 + i] = static_cast<u8>(t >> (8 * i));
  ssize_t w = ::write(fd, data, sizeof data);
  u32 rc = w == static_cast<ssize_t>(sizeof data) ? 0
           : w < 0                                ? plat::lastErrorFromErrno()
                                                  : plat::kErrWriteFault;
  ::close(fd);
  if (rc) return rc;
  return aWriteDataFileValidity(name.c_str());
}
