// The synchronous client: the process's client object, the host callback that QnLink delivers
// through, and one waiting call per request.
//
// Every waiting call reserves a synchro record, sends its request with the record's id as tag and
// waits for the answer that carries that tag. A request that cannot be sent (unknown session,
// unreachable server, refused argument) returns its error at once without waiting.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/link/link_internal.h"
#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/startup.h"
#include "platform/win/module.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

// Compared without regard to case in profileFile, to tell the main ini from other files.
constexpr const char* kMainIni = "Quarn32.ini";
// A server that does not answer whether it lives within this time is taken as lost.
constexpr int kProbeMs = 4000;
constexpr u32 kDiskInDriveMessage = 22031;  // a disk was found in the drive at shut-down

// Serialises start and stop and guards g_useCount. The requests do not take it; they reach the
// object through client().
std::mutex g_clientMutex;  // sclInitClient / sclFreeClient
std::shared_ptr<CSyncClient> g_client;
u32 g_useCount = 0;

// Gives the caller a reference of its own. sclFreeClient can therefore drop the global pointer
// while a call is waiting, and the object lives until that call has returned.
std::shared_ptr<CSyncClient> client() { return std::atomic_load(&g_client); }

// Writes the time-out status into the reply area, where syncCall reads it like the status of a
// real answer; false ends the wait.
bool defaultTimeout(void* replyArea, long) {
  static_cast<MessageBody*>(replyArea)->setStatus(plat::kErrTimeout);
  return false;
}

// Waits again while the server answers and none of its watched threads has gone silent.
bool serverCheckTimeout(void* replyArea, long session) {
  // Set before the server is asked, so that each path that gives up leaves this status as the
  // result of the call.
  static_cast<MessageBody*>(replyArea)->setStatus(ERROR_QN_SERVER_BUSY);
  // Session 0 is a login still under way, so there is no session to check.
  if (session == 0) return false;
  u32 running = 0, stale = 0;
  if (clnServerCheck(static_cast<u32>(session), &running, &stale) != 0) return false;
  return stale == 0;
}

// One waiting request. send gets the tag and answers the send result; on a sent request the reply
// (the answer, or the reply area with the time-out status) is copied to *reply when given.
template <class Send>
u32 syncCall(u32 session, Send send, MessageBody* reply = nullptr, u32 recordFlags = 0,
             MsgFilter filter = nullptr, u32* sendResult = nullptr) {
  // Holds the object for the whole call, including the wait.
  auto c = client();
  if (!c) return ERROR_QN_CLIENT_STOPPING;
  // The record must exist before the request goes out, since its id is the tag and the answer may
  // arrive before send returns.
  _RAW_SYNCHRO* r = c->AddSynchro(filter);
  if (!r) return plat::kErrNotEnoughMemory;
  // Set before sending for the same reason: the flags decide what happens to an answer that may
  // come at once.
  r->flags |= recordFlags;
  u32 status;
  {
    // The answer usually comes while the request's call is under way: this thread takes it off
    // the callback connection itself, so no other thread has to wake for it.
    auto lease = qn::link::leaseCallbacks();
    status = send(r->id);
  }
  // Stored before status is replaced by that of the answer, so a caller can tell a request that
  // was not sent from one that was answered with an error.
  if (sendResult) *sendResult = status;
  if (status == 0) {
    // A server killed or stopped while it works on the request ends the wait within seconds.
    auto alive = [session] { return qn::link::probeSession(session, kProbeMs) == 0; };
    const auto* answer =
        static_cast<const MessageBody*>(session ? c->GetSynchroResult(r, long(session), alive)
                                                : c->GetSynchroResult(r, long(session)));
    // The answer points into the record, so status and body are copied out before RemSynchro gives
    // the record back.
    status = answer->status();
    if (reply) *reply = *answer;
  }
  c->RemSynchro(r);
  return status;
}

// The status of a call whose answer carries data: copies size bytes from offset on success.
template <class Send>
u32 syncCopy(u32 session, Send send, void* out, u32 offset, u32 size) {
  // Filled only when the request was sent. The copy below is made only on status 0, so out stays
  // untouched after a failure.
  MessageBody reply;
  u32 status = syncCall(session, send, &reply);
  if (status == 0 && out) std::memcpy(out, reply.bytes + offset, size);
  return status;
}

// A call that answers a handle in d8 (or d5 for a login); the status becomes the last error.
template <class Send>
u32 syncHandle(u32 session, Send send, u32 offset, MessageBody* reply = nullptr) {
  // Zeroed, so that no stray bytes can be taken for a handle.
  MessageBody answer{};
  u32 status;
  try {
    status = syncCall(session, send, &answer);
  } catch (...) {
    // An exception ends here and reaches the caller as handle 0 with this value as last error.
    status = 0xFFFFFFFFu;
  }
  // Set on success too, so a last error from an earlier call does not survive a good one. The
  // handle 0 means failure, and the last error then says which.
  plat::setLastError(status);
  if (status != 0) return 0;
  if (reply) *reply = answer;
  return answer.u32At(offset);
}

// The full name of an ini file given to the profile calls of this computer; empty for the main
// ini.
std::string profileFile(const char* file) {
  // A null name means the main ini. The empty result sends the profile calls to the qnscfg
  // functions, and any other result to the plat functions with a full path.
  if (!file) return {};
  std::filesystem::path p(file);
  if (p.is_relative()) {
    // A relative name is taken from the data folder and not from the current directory, which
    // depends on how the program was started.
    if (const char* rw = orxGetRWFolder()) p = std::filesystem::path(rw) / p;
  }
  if (plat::asciiIEquals(p.filename().string(), kMainIni) && orxGetRWFolder() &&
      p.parent_path() == std::filesystem::path(orxGetRWFolder())) {
    return {};
  }
  return p.string();
}

bool isObjectResult(void* body) {
  return static_cast<MessageBody*>(body)->id() == MSG_OBJECT_RESULT;
}

// The job's results and statistics carry the start's tag and may come before its answer.
bool notJobReport(void* body) {
  const u32 id = static_cast<MessageBody*>(body)->id();
  return id != MSG_OBJECT_RESULT && id != MSG_TASK_STATISTICS;
}

u32 itemTask(const FoundItem* item) {
  // The record is read only when the flag vouches for it. 0 stands for no task, so the operations
  // below can pass the result on without a test.
  return (item->flags & FOUND_TASK_VALID) && item->taskRecord ? item->taskRecord[2] : 0;
}

// Records an operation and its status in the item.
u32 markOperation(FoundItem* item, u32 operation, u32 status) {
  item->status = status;
  // Clears the previous operation before setting the new one, since or-ing two numbers would yield
  // a third. A virus item marked for deletion goes from 0x01000000 to 0x15000000; the finding bits
  // and the low flag byte are kept.
  item->flags = (item->flags & ~(FOUND_OP_REQUESTED | (0xFu << FOUND_OP_SHIFT))) |
                FOUND_OP_REQUESTED | (operation << FOUND_OP_SHIFT);
  return status;
}

// Sends an operation on a found object as mode asks and marks the item with it.
template <class Send>
u32 fileOperation(u32 mode, FoundItem* item, u32 operation, Send send) {
  u32 status = 0;
  if (mode == SCL_MODE_WAIT) {
    // The answer concerns this call alone, so it is kept out of the program's message queue.
    status = syncCall(item->session, send, nullptr, RAW_SYNCHRO_WAITER_ONLY);
  } else if (mode == SCL_MODE_NO_WAIT) {
    // Tag 0 belongs to no record, so nothing waits for the answer. The status then only says
    // whether the request could be sent.
    status = send(0);
  }
  // Any other mode sends nothing and just marks the item with status 0.
  return markOperation(item, operation, status);
}

// Accept and ignore concern only changed files.
template <class Send>
u32 changedFileOperation(u32 mode, FoundItem* item, u32 operation, Send send) {
  if (!item || !(item->flags & FOUND_CHANGED)) return plat::kErrInvalidParameter;
  // An operation number with status 0 means that an earlier operation succeeded, whichever it was.
  // After a failed one the status is not 0, so the call may be repeated.
  if ((item->flags >> FOUND_OP_SHIFT) != 0 && item->status == 0) return 0;  // already done
  return fileOperation(mode, item, operation, send);
}

// Keeps exceptions from leaving the exported functions; the caller sees 0xFFFFFFFF instead.
template <class F>
u32 guarded(F f) {
  try {
    return f();
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

}  // namespace

CSyncClient::~CSyncClient() {
  // Free runs only when Initialize succeeded. It is done here, while the object is still whole,
  // and the flag is cleared after it.
  if (m_flags & kQueueReady) Free();
  m_flags &= ~kQueueReady;
}

QN_API u32 sclDiskettePresent(const char* drive) {
  // The warning is shown by the shared user-interface library, when it is installed.
  std::string ro = orxGetROFolder() ? orxGetROFolder() : "";
  plat::Module shared((std::filesystem::path(ro) / "QnShared.so").string());
  if (!shared.loaded()) return 0;
  using InitFn = u32 (*)();
  using FreeFn = u32 (*)();
  using MessageFn = int (*)(u32 flags, u32 kind, u32 id, void* owner, const char* text, int extra);
  // The exported names are looked up letter for letter, and the warning is shown only when all
  // three are there and the library's start returns 0. Its end call then pairs with that start,
  // before the module is unloaded.
  auto init = reinterpret_cast<InitFn>(shared.symbol("_comInitLibrary@0"));
  auto done = reinterpret_cast<FreeFn>(shared.symbol("_comFreeLibrary@0"));
  auto message = reinterpret_cast<MessageFn>(shared.symbol("_ErrorMessage@24"));
  if (init && done && message && init() == 0) {
    message(0x40000, 5, kDiskInDriveMessage, nullptr, drive ? drive : "", -1);
    done();
  }
  return shared.free() ? 1 : 0;
}

QN_API u32 sclInitClient(MsgCallback callback, u32 flags, u32 timeoutMs) {
  try {
    std::lock_guard<std::mutex> l(g_clientMutex);
    // Later callers share the running client: their callback, flags and time-out are not used.
    if (g_useCount > 0) {
      ++g_useCount;
      return 0;
    }
    std::shared_ptr<CSyncClient> c;
    try {
      c = std::make_shared<CSyncClient>();
    } catch (...) {
      return plat::kErrNotEnoughMemory;
    }
    // Only the two caller flags are taken over; the state bits in the same word are set below as
    // each stage succeeds.
    c->m_flags = flags & (CSyncClient::kNoServerStart | CSyncClient::kServerCheck);
    if (u32 r = c->Initialize(callback, kMessageBodySize, timeoutMs)) return r;
    // Set only after Initialize has succeeded, since the destructor uses it to decide whether
    // there is a queue to free.
    c->m_flags |= CSyncClient::kQueueReady;
    c->SetTimeoutCallback((flags & CSyncClient::kServerCheck) ? serverCheckTimeout
                                                              : defaultTimeout);
    // Tags run from 1 to 0xEFFF. 0 is left out, as it marks requests that no one waits for.
    c->SetSynchroRange(1, 0xEFFF);
    // Published before the link starts, because a delivery may come as soon as clnStart is under
    // way and sclAddMessage refuses it when there is no client.
    std::atomic_store(&g_client, c);
    u32 r = 0;
    if (clnStart(sclAddMessage) != 0) {
      r = ERROR_QN_LINK_START;
    } else {
      c->m_flags |= CSyncClient::kLinkStarted;
      if (!(c->m_flags & CSyncClient::kNoServerStart) && clnStartServer() != 0) {
        r = ERROR_QN_SERVER_START;  // QnLink stays started
      }
    }
    if (r != 0) {
      // Withdraws the client again. The count is still 0, so the next sclInitClient makes a full
      // new attempt.
      std::atomic_store(&g_client, std::shared_ptr<CSyncClient>());
      return r;
    }
    g_useCount = 1;
    return 0;
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

QN_API u32 sclFreeClient(bool stopServer) {
  try {
    std::lock_guard<std::mutex> l(g_clientMutex);
    // An extra call without a start returns 0 and leaves the count at 0 instead of wrapping it
    // around.
    if (g_useCount == 0 || --g_useCount > 0) return 0;
    // The pointer is cleared before the link stops, so new requests are refused with
    // ERROR_QN_CLIENT_STOPPING while the shut-down goes on. Calls already under way keep their own
    // reference.
    auto c = std::atomic_exchange(&g_client, std::shared_ptr<CSyncClient>());
    if (!c) return 0;
    const bool linkStarted = c->m_flags & CSyncClient::kLinkStarted;
    if (linkStarted) {
      clnStop();  // no delivery reaches the queue after this
      c->m_flags &= ~CSyncClient::kLinkStarted;
    }
    u32 r = 0;
    // A client that was told not to start the server does not stop it either, even when the caller
    // asks for it.
    if (stopServer && linkStarted && !(c->m_flags & CSyncClient::kNoServerStart)) {
      r = clnStopServer(false, 0);
    }
    return r;  // the object goes with the last reference
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

QN_API SynchroTimeoutCallback sclSetTimeoutCallback(SynchroTimeoutCallback callback) {
  auto c = client();
  if (!c) return nullptr;
  SynchroTimeoutCallback old = c->GetTimeoutCallback();
  c->SetTimeoutCallback(callback);
  return old;
}

// Runs on the thread that delivers. The tag selects the waiting record, if there is one, and the
// same step decides whether the body is also queued. Exceptions become RC_EXCEPTION so that none
// goes back into the link.
QN_API u32 sclAddMessage(void* body) {
  if (!body) return plat::kErrInvalidParameter;
  auto c = client();
  if (!c) return ERROR_QN_CLIENT_STOPPING;
  try {
    c->AddMessage(static_cast<MessageBody*>(body)->tag(), body);
  } catch (...) {
    return RC_EXCEPTION;
  }
  return 0;
}

QN_API u32 sclUserProcessMessage(void* body) {
  auto c = client();
  if (!c || !c->GetCallback()) return 0xFFFFFFFFu;
  // Runs the program's callback directly on the calling thread with parameter 0, past the queue
  // and its order.
  return guarded([&] { return c->GetCallback()(body, 0); });
}

QN_API u32 sclFlushMessages() {
  if (auto c = client()) c->FlushMessages();
  return 0;
}

QN_API u32 sclGetSynchroId() {
  auto c = client();
  if (!c) return 0;
  // GetSynchroId requires the synchro lock from its caller. The id comes from the same sequence as
  // those of the records, so it does not collide with the next one reserved; 0 means there is no
  // client.
  c->LockSynchro();
  u32 id = c->GetSynchroId();
  c->UnLockSynchro();
  return id;
}

QN_API void sclThreadTerminated(u32 threadId) {
  if (auto c = client()) c->FreeThreadSynchro(threadId);
}

QN_API bool sclSetClientPriority(int priority) {
  auto c = client();
  return c && c->SetThreadPriority(priority);
}

QN_API u32 sclLogin(const u32* serverAddress, const char* user, const char* group,
                    const char* password, void* out) {
  MessageBody reply{};
  // Session 0 because the login is what creates one. The handle is therefore read from the session
  // field of the answer, and the wait goes without the liveness probe.
  u32 session = syncHandle(
      0, [&](u32 tag) { return clnLogin(tag, serverAddress, user, group, password); }, kBodySession,
      &reply);
  if (session && out) std::memcpy(out, reply.bytes, kMessageBodySize);
  return session;
}

QN_API u32 sclLogout(u32 session) {
  // Sent with tag 0, so the call returns the result of sending and does not wait for an answer.
  return guarded([&] { return clnLogout(0, session, 0); });
}

QN_API u32 sclNewTask(u32 session, u32 flags) {
  return syncHandle(
      session, [&](u32 tag) { return clnNewTask(tag, session, flags); }, kBodySubCommand);
}

QN_API u32 sclCopyTask(u32 session, u32 task, u32 flags) {
  return syncHandle(
      session, [&](u32 tag) { return clnCopyTask(tag, session, task, flags); }, kBodySubCommand);
}

// The argument is a full cln call that uses the name tag, which the inner lambda supplies. It is
// evaluated once, inside syncCall, after the record has been reserved.
#define QN_SYNC_STATUS(call) \
  guarded([&] { return syncCall(session, [&](u32 tag) { return call; }); })

QN_API u32 sclDeleteTask(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnDeleteTask(tag, session, task));
}
QN_API u32 sclLockTask(u32 session, u32 task, u32 lock, u32 rightsFlag) {
  return QN_SYNC_STATUS(clnLockTask(tag, session, task, lock, rightsFlag));
}
QN_API u32 sclFlushTask(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnFlushTask(tag, session, task));
}
QN_API u32 sclSetTaskOwnerShip(u32 session, u32 task, const char* owner, const char* group) {
  return QN_SYNC_STATUS(clnSetTaskOwnership(tag, session, task, owner, group));
}
QN_API u32 sclSetProperty(u32 session, u32 task, const char* name, const char* value) {
  return QN_SYNC_STATUS(clnSetProperty(tag, session, task, name, value));
}
QN_API u32 sclAddProperty(u32 session, u32 task, const char* name, const char* value) {
  return QN_SYNC_STATUS(clnAddProperty(tag, session, task, name, value));
}
QN_API u32 sclDelProperty(u32 session, u32 task, const char* name, u32 flags) {
  return QN_SYNC_STATUS(clnDelProperty(tag, session, task, name, flags));
}
QN_API u32 sclTaskExecPrepare(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnTaskExecPrepare(tag, session, task));
}
QN_API u32 sclTaskExecClean(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnTaskExecClean(tag, session, task));
}
QN_API u32 sclTaskExecStart(u32 session, u32 task, u32 flags) {
  return guarded([&] {
    // The filter is needed because a fast job can deliver results under the same tag first;
    // without it the status of such a report would be taken for that of the start.
    return syncCall(
        session, [&](u32 tag) { return clnTaskExecStart(tag, session, task, flags); }, nullptr, 0,
        notJobReport);
  });
}
QN_API u32 sclTaskExecStop(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnTaskExecStop(tag, session, task));
}
QN_API u32 sclTaskExecPause(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnTaskExecPause(tag, session, task));
}
QN_API u32 sclTaskExecContinue(u32 session, u32 task) {
  return QN_SYNC_STATUS(clnTaskExecContinue(tag, session, task));
}
QN_API u32 sclTaskProviderPause(u32 session, u32 task, u32 provider) {
  return QN_SYNC_STATUS(clnTaskProviderPause(tag, session, task, provider));
}
QN_API u32 sclTaskProviderContinue(u32 session, u32 task, u32 provider) {
  return QN_SYNC_STATUS(clnTaskProviderContinue(tag, session, task, provider));
}
QN_API u32 sclTaskProviderStop(u32 session, u32 task, u32 provider, u32 flag) {
  return QN_SYNC_STATUS(clnTaskProviderStop(tag, session, task, provider, flag));
}
QN_API u32 sclValidateAccessRights(u32 session, u32 task, u32 rights) {
  return QN_SYNC_STATUS(clnValidateAccessRights(tag, session, task, rights));
}
QN_API u32 sclResultsClose(u32 session, u32 value) {
  return QN_SYNC_STATUS(clnResultsClose(tag, session, value));
}
QN_API u32 sclRepairFloppyBoot(u32 session, char drive, u32 kind, const char* text1,
                               const char* text2) {
  return QN_SYNC_STATUS(clnRepairFloppyBoot(tag, session, drive, kind, text1, text2));
}
QN_API u32 sclSecuritySetObject(u32 session, u32 index, const void* record) {
  return QN_SYNC_STATUS(clnSecuritySetObject(tag, session, index, record));
}
QN_API u32 sclSecurityDelObject(u32 session, u32 index) {
  return QN_SYNC_STATUS(clnSecurityDelObject(tag, session, index));
}
QN_API u32 sclInitializeTCPIP(u32 session, u32 enable) {
  return QN_SYNC_STATUS(clnInitializeTCPIP(tag, session, enable));
}
#undef QN_SYNC_STATUS

QN_API u32 sclGetProperty(u32 session, u32 task, const char* name, char* out, u32* size) {
  return guarded([&] {
    // An empty text is left for the caller on failure, provided there is room for one byte.
    if (out && size && *size) out[0] = 0;
    MessageBody reply;
    u32 status = syncCall(
        session, [&](u32 tag) { return clnGetProperty(tag, session, task, name); }, &reply);
    if (status != 0) return status;
    std::string_view v = reply.text(kPropertyValue, kPropertyValueSize);
    // size is the room on entry, closing null included, and the length without it on success. A
    // value of 5 characters needs 6 on entry and leaves 5. When the room is too small, size keeps
    // its old value.
    if (!out || !size || v.size() + 1 > *size) return plat::kErrInsufficientBuffer;
    std::memcpy(out, v.data(), v.size());
    out[v.size()] = 0;
    *size = static_cast<u32>(v.size());
    return 0u;
  });
}

namespace {
constexpr u32 kNoMoreItemsStatus = 259;
// The entries of the enumerations in flight, by tag: the server sends each as a copy of the
// request before its answer (status 259). The filter runs on the receiving thread.
std::mutex g_enumLock;
// The pointers lead to vectors on the stacks of waiting calls, so an entry may be used only under
// g_enumLock and only while its call is registered.
std::map<u32, std::vector<std::pair<std::string, std::string>>*> g_enumerations;

bool enumerationAnswer(void* body) {
  const auto* b = static_cast<const MessageBody*>(body);
  // The end of the list, or a refusal (no such task): either is the call's answer.
  if (b->status() != 0) return true;
  std::lock_guard l(g_enumLock);
  auto it = g_enumerations.find(b->tag());
  if (it != g_enumerations.end())
    it->second->emplace_back(std::string(b->text(kPropertyName, kPropertyNameSize)),
                             std::string(b->text(kPropertyValue, kPropertyValueSize)));
  return false;
}
}  // namespace

QN_API u32 sclEnumProperties(u32 session, u32 task,
                             std::vector<std::pair<std::string, std::string>>* out) {
  if (out == nullptr) return plat::kErrInvalidParameter;
  return guarded([&] {
    std::vector<std::pair<std::string, std::string>> entries;
    u32 tagUsed = 0;
    u32 status = syncCall(
        session,
        [&](u32 tag) {
          tagUsed = tag;
          {
            std::lock_guard l(g_enumLock);
            // Registered before the request is sent, since the first entries can arrive before
            // clnEnumProperty returns and would find no list to go to.
            g_enumerations[tag] = &entries;
          }
          return clnEnumProperty(tag, session, task);
        },
        nullptr, 0, enumerationAnswer);
    {
      std::lock_guard l(g_enumLock);
      // Once this is done under the lock, the receiving thread can no longer reach entries, and it
      // can be read and moved without locking.
      g_enumerations.erase(tagUsed);
    }
    // The end-of-list status is the normal end of the enumeration and becomes 0. The caller's list
    // is replaced only then; after a time-out or a refusal it stays as it was.
    if (status == kNoMoreItemsStatus) status = 0;
    if (status == 0) *out = std::move(entries);
    return status;
  });
}

QN_API u32 sclFileInfo(u32 session, const char* path, void* out) {
  return guarded([&] {
    return syncCopy(
        session, [&](u32 tag) { return clnFileInfo(tag, session, path); }, out, kFileInfoData,
        kFileInfoDataSize);
  });
}

QN_API u32 sclGetComputerId(u32 session, void* out) {
  return guarded([&] {
    return syncCopy(
        session, [&](u32 tag) { return clnGetComputerId(tag, session); }, out, kComputerIdData,
        kComputerIdDataSize);
  });
}

QN_API u32 sclRetrieveWorkData(u32 session, void* out) {
  return guarded([&] {
    return syncCopy(
        session, [&](u32 tag) { return clnRetrieveWorkData(tag, session); }, out, kStatisticsData,
        kStatisticsDataSize);
  });
}

QN_API u32 sclSecurityGetSize(u32 session, u32* count) {
  return guarded([&] {
    // The count travels in the same field of the answer that carries the task handle for
    // sclNewTask, and is copied as 4 bytes.
    return syncCopy(
        session, [&](u32 tag) { return clnSecurityGetSize(tag, session); }, count, kBodySubCommand,
        4);
  });
}

QN_API u32 sclSecurityGetObject(u32 session, u32 index, void* out) {
  return guarded([&] {
    return syncCopy(
        session, [&](u32 tag) { return clnSecurityGetObject(tag, session, index); }, out,
        kSecurityUserRecord, kSecurityUserRecordSize);
  });
}

QN_API u32 sclSendMessage(u32 session, void* body) {
  if (!body) return plat::kErrInvalidParameter;
  return guarded([&] {
    auto* b = static_cast<MessageBody*>(body);
    return syncCall(session, [&](u32 tag) {
      // Overwrites the tag in the caller's own body, so a tag the caller had put there is lost.
      b->setTag(tag);
      return clnSendMessage(session, b);
    });
  });
}

QN_API u32 sclTaskExecFeed(u32 session, u32 task, const char* objectName, void* out) {
  return guarded([&] {
    MessageBody reply{};
    u32 sent = 0;
    // The filter lets only the object result end the wait, not other messages with the same tag.
    syncCall(
        session, [&](u32 tag) { return clnFeedTask(tag, session, task, objectName); }, &reply, 0,
        isObjectResult, &sent);
    // The result tells only how sending went. The verdict on the object, or the time-out status
    // when no answer came, has to be read from the body in out.
    if (sent == 0 && out) std::memcpy(out, reply.bytes, kMessageBodySize);
    return sent;
  });
}

QN_API u32 sclGetProfileString(u32 session, const char* section, const char* key, char* out,
                               u32 size, const char* def, const char* file) {
  return guarded([&]() -> u32 {
    // Session 0 means this computer: the ini is read directly and no server is involved.
    if (session == 0) {
      std::string full = profileFile(file);
      if (full.empty()) {
        qnscfgGetProfileString(section, key, def ? def : "", out, size);
      } else {
        plat::getPrivateProfileString(section, key, def ? def : "", out, size, full.c_str());
      }
      return 0;
    }
    MessageBody reply;
    // The answer is for the waiter only, so reading a setting does not put a message before the
    // program's callback.
    u32 status = syncCall(
        session, [&](u32 tag) { return clnGetProfileString(tag, session, section, key, file); },
        &reply, RAW_SYNCHRO_WAITER_ONLY);
    std::string_view value = status == 0 ? reply.text(kProfileValue, kProfileValueSize)
                                         : std::string_view(def ? def : "");
    // Without a default the error is returned and out is not written. With one, the default is
    // copied and the error is still returned, so out can hold a usable text although the result is
    // not 0.
    if (status != 0 && !def) return status;
    if (!out || value.size() + 1 >= size) return plat::kErrInsufficientBuffer;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return status;
  });
}

QN_API u32 sclWriteProfileString(u32 session, const char* section, const char* key,
                                 const char* value, const char* file) {
  return guarded([&]() -> u32 {
    if (session != 0) {
      return syncCall(session, [&](u32 tag) {
        return clnWriteProfileString(tag, session, section, key, value, file);
      });
    }
    std::string v = value ? value : "";
    // The special value is replaced by the current time in seconds since 1970. This is done only
    // for the local ini; a request to a server carries the value as given.
    if (value && plat::asciiIEquals(v, kProfileTimeValue)) {
      v = std::to_string(static_cast<u64>(std::time(nullptr)));
    }
    // Null is passed on as null and not as an empty text, so the profile functions can tell the
    // two apart.
    const char* pv = value ? v.c_str() : nullptr;
    std::string full = profileFile(file);
    if (full.empty()) {
      qnscfgWriteProfileString(section, key, pv);
    } else {
      plat::writePrivateProfileString(section, key, pv, full.c_str());
    }
    return 0;
  });
}

QN_API u32 sclGetTaskNames(u32 session, u32 flags) {
  return guarded([&] { return clnGetTaskNames(0, session, flags); });
}

QN_API u32 sclSystemResults(u32, u32) { return ERROR_QN_NOT_AVAILABLE; }

QN_API u32 sclInitResult(FoundItem* out, const void* body) {
  if (!out || !body) return plat::kErrInvalidParameter;
  const auto& b = *static_cast<const MessageBody*>(body);
  // Clears everything the caller had in the item, moveTarget included, so a block still held there
  // must be freed beforehand. The zeroing also supplies the closing null of the name, which is cut
  // to 259 bytes.
  std::memset(out, 0, sizeof *out);
  std::string_view name = b.text(kResultObjectName, kResultObjectNameSize);
  std::memcpy(out->name, name.data(), std::min<size_t>(name.size(), sizeof out->name - 1));
  out->session = b.session();
  out->value316 = b.u32At(kResultValue316);
  out->value320 = b.u32At(kResultValue320);
  out->value376 = b.u32At(kResultValue376);
  // For a virus or a change the status stays 0 and the flag carries the finding. sclProcessReport
  // relies on this, as it writes an item with another status as an error.
  if (b.status() == RC_VIRUS_FOUND) {
    out->flags |= FOUND_VIRUS;
    std::memcpy(out->data, b.bytes + kResultVirusName, sizeof out->data);
  } else if (b.status() == RC_CHANGED) {
    out->flags |= FOUND_CHANGED;
    std::memcpy(out->data, b.bytes + kResultVirusName, sizeof out->data);
  } else {
    out->status = b.status();
  }
  // Only the low byte comes from the result, so it cannot touch the finding and operation bits
  // above it.
  out->flags |= b.bytes[kResultFlags];
  return 0;
}

QN_API u32 sclFileAccept(u32 mode, FoundItem* item) {
  return guarded([&] {
    return changedFileOperation(mode, item, FOUND_OP_ACCEPT, [&](u32 tag) {
      return clnFileUpdate(tag, item->session, item->name, RC_CHANGED, item->value376,
                           itemTask(item));
    });
  });
}

QN_API u32 sclFileIgnore(u32 mode, FoundItem* item) {
  return guarded([&] {
    // Only a changed file is ignored on the server; any other finding just carries the mark.
    if (item && !(item->flags & FOUND_CHANGED)) return markOperation(item, FOUND_OP_IGNORE, 0);
    return changedFileOperation(mode, item, FOUND_OP_IGNORE, [&](u32 tag) {
      return clnFileIgnore(tag, item->session, item->name, RC_CHANGED, item->value376,
                           itemTask(item));
    });
  });
}

QN_API u32 sclFileDelete(u32 mode, FoundItem* item, u32 flags) {
  if (!item) return plat::kErrInvalidParameter;
  return guarded([&] {
    return fileOperation(mode, item, FOUND_OP_DELETE, [&](u32 tag) {
      return clnFileDelete(tag, item->session, item->name, flags, item->value376, itemTask(item));
    });
  });
}

QN_API u32 sclFileMove(u32 mode, FoundItem* item, const char* target, u32 flags) {
  if (!item) return plat::kErrInvalidParameter;
  return guarded([&] {
    u32 status = fileOperation(mode, item, FOUND_OP_MOVE, [&](u32 tag) {
      return clnFileMove(tag, item->session, item->name, target, flags, item->value376,
                         itemTask(item));
    });
    // The item owns this block, so the field must be null or come from malloc, as sclInitResult
    // and this function leave it. The copy is made even when the move failed, because
    // sclProcessOper names the target in the failure line too.
    std::free(item->moveTarget);
    item->moveTarget = target ? ::strdup(target) : nullptr;
    return status;
  });
}

QN_API u32 sclFileRepair(u32 mode, FoundItem* item, u32 flags) {
  if (!item) return plat::kErrInvalidParameter;
  return guarded([&] {
    // The caller's wish for 0x10000 counts only when both change bits are set. With value316 at
    // 0x1800 and that flag the request carries 0x10000; with 0x0800 it carries 0x4000 whatever the
    // flags say.
    const bool both = (item->value316 & 0x1800u) == 0x1800u;
    const u32 repairFlags = (both && (flags & 0x10000u)) ? 0x10000u : 0x4000u;
    return fileOperation(mode, item, FOUND_OP_REPAIR, [&](u32 tag) {
      return clnFileRepair(tag, item->session, item->name, "", repairFlags, item->value320,
                           item->value316, item->value376, itemTask(item));
    });
  });
}

QN_API u32 sclTranslateTaskState(u32 state, const void* taskStateBlock) {
  if (!taskStateBlock) return state;
  // Reads the second 32-bit word, little-endian, so the block must have at least 8 bytes. A null
  // block leaves the state as it was given.
  const u32 f = plat::loadLe32(static_cast<const u8*>(taskStateBlock) + 4);
  // These bits are cleared first because they are worked out afresh from the block; the other bits
  // of the caller's state pass through.
  state &= ~(0x1u | 0x2u | 0x20u | 0x100u);
  // Bits 29 and 28 count only together with bit 31, while 24 and 30 stand alone. For example
  // 0xD0000000 with state 0 gives 0x23: 0x3 from bits 31 and 28, and 0x20 from bit 30.
  if (f & (1u << 31)) {
    state |= 0x1u;
    if (f & (1u << 29)) state |= 0x100u;
    if (f & (1u << 28)) state |= 0x3u;
  }
  if (f & (1u << 24)) state |= 0x80u;
  if (f & (1u << 30)) state |= 0x20u;
  return state;
}

QN_API bool sclCheckQDFTime(u32 time) {
  // Computed in 64 bits with sign, so a time in the future gives a negative age and the answer
  // false.
  const i64 age = static_cast<i64>(std::time(nullptr)) - static_cast<i64>(time);
  // The division drops the remainder, so the answer turns true at 7 full periods, an age of
  // 108864000 seconds; one second less still gives 6 and false.
  return age >= 0 && age / 15552000 > 6;
}
