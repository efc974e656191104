// QnLink: the client side of the message protocol. One process-wide set of connections to
// scanning servers, a callback endpoint through which servers deliver answers and notices, and one
// request builder per kind of request. None of the requests waits: answers reach the host callback
// given to clnStart, matched by the caller's tag.
#pragma once
#include "core/export.h"
#include "platform/win/types.h"

// Receives every delivered body (1584 bytes, valid during the call only); runs on RPC threads,
// several at once. Its result goes back to the delivering server.
using ClnHostCallback = u32 (*)(void* body);

QN_API u32 clnStart(ClnHostCallback callback);
QN_API u32 clnStop();
QN_API u32 clnLogin(u32 tag, const u32* serverAddress, const char* user, const char* group,
                    const char* password);
QN_API u32 clnLoginEx(u32 tag, u32 value);
QN_API u32 clnLogout(u32 ignored, u32 session, u32 delaySeconds);
QN_API u32 clnServerCheck(u32 session, u32* first, u32* second);
// The account, group and 16-byte password digest a connection of this process logged in with, so
// that the resident monitor of the same server's computer can be logged in to as the server was.
// 0; 2 for a session of no connection here or one logged in by value; 87 a missing buffer; 122 a
// buffer too small.
QN_API u32 clnSessionCredentials(u32 session, char* user, u32 userSize, char* group,
                                 u32 groupSize, u8* digest);
QN_API u32 clnStartServer();
QN_API u32 clnStopServer(bool wait, u32 timeoutMs);
QN_API u32 clnSendMessage(u32 session, void* body);

// Request builders: 0 when sent; 87 for a failed argument check or a session no connection has;
// otherwise the delivery error (34505 when the server cannot be reached).
QN_API u32 clnLoginInfo(u32 tag, u32 session);
QN_API u32 clnGetTaskNames(u32 tag, u32 session, u32 flags);
QN_API u32 clnLockTask(u32 tag, u32 session, u32 task, u32 lock, u32 rightsFlag);
QN_API u32 clnGetTaskInfo(u32 tag, u32 session, u32 task);
QN_API u32 clnFlushTask(u32 tag, u32 session, u32 task);
QN_API u32 clnNewTask(u32 tag, u32 session, u32 flags);
QN_API u32 clnCopyTask(u32 tag, u32 session, u32 task, u32 flags);
QN_API u32 clnDeleteTask(u32 tag, u32 session, u32 task);
QN_API u32 clnTaskExecPrepare(u32 tag, u32 session, u32 task);
QN_API u32 clnTaskExecClean(u32 tag, u32 session, u32 task);
QN_API u32 clnTaskExecStart(u32 tag, u32 session, u32 task, u32 flags);
QN_API u32 clnTaskExecStop(u32 tag, u32 session, u32 task);
QN_API u32 clnTaskExecPause(u32 tag, u32 session, u32 task);
QN_API u32 clnTaskExecContinue(u32 tag, u32 session, u32 task);
QN_API u32 clnFeedTask(u32 tag, u32 session, u32 task, const char* objectName);
QN_API u32 clnSetTaskOwnership(u32 tag, u32 session, u32 task, const char* owner,
                               const char* group);
QN_API u32 clnTaskProviderStop(u32 tag, u32 session, u32 task, u32 provider, u32 flag);
QN_API u32 clnTaskProviderPause(u32 tag, u32 session, u32 task, u32 provider);
QN_API u32 clnTaskProviderContinue(u32 tag, u32 session, u32 task, u32 provider);
QN_API u32 clnValidateAccessRights(u32 tag, u32 session, u32 task, u32 rights);
QN_API u32 clnResultsClose(u32 tag, u32 session, u32 value);
QN_API u32 clnGetProperty(u32 tag, u32 session, u32 task, const char* name);
QN_API u32 clnSetProperty(u32 tag, u32 session, u32 task, const char* name, const char* value);
QN_API u32 clnAddProperty(u32 tag, u32 session, u32 task, const char* name, const char* value);
QN_API u32 clnDelProperty(u32 tag, u32 session, u32 task, const char* name, u32 flags);
QN_API u32 clnEnumProperty(u32 tag, u32 session, u32 task);
QN_API u32 clnFileIgnore(u32 tag, u32 session, const char* path, u32 result, u32 value, u32 task);
QN_API u32 clnFileUpdate(u32 tag, u32 session, const char* path, u32 result, u32 value, u32 task);
QN_API u32 clnFileDelete(u32 tag, u32 session, const char* path, u32 flags, u32 value, u32 task);
QN_API u32 clnFileMove(u32 tag, u32 session, const char* path, const char* target, u32 flags,
                       u32 value, u32 task);
QN_API u32 clnFileRepair(u32 tag, u32 session, const char* path, const char* secondPath, u32 flags,
                         u32 value556, u32 value560, u32 value, u32 task);
QN_API u32 clnFileInfo(u32 tag, u32 session, const char* path);
QN_API u32 clnFolderContent(u32 tag, u32 session, const char* path);
QN_API u32 clnEmptyIntegrity(u32 tag, u32 session);
QN_API u32 clnRetrieveWorkData(u32 tag, u32 session);
QN_API u32 clnGetComputerId(u32 tag, u32 session);
QN_API u32 clnGetVDVersion(u32 tag, u32 session);
QN_API u32 clnUpdateImmediately(u32 tag, u32 session, u32 index);
QN_API u32 clnUpdateRefresh(u32 tag, u32 session);
QN_API u32 clnSecurityGetSize(u32 tag, u32 session);
QN_API u32 clnSecurityGetObject(u32 tag, u32 session, u32 index);
QN_API u32 clnSecuritySetObject(u32 tag, u32 session, u32 index, const void* record);
QN_API u32 clnSecurityDelObject(u32 tag, u32 session, u32 index);
QN_API u32 clnRepairFloppyBoot(u32 tag, u32 session, char drive, u32 kind, const char* text1,
                               const char* text2);
QN_API u32 clnGetProfileString(u32 tag, u32 session, const char* section, const char* key,
                               const char* file);
QN_API u32 clnWriteProfileString(u32 tag, u32 session, const char* section, const char* key,
                                 const char* value, const char* file);
QN_API u32 clnGetProfileFile(u32 tag, u32 session, const char* file);
QN_API u32 clnInitializeTCPIP(u32 tag, u32 session, u32 enable);
QN_API u32 clnDistributeMessage(u32 session, void* body);
QN_API u32 clnSystemResults(u32 ignored1, u32 ignored2);
