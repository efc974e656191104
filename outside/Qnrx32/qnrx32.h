// Qnrx32, the resident monitor: the entry points the scanning server binds when it starts the
// residents, and the allocator that QnrxRpc's stubs use for the blocks they return.
#pragma once
#include "core/export.h"
#include "protocol/qnrx_login.h"

// Memory for blocks handed to callers of QnrxRpc; freed with QnrxFree.
QN_API void* QnrxAlloc(u32 size);
QN_API void QnrxFree(void* memory);

// The scanning server's check of a login to the monitor over TCP: names, password digest (16
// bytes) and the peer's IPv4 address (in_addr.s_addr; 0 for a local peer); 0 accepted,
// kQnrxLoginAdministrator accepted for an administrator of the server (whose connection may also
// stop, pause, resume and configure providers), else the refusal. Handed over before QnrxStart;
// without one the monitor serves no TCP.
using QnrxLoginCheck = u32 (*)(const char* user, const char* group, const u8* digest,
                               u32 peerAddress);
QN_API void QnrxSetLoginCheck(QnrxLoginCheck check);

// The scanning server that loads the monitor feeds its own tasks: feed hands an object to a task
// as TASK_OP_FEED would, with the file when it is open (fd, valid until the object's results are
// in; -1 none): 0 when it was taken, else the feed's refusal; and results has a
// session's object results (message bodies) handed to deliver from then on instead of sent to its
// client (deliver null: sent again). Handed over before QnrxStart; without them the monitor feeds
// the task through QnLink like any client. count adds objects the interception layer checked for
// the task itself to its run's statistics (0, else the error; null: not counted); engines tells
// the engine slots the server has set up, by bit.
struct QnrxServerFeed {
  u32 (*feed)(u32 session, u32 task, const char* name, u32 tag, int fd);
  void (*results)(u32 session, void (*deliver)(const void* body));
  u32 (*count)(u32 session, u32 task, u32 objects, u64 bytes);
  u32 (*engines)();
};
QN_API void QnrxSetServerFeed(const QnrxServerFeed* feed);

// A null computer with session 0 starts the monitor in this process (the scanning server does);
// context is the word the monitor fills while it runs. A computer name or a non-zero session makes
// this process a client of that computer's running monitor (its local endpoint for this computer,
// "localhost" or "(local)"; TCP through the endpoint mapper otherwise) and starts nothing here; a
// monitor that does not answer gives a negative result (QNRX_RPC_FAILED), one that refuses this
// process (over TCP, where a peer must log in first) its refusal as a negative result.
QN_API u32 QnrxStart(const char* computer, u32 session, u32* context);
// Drops the client binding; without one, stops the monitor of this process.
QN_API u32 QnrxStop();
// The control dialog's poll period in milliseconds; 0 stops polling.
QN_API i32 QnrxSetDataRefreshRate(u32 ms);
// As a client: the dialog of the monitor's providers, modal, until the user closes it. 0; a
// negative result when it cannot be shown (no client binding, no dialog module, no monitor).
QN_API i32 QnrxShowControlDialog();
// A negative result for a Win32 error.
inline constexpr u32 qnrxFailure(u32 error) { return 0x80070000u | (error & 0xFFFFu); }
// session: the client that started the task; remote: 1 when that client is on another computer.
QN_API u32 QnrxTaskRun(u32 session, u8 remote, u32 task, const char* taskName,
                       const char* providers);
QN_API u32 QnrxTaskStop(u32 task);
QN_API u32 QnrxTaskPause(u32 task);
QN_API u32 QnrxTaskResume(u32 task);
QN_API u32 QnrxProviderStop(u32 provider, u8* pauseTask, u8 value);
QN_API u32 QnrxProviderPause(u32 provider, u8* pauseTask);
QN_API u32 QnrxProviderResume(u32 provider);

// For the task settings: the providers as records of 1268 bytes (freed with QnrxFree), and the
// file path of a provider's settings library (at most 1088 bytes with its zero).
QN_API u32 QnrxGetProviderList(u8** list, u32* count);
QN_API void QnrxRuiPathFromResPath(char* path, const char* resPath);
