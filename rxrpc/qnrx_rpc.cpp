/*
 * Client side of the monitor's procedures, as plain functions over one process-wide binding. A
 * procedure checks its arguments, takes its own reference to the binding, lets the stub layer
 * encode the request and decode the answer, and copies the results into the caller's variables. A
 * binding has to be created first: without one, the procedures that talk to the monitor answer
 * QNRX_RPC_FAILED. Bad arguments, transport failures, undecodable answers and failed allocations
 * all give that same code.
 */
#include "rxrpc/qnrx_rpc.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/checksums.h"
#include "outside/Qnrx32/qnrx32.h"
#include "platform/rpc/client.h"
#include "platform/win/text.h"
#include "rxrpc/qnrx_stubs.h"

namespace {

using namespace qnrx::rpc;

// Calls share the binding; binding and destroying replace it. A call keeps the binding it took
// alive until it returns, so a destroy never frees it under a running call.
std::shared_mutex bindingLock;
std::shared_ptr<plat::rpc::Binding> binding;

// Copies the pointer under the shared lock and releases the lock before the call is made, so a
// slow call does not hold up a change of binding.
std::shared_ptr<plat::rpc::Binding> currentBinding() {
  std::shared_lock lock(bindingLock);
  return binding;
}

// Makes the call; false when it raised (no binding, transport or stub failure).
bool call(u16 op, const Request& in, Reply& out) {
  auto b = currentBinding();
  return b && callMonitor(*b, op, in, out);
}

// Hands a block to the caller in QnrxAlloc memory; null for an empty one.
bool giveBlock(const std::vector<u8>& from, u32* size, u8** to) {
  *size = static_cast<u32>(from.size());
  *to = nullptr;
  // An empty block is a success with size 0 and a null pointer, so callers must not take null for
  // a failure.
  if (from.empty()) return true;
  *to = static_cast<u8*>(QnrxAlloc(*size));
  if (!*to) return false;
  std::memcpy(*to, from.data(), from.size());
  return true;
}

u32 providerCall(u16 op, u32 provider, u32 value = 0) {
  Request in;
  in.provider = provider;
  in.value = value;
  Reply out;
  return call(op, in, out) ? out.status : QNRX_RPC_FAILED;
}

// The block is handed over whatever status the monitor gave, so the caller may have memory to free
// even when the result is not 0. If the call itself fails, size and block keep their old values.
u32 blockCall(u16 op, u32 provider, u32* size, u8** block) {
  if (!size || !block) return QNRX_RPC_FAILED;
  Request in;
  in.provider = provider;
  Reply out;
  if (!call(op, in, out) || !giveBlock(out.block, size, block)) return QNRX_RPC_FAILED;
  return out.status;
}

// As blockCall, but without a provider in the request; count is written last, once the block has
// been allocated.
u32 listCall(u16 op, u32* size, u8** block, u32* count) {
  if (!size || !block || !count) return QNRX_RPC_FAILED;
  Reply out;
  if (!call(op, {}, out) || !giveBlock(out.block, size, block)) return QNRX_RPC_FAILED;
  *count = out.first;
  return out.status;
}

}  // namespace

QN_API u32 QnrxRpcCreateBinding(const char* host) {
  if (!host) return 0;
  // The new binding is made before the lock is taken. When it cannot be made, the previous one
  // stays in use.
  auto made = bindMonitor(host, plat::asciiIEquals(host, "localhost"));
  if (!made) return 0;
  // Declared outside the locked scope, so that a Binding freed here is destroyed after the lock is
  // released.
  std::shared_ptr<plat::rpc::Binding> old;
  {
    std::unique_lock lock(bindingLock);
    old.swap(binding);
    binding = std::move(made);
  }
  return 1;  // old is freed here, or by the last call still using it
}

QN_API u32 QnrxRpcDestroyBinding() {
  std::shared_ptr<plat::rpc::Binding> old;
  {
    std::unique_lock lock(bindingLock);
    old.swap(binding);
  }
  return old ? 1 : 0;
}

QN_API u32 QnrxRpcLogin(const char* user, const char* group, const char* password) {
  auto b = currentBinding();
  if (!b || !user) return QNRX_RPC_FAILED;
  LoginRequest in;
  in.user = user;
  in.group = group ? group : "";
  // The server's login digest: of the password, or of 16 zero bytes for an empty one.
  if (password && *password) {
    aGenerateHash128(password, static_cast<u32>(std::strlen(password)), in.digest.data());
  } else {
    // A null password counts as empty. The digest is taken over these 16 bytes, not over zero
    // bytes of input, which would give another value.
    const u8 zeros[kLoginDigestSize] = {};
    aGenerateHash128(zeros, sizeof zeros, in.digest.data());
  }
  u32 status = 0;
  const bool called = callLogin(*b, in, status);
  // Wiped before either result is returned, so the digest does not stay behind in this request.
  in.digest.fill(0);
  return called ? status : QNRX_RPC_FAILED;
}

QN_API u32 QnrxRpcGetVersion(u32* version) {
  if (!version) return QNRX_RPC_FAILED;
  Reply out;
  if (!call(kGetVersion, {}, out)) return QNRX_RPC_FAILED;
  *version = out.first;
  return out.status;
}

QN_API u32 QnrxRpcGetProviderList(u32* size, u8** block, u32* count) {
  return listCall(kGetProviderList, size, block, count);
}
QN_API u32 QnrxRpcGetProviderInfoList(u32* size, u8** block, u32* count) {
  return listCall(kGetProviderInfoList, size, block, count);
}
QN_API u32 QnrxRpcGetProviderData(u32 provider, u32* size, u8** block) {
  return blockCall(kGetProviderData, provider, size, block);
}
QN_API u32 QnrxRpcProviderStop(u32 provider, u32 value) {
  return providerCall(kProviderStop, provider, value);
}
QN_API u32 QnrxRpcProviderPause(u32 provider) { return providerCall(kProviderPause, provider); }
QN_API u32 QnrxRpcProviderResume(u32 provider) { return providerCall(kProviderResume, provider); }
QN_API u32 QnrxRpcGetProviderConfig(u32 provider, u32* size, u8** block) {
  return blockCall(kGetProviderConfig, provider, size, block);
}
QN_API u32 QnrxRpcSetProviderConfig(u32 provider, u32 size, const u8* block) {
  // The same limit the decoder applies, checked before the block is copied. Size 0 with a null
  // block is allowed and sends an empty configuration.
  if (size > kMaxBlockSize || (size && !block)) return QNRX_RPC_FAILED;
  Request in;
  in.provider = provider;
  if (size) in.block.assign(block, block + size);
  Reply out;
  return call(kSetProviderConfig, in, out) ? out.status : QNRX_RPC_FAILED;
}
QN_API u32 QnrxRpcGetProviderTask(u32 provider, u32* size, u8** block) {
  return blockCall(kGetProviderTask, provider, size, block);
}
QN_API u32 QnrxRpcGetProviderIcons(u32 provider, u32* size, u8** block, u32* size2, u8** block2) {
  if (!size || !block || !size2 || !block2) return QNRX_RPC_FAILED;
  Request in;
  in.provider = provider;
  Reply out;
  if (!call(kGetProviderIcons, in, out)) return QNRX_RPC_FAILED;
  if (!giveBlock(out.block, size, block)) return QNRX_RPC_FAILED;
  // The caller gets both blocks or neither: when the second cannot be allocated, the first is
  // released and its pointer cleared.
  if (!giveBlock(out.block2, size2, block2)) {
    QnrxFree(*block);
    *block = nullptr;
    return QNRX_RPC_FAILED;
  }
  return out.status;
}
