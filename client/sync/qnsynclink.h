// QnSyncLink: the synchronous client. One client object per process starts QnLink with
// sclAddMessage as its host callback, queues every delivered body for the program's callback, and
// turns each request into a call that waits for its answer (or the time-out) and copies the answer
// fields out. Also the records of found objects and the file operations on them.
#pragma once
#include "client/sync/msg_processing.h"
#include "core/export.h"
#include "platform/win/types.h"
#include "protocol/message.h"

// sclInitClient flags.
inline constexpr u32 SCL_NO_SERVER_START = 0x1;       // do not start the scanning server
inline constexpr u32 SCL_SERVER_CHECK_TIMEOUT = 0x2;  // time-outs ask the server whether it lives

// One object reported by a MSG_OBJECT_RESULT.
struct FoundItem {
  char* moveTarget;  // copy of the move target made by sclFileMove (malloc); the caller frees it
  u32 flags;         // FOUND_* bits, the operation in bits 28-31, the result's low flag byte
  u32 status;        // scan result other than virus/changed; after an operation, its status
  u32 value320;
  u32 value376;
  u32 value316;  // change bits 0x800 and 0x1000 select the repair kind
  u32 session;
  const u32* taskRecord;  // caller-owned; its third word is the task handle (FOUND_TASK_VALID)
  u8 data[48];            // virus name, or the change data of a changed file
  char name[260];         // object name
};

inline constexpr u32 FOUND_VIRUS = 1u << 24;
inline constexpr u32 FOUND_CHANGED = 1u << 25;
inline constexpr u32 FOUND_OP_REQUESTED = 1u << 26;
inline constexpr u32 FOUND_TASK_VALID = 1u << 27;
inline constexpr u32 FOUND_OP_SHIFT = 28;
inline constexpr u32 FOUND_OP_DELETE = 1;
inline constexpr u32 FOUND_OP_MOVE = 2;
inline constexpr u32 FOUND_OP_REPAIR = 3;
inline constexpr u32 FOUND_OP_ACCEPT = 4;
inline constexpr u32 FOUND_OP_IGNORE = 5;

// Modes of the file operations.
inline constexpr u32 SCL_MODE_WAIT = 0;               // send and wait for the answer
inline constexpr u32 SCL_MODE_NO_WAIT = 0xFFFFFFFFu;  // send without waiting (tag 0)

// The process's client object: the queue with its synchro records, and how it was started.
class CSyncClient : public CSynchroMsgProcessing {
 public:
  static constexpr u32 kNoServerStart = 0x1;
  static constexpr u32 kServerCheck = 0x2;
  static constexpr u32 kLinkStarted = 1u << 29;
  static constexpr u32 kQueueReady = 1u << 31;

  ~CSyncClient() override;
  u32 m_flags = 0;
};

QN_API u32 sclInitLibrary(bool loadLanguage);
QN_API u32 sclFreeLibrary();
// Warns, through the shared user-interface library when it is installed, that a disk lies in the
// drive (a root path such as "/media/floppy/"). 0 when that library cannot be loaded, else
// whether it could be unloaded again.
QN_API u32 sclDiskettePresent(const char* drive);

QN_API u32 sclInitClient(MsgCallback callback, u32 flags, u32 timeoutMs);
QN_API u32 sclFreeClient(bool stopServer);
QN_API SynchroTimeoutCallback sclSetTimeoutCallback(SynchroTimeoutCallback callback);
QN_API u32 sclAddMessage(void* body);
QN_API u32 sclUserProcessMessage(void* body);
QN_API u32 sclFlushMessages();
QN_API u32 sclGetSynchroId();
QN_API void sclThreadTerminated(u32 threadId);
QN_API bool sclSetClientPriority(int priority);

QN_API u32 sclLogin(const u32* serverAddress, const char* user, const char* group,
                    const char* password, void* out);
QN_API u32 sclLogout(u32 session);
QN_API u32 sclNewTask(u32 session, u32 flags);
QN_API u32 sclCopyTask(u32 session, u32 task, u32 flags);
QN_API u32 sclDeleteTask(u32 session, u32 task);
QN_API u32 sclLockTask(u32 session, u32 task, u32 lock, u32 rightsFlag);
QN_API u32 sclFlushTask(u32 session, u32 task);
QN_API u32 sclSetTaskOwnerShip(u32 session, u32 task, const char* owner, const char* group);
QN_API u32 sclSetProperty(u32 session, u32 task, const char* name, const char* value);
QN_API u32 sclAddProperty(u32 session, u32 task, const char* name, const char* value);
QN_API u32 sclDelProperty(u32 session, u32 task, const char* name, u32 flags);
QN_API u32 sclGetProperty(u32 session, u32 task, const char* name, char* out, u32* size);
QN_API u32 sclTaskExecPrepare(u32 session, u32 task);
QN_API u32 sclTaskExecClean(u32 session, u32 task);
QN_API u32 sclTaskExecStart(u32 session, u32 task, u32 flags);
QN_API u32 sclTaskExecStop(u32 session, u32 task);
QN_API u32 sclTaskExecPause(u32 session, u32 task);
QN_API u32 sclTaskExecContinue(u32 session, u32 task);
QN_API u32 sclTaskProviderPause(u32 session, u32 task, u32 provider);
QN_API u32 sclTaskProviderContinue(u32 session, u32 task, u32 provider);
QN_API u32 sclTaskProviderStop(u32 session, u32 task, u32 provider, u32 flag);
QN_API u32 sclValidateAccessRights(u32 session, u32 task, u32 rights);
QN_API u32 sclResultsClose(u32 session, u32 value);
QN_API u32 sclRepairFloppyBoot(u32 session, char drive, u32 kind, const char* text1,
                               const char* text2);
QN_API u32 sclFileInfo(u32 session, const char* path, void* out);
QN_API u32 sclGetComputerId(u32 session, void* out);
QN_API u32 sclRetrieveWorkData(u32 session, void* out);
QN_API u32 sclSecurityGetSize(u32 session, u32* count);
QN_API u32 sclSecurityGetObject(u32 session, u32 index, void* out);
QN_API u32 sclSecuritySetObject(u32 session, u32 index, const void* record);
QN_API u32 sclSecurityDelObject(u32 session, u32 index);
QN_API u32 sclInitializeTCPIP(u32 session, u32 enable);
QN_API u32 sclSendMessage(u32 session, void* body);
QN_API u32 sclTaskExecFeed(u32 session, u32 task, const char* objectName, void* out);
QN_API u32 sclGetProfileString(u32 session, const char* section, const char* key, char* out,
                               u32 size, const char* def, const char* file);
QN_API u32 sclWriteProfileString(u32 session, const char* section, const char* key,
                                 const char* value, const char* file);
QN_API u32 sclGetTaskNames(u32 session, u32 flags);
QN_API u32 sclSystemResults(u32 ignored1, u32 ignored2);

QN_API u32 sclInitResult(FoundItem* out, const void* body);
QN_API u32 sclFileAccept(u32 mode, FoundItem* item);
QN_API u32 sclFileIgnore(u32 mode, FoundItem* item);
QN_API u32 sclFileDelete(u32 mode, FoundItem* item, u32 flags);
QN_API u32 sclFileMove(u32 mode, FoundItem* item, const char* target, u32 flags);
QN_API u32 sclFileRepair(u32 mode, FoundItem* item, u32 flags);

QN_API u32 sclTranslateTaskState(u32 state, const void* taskStateBlock);
QN_API bool sclCheckQDFTime(u32 time);
