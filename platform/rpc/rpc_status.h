// Results of the RPC runtime: Win32 RPC status numbers, as callers of the message interfaces
// expect them.
#pragma once
#include "platform/win/types.h"

namespace plat::rpc {

inline constexpr u32 kRpcOk = 0;
inline constexpr u32 kRpcInvalidStringBinding = 1700;
inline constexpr u32 kRpcWrongKindOfBinding = 1701;
inline constexpr u32 kRpcInvalidBinding = 1702;
inline constexpr u32 kRpcProtseqNotSupported = 1703;
inline constexpr u32 kRpcInvalidEndpointFormat = 1706;
inline constexpr u32 kRpcAlreadyListening = 1713;
inline constexpr u32 kRpcUnknownIf = 1717;
inline constexpr u32 kRpcCantCreateEndpoint = 1720;
inline constexpr u32 kRpcServerUnavailable = 1722;
inline constexpr u32 kRpcServerTooBusy = 1723;
inline constexpr u32 kRpcCallFailed = 1726;
inline constexpr u32 kRpcCallFailedDne = 1727;
inline constexpr u32 kRpcProtocolError = 1728;
inline constexpr u32 kRpcUnsupportedTransSyn = 1730;
inline constexpr u32 kRpcAlreadyRegistered = 1711;
inline constexpr u32 kRpcDuplicateEndpoint = 1740;
inline constexpr u32 kRpcProcnumOutOfRange = 1745;
inline constexpr u32 kRpcEndpointNotRegistered = 1753;
inline constexpr u32 kRpcBadStubData = 1783;  // 0x6F7
inline constexpr u32 kRpcCallTimeout = 1460;

// The failures that mean the peer is gone or cannot be reached: nothing was connected, the
// connection broke, or the call did not complete in time.
inline bool isPeerUnreachable(u32 status) {
  return status == kRpcServerUnavailable || status == kRpcCallFailed ||
         status == kRpcCallFailedDne || status == kRpcEndpointNotRegistered ||
         status == kRpcCallTimeout || status == kRpcServerTooBusy;
}

}  // namespace plat::rpc
