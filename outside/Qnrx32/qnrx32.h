// Qnrx32, the resident monitor: the entry points the scanning server binds when it starts the
// residents, and the allocator that QnrxRpc's stubs use for the blocks they return.
#pragma once
#include "core/export.h"

// Memory for blocks handed to callers of QnrxRpc; freed with QnrxFree.
QN_API void* QnrxAlloc(u32 size);
QN_API void QnrxFree(void* memory);

// computer: null for this one; context: the word the monitor fills while it runs.
QN_API u32 QnrxStart(const char* computer, u32 reserved, u32* context);
QN_API u32 QnrxStop();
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
