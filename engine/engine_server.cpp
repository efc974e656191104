#include "engine/engine_server.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/binlog.h"
#include "core/drives.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/initlog.h"
#include "core/server_cfg.h"
#include "core/server_control.h"
#include "core/service.h"
#include "core/system_areas.h"
#include "core/temp_files.h"
#include "core/threads.h"
#include "engine/cfg_host.h"
#include "engine/memory_id.h"
#include "engine/session_end.h"
#include "engine/update_schedule.h"
#include "platform/win/atomic_file.h"
#include "platform/win/event_log.h"
#include "platform/win/module.h"
#include "platform/win/msg_queue.h"
#include "platform/win/named_object.h"
#include "platform/win/session_watch.h"
#include "platform/win/spawn.h"
#include "platform/win/thread.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace qn::engine {
namespace {

constexpr char kUpdateProgram[] = "QnRefresh";
constexpr char kUpdateSection[] = "SecurityUpdate";

struct Engine {
  std::unique_ptr<comm::Transport> transport;
  std::unique_ptr<CfgHost> host;
  std::unique_ptr<comm::CommServer> comm;
  std::unique_ptr<security::SecurityServer> security;
  SubServers subs;
  comm::ClassHandlerTable table;
  bool commStarted = false;
  std::unique_ptr<plat::SessionWatch> sessions;  // the end of the session and of the machine
};

TransportFactory g_transportFactory;
std::mutex g_engineMutex;  // guards g_engine for the posting threads
std::mutex g_stopMutex;    // guards g_stopAsked and the server thread's id against a stop
bool g_stopAsked = false;
std::unique_ptr<Engine> g_engine;
std::atomic<u32> g_result{0};
std::vector<pid_t> g_updates;  // started update programs, reaped by later idle passes
std::mutex g_residentsMutex;   // the residents' stop: at the end of a session and of the server

std::string settingText(const char* section, const char* key, const char* def) {
  char buf[520] = {};
  qnscfgGetProfileString(section, key, def, buf, sizeof buf);
  return buf;
}

void moduleResult(MemoryIdText name, u32 rc) {
  qnscfgWriteInitFile(INITLOG_MODULE_ERROR, memoryIdText(name), rc);
}

security::SecurityConfig securityConfig() {
  security::SecurityConfig c;
  c.store.folder = orxGetRWFolder();
  // The built-in administrator accounts' first passwords, when the installation gives them;
  // without one they take no login until an administrator sets it ("QnEngine /SetPassword").
  c.store.administratorPassword = settingText("Server", "AdministratorPassword", "");
  c.store.specialUserPassword = settingText("Server", "SpecialUserPassword", "");
  if (std::string backup = qnscfgFileName(&SServerCfg::szBackupFileType, ""); !backup.empty())
    c.store.backupExtension = backup;
  // Updated users files come only from the update program's working folder.
  char temp[260] = {};
  aCreateTempPath(temp, false);
  c.updateFolder = settingText(kUpdateSection, "Working", temp);
  return c;
}

}  // namespace

u32 setAccountPassword(const std::string& user, const std::string& group,
                       const std::string& password) {
  if (password.empty()) return plat::kErrInvalidParameter;
  security::CDefinitions store(securityConfig().store);
  if (u32 rc = store.load()) return rc;
  u8 digest[16];
  security::passwordDigest(password, digest);
  u32 rc = store.setPassword(user, group, digest);
  std::memset(digest, 0, sizeof digest);
  return rc != 0 ? rc : store.save();
}

namespace {

// The account whose file-system rights TCP sessions get: [Server] RemoteFileAccount, "nobody" by
// default; uid and gid 65534 when no such account exists.
plat::FsIdentity remoteFsIdentity() {
  const std::string name = settingText("Server", "RemoteFileAccount", "nobody");
  if (auto id = plat::accountFsIdentity(name)) return *id;
  return {65534, 65534, {}};
}

void startSubServers(Engine& e) {
  // The copies a save of the tasks file cut short by a kill left (the users file's go with its
  // own load, the tasks file's ".new" with its next save); a minute old, so no live copy.
  plat::removeTempLeftovers(orxGetRWFolder(), ".qncopy.", 60);
  // Engines first: the definitions version goes into the shared record.
  e.subs.engines.start();
  // Security server (not fatal).
  e.security = std::make_unique<security::SecurityServer>(
      securityConfig(), [&e](u32 session, u8* id) { return e.comm->identity(session, id); },
      [] { return (qnscfgServerFlags() & SrvFlag::ServerStopping) != 0; });
  moduleResult(kTextSecurityServer, e.security->start());
  // The server's own session.
  u32 rc = e.comm->ownLogin();
  qnscfgWriteInitFile(INITLOG_OSRUN_ACCOUNT, rc);
  if (rc == 0) qnscfgSetFlags(SrvFlag::OsRunAccountReady);
  moduleResult(kTextTasksServer, e.subs.tasks.start());
  moduleResult(kTextInformationServer, e.subs.information.start());
  if (globalServerCfg->dwFlags & SrvFlag::UseIPProtocolAuto) {
    moduleResult(kTextIpProtocol, e.comm->startTcp());
    qnscfgWriteInitFile(INITLOG_CFG_TEXT, "szDNS", globalServerCfg->szDNS);
    const u8* a = reinterpret_cast<const u8*>(&globalServerCfg->addrLocal);
    std::string dotted = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                         std::to_string(a[2]) + "." + std::to_string(a[3]);
    qnscfgWriteInitFile(INITLOG_CFG_TEXT, "addrLocal", dotted.c_str());
  }
  if (globalServerCfg->dwFlags & SrvFlag::StartResidents) {
    u32 r = e.subs.residents.start();
    if (r == 0) qnscfgSetFlags(SrvFlag::ResidentsStarted);
    moduleResult(kTextResidentsServer, r);
    g_result = r;
  }
}

void stopResidents(Engine& e) {
  std::lock_guard lock(g_residentsMutex);
  if (qnscfgIsFlags(SrvFlag::ResidentsStarted)) {
    e.subs.residents.stop();
    globalServerCfg->dwResidentContext = 0;
    qnscfgDelFlags(SrvFlag::ResidentsStarted);
  }
}

// A medium left in a drive at the end: the server's log says so and the user is warned through
// the synchronous client library's diskette warning.
void warnDiskette(char letter) {
  std::string root(1, letter);
  root += ":\\";
  for (const plat::Drive& d : plat::currentDriveMap(qn::floppyImages()))
    if (d.letter == letter && !d.mountPoint.empty()) root = d.mountPoint;
  const std::string line =
      "The session ends with a medium in drive " + std::string(1, letter) + ": (" + root + ")";
  alogLogInfo(alogServerLog(), line.c_str());
  plat::reportEvent("Quarn32", plat::EventSeverity::kWarning, line);
  std::string path = orxGetROFolder() ? orxGetROFolder() : "";
  if (!path.empty() && path.back() != '/') path += '/';
  plat::Module sync(path + "libQnSyncLink.so");
  auto init = reinterpret_cast<u32 (*)(bool)>(sync.symbol("_sclInitLibrary@4"));
  auto done = reinterpret_cast<u32 (*)()>(sync.symbol("_sclFreeLibrary@0"));
  auto present = reinterpret_cast<u32 (*)(const char*)>(sync.symbol("_sclDiskettePresent@4"));
  if (!init || !done || !present) return;
  if (init(true) == 0) present(root.c_str());
  done();
}

void endSession(Engine& e, const char* what) {
  alogLogInfo(alogServerLog(), what);
  SessionEndSteps s;
  s.findMedium = [](char& letter) {
    MediumProbe probe;
    probe.qnrxKey = [](const char* key, int def) { return qnscfgGetProfileInt("Qnrx", key, def); };
    probe.diskInDrive = orxIsDiskInDrive;
    probe.drives = plat::currentDriveMap(qn::floppyImages());
    return FindMediumInDrive(probe, letter);
  };
  s.warnDiskette = warnDiskette;
  s.runsAsService = [] { return qnscfgIsFlags(SrvFlag::StartAsService); };
  s.setSessionEnding = [] { qnscfgSetFlags(SrvFlag::SessionEnding); };
  s.stopResidents = [&e] { stopResidents(e); };
  s.stopClientsAndServer = [] {
    orxStopClients();
    orxStopServer(true, 15000);
  };
  QnEngineQueryEndSession(s);
}

// logind tells of a shutdown and of removed sessions: the server's own session (when it runs in
// one) ending is the end of its session; without the bus nothing is heard.
void watchSessionEnd(Engine& e) {
  const std::string own = plat::ownSessionId();
  e.sessions = std::make_unique<plat::SessionWatch>(
      [&e, own](plat::SessionEvent what, const std::string& session) {
        if (what == plat::SessionEvent::kShutdown)
          endSession(e, "The machine shuts down");
        else if (!own.empty() && session == own)
          endSession(e, "The session ends");
      },
      "Quarn32", "The scanning server checks for media left in drives and stops");
  if (e.sessions->start() != 0) e.sessions.reset();
}

void stopSubServers(Engine& e) {
  // No end of session is handled while the server stops by itself.
  if (e.sessions) e.sessions->stop();
  stopResidents(e);
  e.subs.tasks.stop();
  e.subs.engines.stop();
  e.subs.information.stop();
  if (e.security) e.security->stop();
  if (e.comm) e.comm->stop();
}

}  // namespace

void setTransportFactory(TransportFactory factory) { g_transportFactory = std::move(factory); }
u32 engineResult() { return g_result; }

u32 PostServerMessage(const MessageBody& body, u32 flags) {
  std::lock_guard lock(g_engineMutex);
  if (!g_engine || !g_engine->comm) return plat::kErrNotSupported;
  return g_engine->comm->postServerMessage(body, flags);
}

void QnEngineStop() {
  std::lock_guard lock(g_stopMutex);
  g_stopAsked = true;
  if (globalServerCfg && globalServerCfg->dwServerThreadId != 0)
    plat::postThreadMessage(globalServerCfg->dwServerThreadId, plat::kWmQuit, 0, 0);
}

void QnEngineMain() {
  CLogSession* log = alogServerLog();
  alogThreadInfo(log, "QnEngine Main Thread", 1);
  ThreadStartEvent completion;  // set at the very end of the stop sequence
  g_result = 0;
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  try {
    plat::ensureMessageQueue();
    qnscfgWriteInitFile(INITLOG_SERVER_WINDOW, plat::currentThreadId());
    e.host = std::make_unique<CfgHost>([&e] { return e.subs.definitionsTime(); });
    e.transport = g_transportFactory ? g_transportFactory() : nullptr;
    e.comm = std::make_unique<comm::CommServer>(*e.host, *e.transport);
    e.comm->setRemoteFsIdentity(remoteFsIdentity());
    e.subs = makeSubServers(*e.comm);
    e.table[0] = [&e](MessageRecord& r) { return e.comm->handleCommunication(r); };
    e.table[2] = e.subs.tasks.handler;
    e.table[3] = e.subs.information.handler;
    e.table[5] = [&e](MessageRecord& r) { return e.security->handle(r.data()); };
    e.comm->setHandlers(e.table);
    e.comm->setLoginCheck([&e](u8* body, bool own, bool remote, const std::string& peer) {
      return e.security && e.security->checkLogin(body, own, remote, peer);
    });
    {
      // A stop asked while the server started (Ctrl-C at once) had no thread to go to.
      std::lock_guard lock(g_stopMutex);
      globalServerCfg->dwServerThreadId = plat::currentThreadId();
      if (g_stopAsked) plat::postThreadMessage(plat::currentThreadId(), plat::kWmQuit, 0, 0);
    }
    {
      std::lock_guard lock(g_engineMutex);
      g_engine = std::move(engine);
    }
    u32 rc = e.transport ? e.comm->start() : plat::kErrNotSupported;
    if (rc != 0) {
      moduleResult(kTextCommunicationServer, rc);
      g_result = rc;
    } else {
      e.commStarted = true;
      qnscfgWriteInitFile(INITLOG_MODULE_INITIALIZED, memoryIdText(kTextCommunicationServer));
      startSubServers(e);
      watchSessionEnd(e);
      aChangeToServiceInWindows9X(qnscfgIsFlags(SrvFlag::StartAsService));
      if (auto evt = plat::NamedEvent::open(kServerEventName)) evt->set();
      e.subs.runStartupTasks();
      qnscfgCloseInitFile();
      orxEnterIdleLoop(QnEngineIdle, nullptr);
      qnscfgSetFlags(SrvFlag::ServerStopping);
      if (auto evt = plat::NamedEvent::open(kServerEventName)) evt->reset();
    }
  } catch (...) {
    qnscfgWriteInitFile(INITLOG_TERMINATING, memoryIdText(kTextStartupException));
    g_result = 0;
  }
  try {
    if (g_engine) stopSubServers(*g_engine);
  } catch (...) {
  }
  {
    std::lock_guard lock(g_engineMutex);
    engine = std::move(g_engine);
  }
  engine.reset();
  __atomic_and_fetch(&globalServerCfg->dwFlags, SrvFlag::kServerRunTimeMask, __ATOMIC_SEQ_CST);
  {
    std::lock_guard lock(g_stopMutex);
    g_stopAsked = false;
  }
  completion.Set();
  alogThreadInfo(log, "QnEngine Main Thread", 0);
  aServiceSetExitCode(g_result);
}

void QnEngineIdle() {
  MessageBody save = MessageBody::request(MSG_TASK_SAVE, 32);
  PostServerMessage(save, 0);
  save.setId(MSG_SECURITY_SAVE);
  PostServerMessage(save, 0);

  // Reap the update programs that have ended.
  std::erase_if(g_updates, [](pid_t pid) { return !plat::processRunning(pid); });
  if (!globalServerCfg) return;
  std::string program = (std::filesystem::path(orxGetROFolder()) / kUpdateProgram).string();
  u32 now = static_cast<u32>(std::time(nullptr));
  for (u32 i = 0; i < kUpdateSlotCount; ++i) {
    if (!takeDueUpdate(globalServerCfg->UpdStruct[i], now)) continue;
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) continue;
    pid_t pid = 0;
    if (plat::spawnProcess({program, "/gui", "/update=" + std::to_string(i)}, {}, pid) == 0)
      g_updates.push_back(pid);
  }
}

}  // namespace qn::engine
