// Stubs of the resident monitor's RPC interface (QnrxRpc.idl): the request and response codecs of
// its eleven procedures for both sides, and the server-side interface object with its access rule.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "platform/win/types.h"

namespace qnrx::rpc {

// eb915940-6276-11d2-b8e7-006097c59f07 v1.0
const plat::rpc::SyntaxId& QnrxRpcInterface();

inline constexpr u16 kGetVersion = 0, kGetProviderList = 1, kGetProviderInfoList = 2,
                     kGetProviderData = 3, kProviderStop = 4, kProviderPause = 5,
                     kProviderResume = 6, kGetProviderConfig = 7, kSetProviderConfig = 8,
                     kGetProviderTask = 9, kGetProviderIcons = 10;
inline constexpr u16 kProcedureCount = 11;

// The result of an export whose call raised (peer unreachable, protocol error, no binding).
inline constexpr u32 QNRX_RPC_FAILED = 0x80046400;
// No block from a peer is taken when it is larger than this.
inline constexpr u32 kMaxBlockSize = 1u << 20;

// The local endpoint name the monitor serves.
inline constexpr char kLocalEndpoint[] = "Qnrx";

// [in] values: provider for 3 to 10, value for 4, block for 8.
struct Request {
  u32 provider = 0;
  u32 value = 0;
  std::vector<u8> block;
};

// [out] values and the status: first is the version (0) or the count (1, 2); block and block2 are
// the returned blocks (an empty block travels as a null pointer).
struct Reply {
  u32 status = 0;
  u32 first = 0;
  std::vector<u8> block, block2;
};

// The procedures that change a provider; only a local peer of root or of the server's own account
// may call them, and nobody over TCP.
bool changesProvider(u16 opnum);

// The login a peer over TCP gives before the monitor serves it:
// b7c71b4c-2c5f-4a31-834c-6ed19c5b4f3b v1.0, procedure 0 ([in] byte user[32], [in] byte group[32],
// [in] byte digest[16]; returns the status: 0 accepted, else the refusal).
const plat::rpc::SyntaxId& QnrxLoginInterface();
inline constexpr u16 kLogin = 0;
inline constexpr size_t kLoginNameSize = 32, kLoginDigestSize = 16;

// Names as the server's login takes them (at most 31 bytes), and the password's digest.
struct LoginRequest {
  std::string user, group;
  std::array<u8, kLoginDigestSize> digest{};
};
std::vector<u8> encodeLoginRequest(const LoginRequest& in);
// False when the stub is not exactly the three arrays (padding aside).
bool decodeLoginRequest(std::span<const u8> stub, bool bigEndian, LoginRequest& out);

// Answers a login: 0 when accepted, else the refusal.
using CheckLogin = std::function<u32(const LoginRequest& in, const plat::rpc::PeerIdentity& peer)>;
plat::rpc::Interface makeQnrxLoginInterface(CheckLogin check);
// Logs in on the binding's connection; false when the call raised.
bool callLogin(plat::rpc::Binding& binding, const LoginRequest& in, u32& status);

std::vector<u8> encodeRequest(u16 opnum, const Request& in);
// False when the stub is truncated, has bytes left over, or its sizes disagree or are too large.
bool decodeRequest(u16 opnum, std::span<const u8> stub, bool bigEndian, Request& out);
std::vector<u8> encodeReply(u16 opnum, const Reply& in);
bool decodeReply(u16 opnum, std::span<const u8> stub, bool bigEndian, Reply& out);

// Serves one call; answers the procedure's status into reply.status. Runs on RPC threads.
using Serve = std::function<void(u16 opnum, const Request& in, Reply& out)>;
// Whether the connection's peer is served at all (one over TCP only once it logged in).
using Admitted = std::function<bool(const plat::rpc::PeerIdentity& peer)>;
// The interface object to register; a call from a peer not admitted (none: every peer is), or one
// that changes a provider from a peer not allowed to, is answered with status 5 without reaching
// serve. Providers are changed by local peers of root or the monitor's own account, and by the
// peers mayChange admits (an administrator's login over TCP).
plat::rpc::Interface makeQnrxRpcInterface(Serve serve, Admitted admitted = nullptr,
                                          Admitted mayChange = nullptr);

// A binding to the monitor of host: its local endpoint when local, else TCP through the host's
// endpoint mapper. Null for a host that cannot name one (empty, or brackets that would carry an
// endpoint past the mapper).
std::shared_ptr<plat::rpc::Binding> bindMonitor(std::string_view host, bool local);
// Makes one call; false when it raised (no answer, transport or stub failure).
bool callMonitor(plat::rpc::Binding& binding, u16 opnum, const Request& in, Reply& out);

}  // namespace qnrx::rpc
