/*
 * Turns a Frame into the bytes of one datagram and back. Both directions share one layout: a
 * header of six little-endian words, the block, the joined names and an optional user id at the
 * end. The header holds both lengths and the user flag, so the parser can demand an exact total
 * before it copies the variable parts.
 */
#include "Kernel/rxker/frame.h"

#include <cstring>

#include "platform/win/byte_order.h"

namespace qnrx {

std::vector<u8> encodeFrame(const Frame& f) {
  std::string names = f.name;
  // A program needs both separators even without a second name, to stay in third place: name "a"
  // and program "p" give the four bytes a, NUL, NUL, p.
  if (!f.name2.empty() || !f.program.empty()) names += '\0' + f.name2;
  if (!f.program.empty()) names += '\0' + f.program;
  const bool user = f.user != kNoUser;
  std::vector<u8> out(kFrameHeaderSize + f.block.size() + names.size() + (user ? 4 : 0));
  u8* p = out.data();
  plat::storeLe32(p, f.code);
  plat::storeLe32(p + 4, f.status);
  plat::storeLe32(p + 8, f.sequence);
  // The flag follows f.user, not the caller's flags, so it cannot disagree with the four bytes at
  // the end.
  plat::storeLe32(p + 12, (f.flags & ~kFrameUser) | (user ? kFrameUser : 0));
  plat::storeLe32(p + 16, static_cast<u32>(f.block.size()));
  plat::storeLe32(p + 20, static_cast<u32>(names.size()));
  if (!f.block.empty()) std::memcpy(p + kFrameHeaderSize, f.block.data(), f.block.size());
  if (!names.empty())
    std::memcpy(p + kFrameHeaderSize + f.block.size(), names.data(), names.size());
  if (user) plat::storeLe32(p + out.size() - 4, f.user);
  return out;
}

std::optional<Frame> parseFrame(std::span<const u8> bytes) {
  if (bytes.size() < kFrameHeaderSize || bytes.size() > kMaxFrameSize) return std::nullopt;
  const u8* p = bytes.data();
  Frame f;
  f.code = plat::loadLe32(p);
  f.status = plat::loadLe32(p + 4);
  f.sequence = plat::loadLe32(p + 8);
  f.flags = plat::loadLe32(p + 12);
  const u32 blockLen = plat::loadLe32(p + 16);
  const u32 namesLen = plat::loadLe32(p + 20);
  if (blockLen > kMaxFrameBlock || namesLen > kMaxFrameNames) return std::nullopt;
  const size_t userLen = f.flags & kFrameUser ? 4 : 0;
  // Surplus bytes are refused like missing ones: a block of 8, names of 5 and a user id need
  // exactly 24 + 8 + 5 + 4 = 41 bytes.
  if (bytes.size() != size_t{kFrameHeaderSize} + blockLen + namesLen + userLen) return std::nullopt;
  if (userLen) {
    f.flags &= ~kFrameUser;
    f.user = plat::loadLe32(p + bytes.size() - 4);
    // This value means "no user", which encodeFrame expresses by leaving the field out.
    if (f.user == kNoUser) return std::nullopt;
  }
  f.block.assign(p + kFrameHeaderSize, p + kFrameHeaderSize + blockLen);
  std::string names(reinterpret_cast<const char*>(p + kFrameHeaderSize + blockLen), namesLen);
  // name [NUL name2 [NUL program]]: a second name stands alone only when it is not empty, and a
  // program part is never empty.
  const size_t sep = names.find('\0');
  if (sep == std::string::npos) {
    f.name = std::move(names);
  } else {
    f.name = names.substr(0, sep);
    const size_t sep2 = names.find('\0', sep + 1);
    if (sep2 == std::string::npos) {
      f.name2 = names.substr(sep + 1);
      if (f.name2.empty()) return std::nullopt;
    } else {
      f.name2 = names.substr(sep + 1, sep2 - sep - 1);
      f.program = names.substr(sep2 + 1);
      if (f.program.empty() || f.program.find('\0') != std::string::npos) return std::nullopt;
    }
  }
  // The bound on the joined names is not enough: a single name of 5000 bytes is within 12290 but
  // over 4096.
  if (f.name.size() > kMaxFrameName || f.name2.size() > kMaxFrameName ||
      f.program.size() > kMaxFrameName)
    return std::nullopt;
  return f;
}

}  // namespace qnrx
