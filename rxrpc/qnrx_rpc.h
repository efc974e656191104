// QnrxRpc: talks to the resident monitor of this or another computer. One binding serves the
// whole process; blocks the procedures return are allocated with QnrxAlloc and freed by the caller
// with QnrxFree. A procedure answers the monitor's status, or QNRX_RPC_FAILED (0x80046400) when
// the call could not be made.
#pragma once
#include "core/export.h"

// "localhost" (any case): the local endpoint; else TCP to the host through its endpoint mapper.
// 1 when bound; a previous binding is freed.
QN_API u32 QnrxRpcCreateBinding(const char* host);
// 1 when a binding was freed; there is none afterwards in any case.
QN_API u32 QnrxRpcDestroyBinding();
// Logs in to the monitor with an account of its computer's scanning server, as a login to that
// server is checked. Over TCP the monitor serves nothing else before a login it accepted on the
// same connection (until then a procedure answers 5); a binding that had to connect again logs in
// again. 0 when accepted, the monitor's refusal otherwise, or QNRX_RPC_FAILED.
QN_API u32 QnrxRpcLogin(const char* user, const char* group, const char* password);

QN_API u32 QnrxRpcGetVersion(u32* version);
QN_API u32 QnrxRpcGetProviderList(u32* size, u8** block, u32* count);
QN_API u32 QnrxRpcGetProviderInfoList(u32* size, u8** block, u32* count);
QN_API u32 QnrxRpcGetProviderData(u32 provider, u32* size, u8** block);
QN_API u32 QnrxRpcProviderStop(u32 provider, u32 value);
QN_API u32 QnrxRpcProviderPause(u32 provider);
QN_API u32 QnrxRpcProviderResume(u32 provider);
QN_API u32 QnrxRpcGetProviderConfig(u32 provider, u32* size, u8** block);
QN_API u32 QnrxRpcSetProviderConfig(u32 provider, u32 size, const u8* block);
QN_API u32 QnrxRpcGetProviderTask(u32 provider, u32* size, u8** block);
QN_API u32 QnrxRpcGetProviderIcons(u32 provider, u32* size, u8** block, u32* size2, u8** block2);
