/*
 * Packs and unpacks the stubs of the endpoint mapper's map call and the protocol towers they
 * carry. lookupTcpPort in client.cpp encodes a tower with port 0, wraps it in a request, then
 * unpacks the answer in two stages: the response decoder yields raw octet strings and
 * decodeTcpTower takes the port from each. The functions share no state. A decoder that returns
 * false may already have written part of its outputs.
 */
#include "platform/rpc/epm.h"

#include "platform/rpc/ndr.h"
#include "platform/win/byte_order.h"

namespace plat::rpc {
namespace {

// Protocol tags: the first byte of a floor's left side.
constexpr u8 kFloorUuid = 0x0D;
constexpr u8 kFloorRpcCo = 0x0B;
constexpr u8 kFloorTcp = 0x07;
constexpr u8 kFloorIp = 0x09;
// A tower's octet string is small; anything larger is refused before it is copied.
constexpr u32 kMaxTowerSize = 1024;

// One floor is two counted strings with no padding between them, so a 19-byte left side leaves the
// next count at an odd offset.
void floor(std::vector<u8>& out, std::span<const u8> lhs, std::span<const u8> rhs) {
  NdrWriter w(out);
  w.u16v(static_cast<u16>(lhs.size()));
  w.bytes(lhs);
  w.u16v(static_cast<u16>(rhs.size()));
  w.bytes(rhs);
}

// The left side is 19 bytes: tag, 16 UUID bytes, major version. The minor version stands alone on
// the right.
void syntaxFloor(std::vector<u8>& out, const SyntaxId& s) {
  u8 lhs[19];
  lhs[0] = kFloorUuid;
  for (int i = 0; i < 16; ++i) lhs[1 + i] = s.uuid.bytes[i];
  storeLe16(lhs + 17, s.major);
  u8 rhs[2];
  storeLe16(rhs, s.minor);
  floor(out, lhs, rhs);
}

bool readSyntaxFloor(std::span<const u8> lhs, std::span<const u8> rhs, SyntaxId& s) {
  if (lhs.size() != 19 || lhs[0] != kFloorUuid || rhs.size() != 2) return false;
  for (int i = 0; i < 16; ++i) s.uuid.bytes[i] = lhs[1 + i];
  s.major = loadLe16(&lhs[17]);
  s.minor = loadLe16(&rhs[0]);
  return true;
}

// twr_t: conformance, length, octets.
bool readTwr(NdrReader& r, std::vector<u8>& out) {
  u32 max = 0, len = 0;
  std::span<const u8> b;
  if (!r.align(4) || !r.u32v(max) || !r.u32v(len)) return false;
  // The string must fill its conformance exactly, so the two counts have to agree.
  if (len != max || len > kMaxTowerSize || !r.bytes(len, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

void writeTwr(NdrWriter& w, std::span<const u8> t) {
  w.align(4);
  w.u32v(static_cast<u32>(t.size()));
  w.u32v(static_cast<u32>(t.size()));
  w.bytes(t);
}

}  // namespace

// Five floors make 75 bytes: 2 for the count, 25 for each syntax, 7 each for the connection
// protocol and TCP, 9 for IP.
std::vector<u8> encodeTcpTower(const TcpTower& t) {
  std::vector<u8> out;
  NdrWriter(out).u16v(5);
  syntaxFloor(out, t.iface);
  syntaxFloor(out, t.transfer);
  const u8 co[1] = {kFloorRpcCo}, zero[2] = {0, 0};
  floor(out, co, zero);
  const u8 tcp[1] = {kFloorTcp};
  u8 port[2];
  storeBe16(port, t.port);
  floor(out, tcp, port);
  const u8 ip[1] = {kFloorIp};
  u8 addr[4];
  storeLe32(addr, t.address);  // s_addr already holds the bytes in network order
  floor(out, ip, addr);
  return out;
}

// Three floors are enough, and the port then stays 0, which lookupTcpPort passes over. Floors
// after the fifth are stepped over without a look at their content.
bool decodeTcpTower(std::span<const u8> tower, TcpTower& t) {
  NdrReader r(tower);
  u16 floors = 0;
  if (!r.u16v(floors) || floors < 3 || floors > 8) return false;
  t.port = 0;
  t.address = 0;
  for (u16 i = 0; i < floors; ++i) {
    u16 ll = 0, rl = 0;
    std::span<const u8> lhs, rhs;
    if (!r.u16v(ll) || !r.bytes(ll, lhs) || !r.u16v(rl) || !r.bytes(rl, rhs)) return false;
    if (i == 0 && !readSyntaxFloor(lhs, rhs, t.iface)) return false;
    if (i == 1 && !readSyntaxFloor(lhs, rhs, t.transfer)) return false;
    if (i == 2 && (lhs.size() != 1 || lhs[0] != kFloorRpcCo)) return false;
    if (i == 3) {
      if (lhs.size() != 1 || lhs[0] != kFloorTcp || rhs.size() != 2) return false;
      // The port is big-endian whatever the stub's byte order: bytes 00 87 are port 135.
      t.port = loadBe16(&rhs[0]);
    }
    if (i == 4) {
      if (lhs.size() != 1 || lhs[0] != kFloorIp || rhs.size() != 4) return false;
      t.address = loadLe32(&rhs[0]);
    }
  }
  return true;
}

std::vector<u8> encodeEptMapRequest(std::span<const u8> tower, u32 maxTowers) {
  std::vector<u8> out;
  NdrWriter w(out);
  w.u32v(0);  // object: null
  w.u32v(1);  // map_tower: referent
  writeTwr(w, tower);
  // A 75-byte tower ends at offset 91, so one byte of padding precedes the entry handle.
  w.align(4);
  for (int i = 0; i < 5; ++i) w.u32v(0);  // entry handle: none
  w.u32v(maxTowers);
  return out;
}

bool decodeEptMapRequest(std::span<const u8> stub, bool bigEndian, EptMapRequest& out) {
  NdrReader r(stub, bigEndian);
  u32 objRef = 0, towerRef = 0;
  if (!r.u32v(objRef)) return false;
  if (objRef) {
    Uuid ignored;
    if (!r.uuid(ignored)) return false;
  }
  if (!r.u32v(towerRef)) return false;
  out.hasTower = towerRef != 0;
  if (out.hasTower && !readTwr(r, out.tower)) return false;
  return r.align(4) && r.skip(20) && r.u32v(out.maxTowers);
}

std::vector<u8> encodeEptMapResponse(const std::vector<std::vector<u8>>& towers, u32 maxTowers,
                                     u32 status) {
  std::vector<u8> out;
  // An upper bound: 40 fixed bytes plus final padding, and for each tower a 4-byte referent, 8
  // bytes of counts and at most 3 of padding.
  size_t size = 48;
  for (const auto& t : towers) size += 16 + t.size();
  out.reserve(size);
  NdrWriter w(out);
  for (int i = 0; i < 5; ++i) w.u32v(0);  // entry handle: the lookup is complete
  w.u32v(static_cast<u32>(towers.size()));
  // Must be at least the number of towers, or decodeEptMapResponse refuses the answer.
  w.u32v(maxTowers);
  w.u32v(0);
  w.u32v(static_cast<u32>(towers.size()));
  // Referents need only be non-zero, as 0 means a null tower; all of them precede the first tower.
  for (size_t i = 0; i < towers.size(); ++i) w.u32v(static_cast<u32>(3 + i));
  for (const auto& t : towers) writeTwr(w, t);
  w.align(4);
  w.u32v(status);
  return out;
}

bool decodeEptMapResponse(std::span<const u8> stub, bool bigEndian,
                          std::vector<std::vector<u8>>& towers, u32& status) {
  NdrReader r(stub, bigEndian);
  u32 num = 0, max = 0, offset = 0, actual = 0;
  if (!r.skip(20) || !r.u32v(num) || !r.u32v(max) || !r.u32v(offset) || !r.u32v(actual)) {
    return false;
  }
  // Each referent takes 4 bytes, so 40 bytes left allow at most 10; this bounds the allocation
  // below by what was received.
  if (offset != 0 || actual > max || actual != num || actual > r.remaining() / 4) return false;
  std::vector<u32> refs(actual);
  for (auto& ref : refs) {
    if (!r.u32v(ref)) return false;
  }
  towers.clear();
  for (u32 ref : refs) {
    if (!ref) continue;
    std::vector<u8> t;
    if (!readTwr(r, t)) return false;
    towers.push_back(std::move(t));
  }
  // True means only that the stub was well formed; the caller still has to check status.
  return r.align(4) && r.u32v(status);
}

}  // namespace plat::rpc
