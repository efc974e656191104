#include "tools/resident/resident_app.h"

#include <chrono>
#include <map>
#include <thread>

#include "client/link/qnlink.h"
#include "core/server_cfg.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "tools/resident/resident_notes.h"

namespace qn::resident {
namespace {

constexpr u32 kText = 260;
constexpr u32 kTextResidentRuns = 21783, kTextNoResident = 21784, kTextLoginServer = 22139,
              kTextLoginLocal = 22143, kTextCannotRun = 22235, kTextCannotStop = 22284,
              kTextNotFound = 22291, kTextNotTaken = 22415;
constexpr u32 kServerKnownWaitMs = 20000, kListWaitMs = 10000, kStopListWaitMs = 30000;
constexpr u32 kStartPolls = 10, kStartPollMs = 200;
// How long a local monitor may take to take the task before its start counts as failed.
constexpr auto kTakenWait = std::chrono::seconds(20);
constexpr u32 kStateRunning = 0x20000000u;
// Resident tasks are listed only when asked for.
constexpr u32 kListResidentTasks = 0x100000;
constexpr u32 kUnexpectedFailure = 5;

ResidentNotes* state = nullptr;

bool residentProviders(u32 session, u32 task) {
  char value[kText] = {};
  u32 size = sizeof value;
  return sclGetProperty(session, task, "Uses_Qnrx", value, &size) == 0 && value[0] != 0;
}

u32 onMessage(void* payload, u32) {
  comProcessMessage(payload, nullptr);
  if (ResidentNotes* s = state) s->note(*static_cast<const MessageBody*>(payload));
  return 0;
}

bool residentTaskIs(u32 task) {
  return globalServerCfg &&
         __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST) == task;
}

// From the listed tasks: the one to start (named wanted, with providers) and the resident one,
// which the resident monitor runs: the one the configuration record names for the local server,
// else the running one with providers. A task merely prepared, or run without the monitor, is
// not it.
void findTasks(ResidentNotes& s, u32 session, const std::string& wanted, bool local, u32& toStart,
               u32& resident, std::string& residentName) {
  const std::map<u32, Listed> tasks = s.tasks();
  toStart = resident = 0;
  for (const auto& [task, t] : tasks) {
    const bool named = !wanted.empty() && t.name == wanted;
    const bool active =
        local && globalServerCfg ? residentTaskIs(task) : (t.flags & kStateRunning) != 0;
    if (!named && !active) continue;
    if (!residentProviders(session, task)) continue;
    if (named) toStart = task;
    if (active) {
      resident = task;
      residentName = t.name;
    }
  }
}

// The login the three actions share, then the task list, waited for up to listWaitMs.
u32 login(const ResidentArgs& a, _SComputer* server, u32& session, const std::string& user,
          const std::string& group, const std::string& password, u32 listWaitMs) {
  u32 rc;
  if (a.flags & kFlagLogin) {
    rc = Login(&session, server, false, nullptr, nullptr);
  } else {
    rc = comLogin(&session, server, nullptr, user.c_str(), group.c_str(), password.c_str());
  }
  if (rc) return rc;
  if (server) session = server->connection;
  state->listEnded.reset();
  if (clnGetTaskNames(kListTag, session, kListResidentTasks) == 0)
    state->listEnded.wait(listWaitMs);
  return 0;
}

void loginFailed(const ResidentArgs& a, u32 rc) {
  if (a.server.empty())
    ErrorMessage(MB_QN_ERROR, rc, kTextLoginLocal, nullptr, nullptr, -1);
  else
    ErrorMessage(MB_QN_ERROR, rc, kTextLoginServer, nullptr, a.server.c_str(), -1);
}

int pass(const ResidentArgs& a, ResidentNotes& s) {
  // Credentials: the command line's when it names a user, else the stored autologin ones.
  std::string user, group, password;
  if (a.userGiven) {
    user = a.user;
    group = a.group;
    password = a.password;
  } else if (!(a.flags & kFlagLogin) && g_pConfigData &&
             g_pConfigData->IsFlags(kConfigFlags, kConfigAutologin)) {
    char buf[kText] = {};
    comLoadString(buf, sizeof buf, "AutologinUser");
    user = buf;
    comLoadString(buf, sizeof buf, "AutologinGroup");
    group = buf;
    comLoadString(buf, sizeof buf, "AutologinPass");
    password = buf;
  }

  if (u32 rc = comInitialize(COM_LOCAL_LOGIN | COM_SERVER_NOTICES, onMessage)) {
    loginFailed(a, rc);
    return static_cast<int>(rc);
  }
  _SComputer* server = nullptr;
  if (!a.server.empty()) {
    s.serverKnown.wait(kServerKnownWaitMs);
    server =
        s.serverIsAddress ? comFindServerAddr(s.serverAddress) : comFindServerDNS(a.server.c_str());
    if (!server) {
      loginFailed(a, kServerNotFound);
      comRelease(0);
      return static_cast<int>(kServerNotFound);
    }
  }
  u32 session = comGetLocal();
  if (session) comLogout(session, nullptr, 0);
  session = 0;

  const bool stop = (a.flags & kFlagExit) && !(a.flags & kFlagTask);
  u32 rc = login(a, server, session, user, group, password, stop ? kStopListWaitMs : kListWaitMs);
  if (rc) {
    loginFailed(a, rc);
    comRelease(0);
    return static_cast<int>(rc);
  }
  u32 task = 0, resident = 0;
  std::string residentName;
  findTasks(s, session, (a.flags & kFlagTask) ? a.task : std::string(), server == nullptr, task,
            resident, residentName);
  if (a.flags & kFlagTask) {
    if (!task) {
      rc = plat::kErrFileNotFound;
      ErrorMessage(MB_QN_ERROR, rc, kTextNotFound, nullptr, a.task.c_str(), -1);
    } else {
      rc = sclTaskExecPrepare(session, task);
      if (rc == 0) rc = sclTaskExecStart(session, task, 0);
      if (rc) {
        ErrorMessage(MB_QN_ERROR, rc, kTextCannotRun, nullptr, a.task.c_str(), -1);
      } else if (server == nullptr && globalServerCfg) {
        // The server runs a task the monitor refused as an ordinary one, which looks running but
        // checks nothing on access: that start failed, and its run is taken back.
        const auto until = std::chrono::steady_clock::now() + kTakenWait;
        while (!residentTaskIs(task) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
        if (!residentTaskIs(task)) {
          sclTaskExecStop(session, task);
          sclTaskExecClean(session, task);
          rc = plat::kErrNotReady;
          ErrorMessage(MB_QN_ERROR, 0, kTextNotTaken, nullptr, a.task.c_str(), -1);
        }
      } else {
        for (u32 i = 0; i < kStartPolls && !residentTaskIs(task); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
      }
    }
  } else if (stop) {
    if (resident) {
      rc = sclTaskExecStop(session, resident);
      if (rc == 0) rc = sclTaskExecClean(session, resident);
      if (rc) ErrorMessage(MB_QN_ERROR, rc, kTextCannotStop, nullptr, nullptr, -1);
    }
  } else if (resident) {
    ErrorMessage(MB_QN_NOTICE, 0, kTextResidentRuns, nullptr, residentName.c_str(), -1);
  } else {
    ErrorMessage(MB_QN_NOTICE, 0, kTextNoResident, nullptr, nullptr, -1);
  }
  comLogout(session, server, 0);
  comRelease(0);
  return static_cast<int>(rc);
}

}  // namespace

int runResident(const ResidentArgs& a) {
  if (sclInitLibrary(true) != 0) return static_cast<int>(ERROR_QN_NO_LANGUAGE_MODULE);
  if (u32 rc = comInitLibrary()) {
    sclFreeLibrary();
    return static_cast<int>(rc);
  }
  ResidentNotes s(a.server);
  state = &s;
  int code;
  try {
    code = pass(a, s);
  } catch (...) {
    code = static_cast<int>(kUnexpectedFailure);
  }
  state = nullptr;
  comFreeLibrary();
  sclFreeLibrary();
  return code;
}

}  // namespace qn::resident
