/*
 * Builds the tasks, information, engines and resident sub-servers and wires them to the comm
 * server as sets of callbacks. The closures own the server objects: strong pointers sit in the
 * start, stop and handler functions, while callbacks handed to the comm server, the resident
 * module or the tasks server itself hold weak ones. The comm server is captured by reference
 * throughout and must outlive them all. Sessions, tasks and the register of reported objects meet
 * here, and residentLoginCheck lets the resident module use the comm server's own login check.
 */
#include "engine/sub_servers.h"

#include <cstring>
#include <memory>

#include "core/server_cfg.h"
#include "engine/engines/engine_table.h"
#include "engine/engines_server.h"
#include "engine/info/file_actions.h"
#include "engine/info/information_server.h"
#include "engine/resident_module.h"
#include "engine/security/user_record.h"
#include "engine/tasks/engine_tasks.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/login_body.h"
#include "protocol/qnrx_login.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::engine {
namespace {

// The three returned functions share one InformationServer, which lives as long as any of them is
// kept.
SubServer informationSubServer(comm::CommServer& comm) {
  auto info = std::make_shared<info::InformationServer>(
      engineTable(),
      info::InfoHost{[&comm](const MessageBody& b, u32 f) { return comm.postServerMessage(b, f); },
                     [&comm](u32 session, u8* id) { return comm.identity(session, id); },
                     {},
                     [&comm](u32 session) { return comm.fsIdentity(session); },
                     [&comm](u32 session, std::string_view text, std::string& name) {
                       info::ReportedObject found;
                       // A name is looked up among the session's own reported objects first, and
                       // then among those of the session linked to it; 0 means there is no link.
                       // When neither has it, name is left as it was.
                       const u32 linked = comm.linkedSession(session);
                       if (!info::reportedObjects().find(session, text, found) &&
                           (!linked || !info::reportedObjects().find(linked, text, found)))
                         return false;
                       name = found.name;
                       return true;
                     }});
  // The register of reported objects lives from here to the stop, while the sessions do.
  auto start = [info, &comm] {
    info::reportedObjects().setSessionAlive([&comm](u32 session) { return comm.exists(session); });
    return info->start();
  };
  auto stop = [info] {
    // The server is stopped before the register is emptied, so the findings do not vanish while it
    // is still answering requests.
    info->stop();
    info::reportedObjects().clear();
  };
  return {start, stop, [info](MessageRecord& r) { return info->handle(r); }};
}

// File actions on what the server reported to each session, handed MSG_FILE_ACTION by the tasks
// server, whose tasks name their move folders.
comm::ClassHandler fileActionsHandler(comm::CommServer& comm,
                                      std::weak_ptr<tasks::TasksServer> tasks) {
  info::FileActionHost host;
  host.account = [&comm](u32 session, u32& flags) {
    u8 id[comm::kIdentitySize];
    if (!comm.identity(session, id)) return false;
    // The identity is a plain byte block whose flags are stored little-endian, so they are loaded
    // by offset. For an unknown session the function returns before it touches flags.
    flags = plat::loadLe32(id + comm::kIdFlags);
    return true;
  };
  host.linkedSession = [&comm](u32 session) { return comm.linkedSession(session); };
  host.requeue = [&comm](const MessageRecord& r, u32 seconds) {
    return comm.postDelayedMessage(r.body, r.flags(), seconds);
  };
  // The tasks server keeps the handler that holds this callback. A strong pointer here would make
  // the server own itself, and it would never be freed.
  host.taskMoveFolder = [tasks](u32 handle, std::string& folder) {
    auto server = tasks.lock();
    // A server that is gone, a missing store, an unknown handle and a task without the property
    // all end in false, with folder unchanged.
    auto task = server && server->store() ? server->store()->find(handle) : nullptr;
    auto value = task ? task->findProperty("MoveFolder") : std::nullopt;
    if (value) folder = *value;
    return value.has_value();
  };
  auto actions =
      std::make_shared<info::FileActions>(engineTable(), info::reportedObjects(), std::move(host));
  // A file is changed only as the asking session's account could change it.
  return [actions, &comm](MessageRecord& r) {
    // The scope object has to live until handle has returned, since its destructor ends the
    // borrowed identity. When the identity cannot be taken on, the request is refused before any
    // file is touched.
    plat::FsIdentityScope as(comm.fsIdentity(r.body.session()));
    return as.ok() ? actions->handle(r) : plat::kErrAccessDenied;
  };
}

// The resident monitor's module as the tasks call it.
tasks::ResidentHooks residentHooks() {
  // The hooks refer to the module object itself and not to this local name, so they stay usable
  // after the return for as long as the module exists.
  ResidentModule& m = residentModule();
  tasks::ResidentHooks h;
  h.calls.taskPause = [&m](u32 task) { return m.taskPause(task); };
  h.calls.taskResume = [&m](u32 task) { return m.taskResume(task); };
  h.calls.providerStop = [&m](u32 provider, bool& flag, u8 how) {
    return m.providerStop(provider, flag, how);
  };
  h.calls.providerPause = [&m](u32 provider, bool& flag) {
    return m.providerPause(provider, flag);
  };
  h.calls.providerResume = [&m](u32 provider) { return m.providerResume(provider); };
  h.run = [&m](u32 session, bool remote, u32 task, const std::string& name,
               const std::string& providers) {
    return m.taskRun(session, remote, task, name, providers);
  };
  h.stop = [&m](u32 task) { m.taskStop(task); };
  return h;
}

}  // namespace

SubServers makeSubServers(comm::CommServer& comm) {
  SubServers s;
  auto taskServer = tasks::makeEngineTasksServer(comm, residentHooks());
  // The handler can be set only once the server exists, because it is built around a weak pointer
  // to it.
  taskServer->setFileActionHandler(fileActionsHandler(comm, taskServer));
  s.tasks.start = [taskServer] { return taskServer->start(); };
  s.tasks.stop = [taskServer] { taskServer->stop(); };
  s.tasks.handler = [taskServer](MessageRecord& r) { return taskServer->handle(r); };
  // An ended session's handle is not handed out again while its run goes on or its findings are
  // kept: a new session under it would be sent that run's results and act on those findings.
  comm.setHandleHeld([weak = std::weak_ptr<tasks::TasksServer>(taskServer)](u32 session) {
    // Either reason alone holds the handle. Once the tasks server is gone, only the kept findings
    // can still do so.
    auto server = weak.lock();
    return (server && server->refersTo(session)) || info::reportedObjects().keepsFor(session);
  });
  s.information = informationSubServer(comm);
  s.engines = enginesSubServer(comm);
  s.residents.start = [&comm, weak = std::weak_ptr<tasks::TasksServer>(taskServer)] {
    return residentModule().start(
        residentModulePath(), &globalServerCfg->dwResidentContext,
        [&comm](const char* user, const char* group, const u8* digest, u32 peerAddress) {
          return residentLoginCheck(comm, user, group, digest, peerAddress);
        },
        // Fed in this process: no round trip through the server's own link.
        [weak](u32 session, u32 task, const std::string& name, u32 tag, int fd) {
          // The resident module may call after the tasks server has been released. The lock then
          // yields null and the caller gets kErrNotReady; otherwise it keeps the server alive for
          // the length of the call.
          auto server = weak.lock();
          return server ? server->feed(session, task, name, tag, fd) : plat::kErrNotReady;
        },
        [weak](u32 session, u32 task, u32 objects, u64 bytes) {
          auto server = weak.lock();
          return server ? server->countChecked(session, task, objects, bytes) : plat::kErrNotReady;
        });
  };
  s.residents.stop = [] { residentModule().stop(); };
  s.runStartupTasks = [taskServer] { taskServer->runStartupTasks(); };
  s.definitionsTime = enginesDefinitionsTime;
  return s;
}

// The credentials are packed into a login body like a client's, so the monitor's logins pass the
// same check. The result is 0 for an ordinary account, kQnrxLoginAdministrator for an
// administrator and an error code otherwise.
u32 residentLoginCheck(const comm::CommServer& comm, const char* user, const char* group,
                       const u8* digest, u32 peerAddress) {
  MessageBody body{};
  LoginBody login(body);
  login.init(false, 0, 0, 0);
  login.setUserName(user ? user : "");
  login.setGroupName(group ? group : "");
  login.setPasswordDigest(digest);
  comm::CallerIdentity caller;
  // A peer address of 0 stands for a caller on this machine; any other value is treated as the
  // IPv4 address of a TCP caller.
  caller.kind = peerAddress ? comm::CallerIdentity::Kind::Tcp : comm::CallerIdentity::Kind::Local;
  caller.ipv4 = peerAddress;
  bool valid = false;
  u32 rc = comm.checkClientLogin(body.bytes, caller, valid);
  // The check writes its answer into the same body, so the flags can be read only after it and
  // before the body is cleared.
  const u32 account = body.u32At(kLoginAnswerAccountFlags);
  // A login that was answered with the guest account or under another user name is refused,
  // although the check itself passed. Names are compared without regard to ASCII case, so "Anna"
  // matches "ANNA".
  if (rc == 0 && ((account & security::kAccGuest) ||
                  !plat::asciiIEquals(login.userName(), user ? user : "")))
    rc = RC_BAD_LOGIN;
  // An administrator of the server may also change the monitor's providers.
  if (rc == 0 && (account & security::kAccAdminMask)) rc = kQnrxLoginAdministrator;
  // The body carried the password digest and is cleared on success and refusal alike. login works
  // on these same bytes, so nothing may be read through it from here on.
  std::memset(body.bytes, 0, sizeof body.bytes);
  return rc;
}

}  // namespace qn::engine
