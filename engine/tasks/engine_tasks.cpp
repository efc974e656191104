/*
 * Binds the tasks server to the running engine. An adapter turns the server's host calls into
 * communication server calls and reads or writes of the shared configuration record, while a
 * builder fills the server's configuration with paths, settings and callbacks. A bundle then
 * creates the adapter before the server that refers to it, and the factory hands out a pointer to
 * the server that keeps both alive. The communication server is held only by reference and must
 * outlive them.
 */
#include "engine/tasks/engine_tasks.h"

#include <cstdlib>
#include <filesystem>

#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/temp_files.h"
#include "engine/scan/scan_job.h"
#include "engine/tasks/pack_library.h"
#include "engine/tasks/tasks_file.h"
#include "platform/win/clock.h"
#include "protocol/message_ids.h"

namespace qn::tasks {
namespace {

// Binds only to a u32 field, so the atomic built-ins below work on exactly that width.
u32* word(u32& w) { return &w; }

class CommTasksHost : public TasksHost {
 public:
  explicit CommTasksHost(comm::CommServer& comm) : comm_(comm) {}

  bool identity(u32 session, u8* out) override { return comm_.identity(session, out); }
  bool sameUser(u32 a, u32 b, bool withLinked) override { return comm_.sameUser(a, b, withLinked); }
  u32 linkedSession(u32 session) override { return comm_.linkedSession(session); }
  bool isRemoteSession(u32 session) override { return comm_.IsRemoteSession(session); }
  std::optional<plat::FsIdentity> fsIdentity(u32 session) override {
    return comm_.fsIdentity(session);
  }
  // Its own knowledge, not the shared record's, which the server's group may write.
  u32 ownSession() override { return comm_.ownSession(); }
  void sendToSession(const MessageBody& body) override {
    comm_.postServerMessage(body, MSGF_OUTGOING);
  }
  void distribute(const MessageBody& body) override {
    // A distribution: the copies leave after the answer of the request at hand, before the next.
    MessageBody d = body;
    // MSG_DISTRIBUTE takes the id's place, so the original id travels in the parameter; whatever
    // parameter the body carried is lost in the copy.
    d.setParam(body.id());
    d.setId(MSG_DISTRIBUTE);
    comm_.postServerMessage(d, MSGF_NO_REPLY);
  }
  // Wraps the body as distribute does, but posts it with the outgoing flag that sendToSession
  // uses.
  void distributeNow(const MessageBody& body) override {
    MessageBody d = body;
    d.setParam(body.id());
    d.setId(MSG_DISTRIBUTE);
    comm_.postServerMessage(d, MSGF_OUTGOING);
  }
  void postDelayed(const MessageBody& body, u32 seconds) override {
    comm_.postDelayedMessage(body, 0, seconds);
  }
  u32 flags() override { return qnscfgServerFlags(); }
  void changeFlags(u32 set, u32 clear) override {
    // Setting comes before clearing, so a bit named in both masks ends up clear.
    if (set) qnscfgSetFlags(set);
    if (clear) qnscfgDelFlags(clear);
  }
  u32 newHandle() override { return qnscfgGetNewHandle(); }
  u32 addrLocal() override { return globalServerCfg ? globalServerCfg->addrLocal : 0; }
  u32 computerId() override { return globalServerCfg ? globalServerCfg->dwComputerID : 0; }
  void residentTask(u32& task, u32& owner) override {
    // Without the shared record the caller still gets defined values, 0 for both.
    task = owner = 0;
    if (!globalServerCfg) return;
    task = __atomic_load_n(word(globalServerCfg->pResidentTask), __ATOMIC_SEQ_CST);
    owner = __atomic_load_n(word(globalServerCfg->dwResidentTaskOwner), __ATOMIC_SEQ_CST);
  }
  void setResidentTask(u32 task, u32 owner) override {
    if (!globalServerCfg) return;
    // The owner is stored before the task, and residentTask loads them in the opposite order, so a
    // reader that sees the new task also sees the owner stored with it or a later one. The two
    // words are not one atomic pair: an old task can still be read with a new owner.
    __atomic_store_n(word(globalServerCfg->dwResidentTaskOwner), owner, __ATOMIC_SEQ_CST);
    __atomic_store_n(word(globalServerCfg->pResidentTask), task, __ATOMIC_SEQ_CST);
  }

 private:
  comm::CommServer& comm_;
};

// The value passes through a 520-byte buffer, so at most 519 characters come back.
std::string setting(const char* section, const char* key, const char* def) {
  char buf[520] = {};
  qnscfgGetProfileString(section, key, def, buf, sizeof buf);
  return buf;
}

TasksConfig engineConfig(comm::CommServer& comm, const ResidentHooks& residents) {
  namespace fs = std::filesystem;
  TasksConfig c;
  c.files.path = (fs::path(orxGetRWFolder()) / kTasksFileName).string();
  if (globalServerCfg) {
    c.files.newExt = qnscfgFileName(&SServerCfg::szNewFileType, "new");
    c.files.backupExt = qnscfgFileName(&SServerCfg::szBackupFileType, "ori");
  }
  // The module path is also filled in when there is no shared record; only a record with
  // SkipAllPack set leaves it out.
  if (!globalServerCfg || !(qnscfgScanFlags() & ScanFlag::SkipAllPack))
    c.packModule = (fs::path(orxGetROFolder()) / kPackModuleName).string();
  char temp[260] = {};
  aCreateTempPath(temp, false);
  // The temporary path is only the default, used when the profile names no working folder.
  c.updateFolder = setting("TaskUpdate", "Working", temp);
  ScanJobOptions jobs;
  jobs.serverResultsLink = true;  // the file actions act only on what the link reported
  // An empty hook stays empty here; wrapping it would give the job a function that looks callable
  // and throws when called.
  if (residents.run) {
    // Adds the remote flag the hook expects, looked up when the run starts. The hook is copied
    // into the closure, but comm is captured by reference.
    jobs.residentRun = [&comm, run = residents.run](u32 session, u32 task, const std::string& name,
                                                    const std::string& providers) {
      return run(session, comm.IsRemoteSession(session), task, name, providers);
    };
  }
  jobs.residentStop = residents.stop;
  c.residents = residents.calls;
  c.jobFactory = scanJobFactory(jobs);
  c.readOsRun = [] {
    // Text that is not a decimal number reads as 0, the same as an absent setting.
    return static_cast<u32>(std::strtoul(setting("Server", "OsRun", "0").c_str(), nullptr, 10));
  };
  c.writeOsRun = [](u32 now) {
    qnscfgWriteProfileString("Server", "OsRun", std::to_string(now).c_str());
  };
  c.bootTime = [] { return static_cast<u32>(plat::bootTime()); };
  c.readResidentRun = [] { return setting("Server", "ResidentTask", ""); };
  c.writeResidentRun = [](const std::string& name) {
    qnscfgWriteProfileString("Server", "ResidentTask", name.c_str());
  };
  return c;
}

// Member order matters: host is built first because server takes a reference to it, and destroyed
// last for the same reason.
struct Bundle {
  Bundle(comm::CommServer& comm, const ResidentHooks& residents)
      : host(comm), server(engineConfig(comm, residents), host) {}
  CommTasksHost host;
  TasksServer server;
};

}  // namespace

std::shared_ptr<TasksServer> makeEngineTasksServer(comm::CommServer& comm,
                                                   ResidentHooks residents) {
  auto bundle = std::make_shared<Bundle>(comm, residents);
  // Shares ownership of the whole bundle while pointing at its server member, so the host lives
  // until the last reference is dropped.
  return std::shared_ptr<TasksServer>(bundle, &bundle->server);
}

}  // namespace qn::tasks
