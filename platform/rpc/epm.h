// The endpoint mapper's ept_map (opnum 3 of e1af8308-5d1f-11c9-91a4-08002b14a0fa v3.0): protocol
// towers for ncacn_ip_tcp and the NDR stubs of the call, for both sides.
#pragma once
#include <span>
#include <vector>

#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

inline constexpr u16 kEptMapOpnum = 3;
inline constexpr u32 kEptNotRegistered = 0x16C9A0D6;
inline constexpr u32 kMaxTowers = 500;

// An ncacn_ip_tcp tower: interface, transfer syntax, connection-oriented RPC, TCP port, IPv4.
struct TcpTower {
  SyntaxId iface;
  SyntaxId transfer;
  u16 port = 0;
  u32 address = 0;  // in_addr.s_addr
};

std::vector<u8> encodeTcpTower(const TcpTower& t);
// Needs the interface, transfer and protocol floors; the port and address floors may be missing
// (a lookup tower) and then read as 0. False for anything else.
bool decodeTcpTower(std::span<const u8> tower, TcpTower& t);

struct EptMapRequest {
  bool hasTower = false;
  std::vector<u8> tower;
  u32 maxTowers = 0;
};
std::vector<u8> encodeEptMapRequest(std::span<const u8> tower, u32 maxTowers);
bool decodeEptMapRequest(std::span<const u8> stub, bool bigEndian, EptMapRequest& out);

std::vector<u8> encodeEptMapResponse(const std::vector<std::vector<u8>>& towers, u32 maxTowers,
                                     u32 status);
bool decodeEptMapResponse(std::span<const u8> stub, bool bigEndian,
                          std::vector<std::vector<u8>>& towers, u32& status);

}  // namespace plat::rpc
