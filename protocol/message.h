// The fixed-size message that travels between the scanning server and its clients, and between
// the server's own parts: a 16-byte record header and a 1584-byte body. Every field is read and
// written through little-endian accessors at its fixed offset; the structs hold bytes only, so a
// record may be copied into or out of any buffer.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/win/byte_order.h"
#include "platform/win/types.h"

inline constexpr u32 kMessageBodySize = 1584;
inline constexpr u32 kMessageRecordSize = 1600;
inline constexpr u32 kMessageHeaderSize = 16;

// Record flags; set only by the server. A record that arrives from the wire has them cleared.
inline constexpr u32 MSGF_ALL_SESSIONS = 0x80000000u;  // delivered to every session
inline constexpr u32 MSGF_OUTGOING = 0x40000000u;      // answer/notice in the outgoing store
inline constexpr u32 MSGF_NO_REPLY = 0x10000000u;      // the server's own: no session check
inline constexpr u32 MSGF_SERVER_STOP = 0x04000000u;   // with MSGF_NO_REPLY on the stop notice
inline constexpr u32 MSGF_PUT_OFF = 0x08000000u;       // taken up again after a delay
inline constexpr u32 kServerOnlyRecordFlags =
    MSGF_ALL_SESSIONS | MSGF_OUTGOING | MSGF_NO_REPLY | MSGF_SERVER_STOP | MSGF_PUT_OFF;

// Body word offsets.
inline constexpr u32 kBodyId = 0;
inline constexpr u32 kBodyParam = 4;
inline constexpr u32 kBodyStatus = 8;
inline constexpr u32 kBodyUsedLength = 12;
inline constexpr u32 kBodyOne = 16;
inline constexpr u32 kBodySession = 20;
inline constexpr u32 kBodyHandle = 24;
inline constexpr u32 kBodyTag = 28;
inline constexpr u32 kBodySubCommand = 32;
inline constexpr u32 kBodyData = 32;

struct MessageBody {
  u8 bytes[kMessageBodySize];

  // A zeroed request body: id, used length, d4 = 1 and the tag set.
  static MessageBody request(u32 id, u32 usedLength, u32 tag = 0) {
    MessageBody b{};
    b.setId(id);
    b.setUsedLength(usedLength);
    b.setU32(kBodyOne, 1);
    b.setTag(tag);
    return b;
  }

  // Word at a byte offset; offset + 4 must lie inside the body (checked by the callers' constants).
  u32 u32At(u32 offset) const { return plat::loadLe32(bytes + offset); }
  void setU32(u32 offset, u32 v) { plat::storeLe32(bytes + offset, v); }
  u16 u16At(u32 offset) const { return plat::loadLe16(bytes + offset); }
  void setU16(u32 offset, u16 v) { plat::storeLe16(bytes + offset, v); }
  u32 word(u32 index) const { return u32At(index * 4); }
  void setWord(u32 index, u32 v) { setU32(index * 4, v); }

  u32 id() const { return u32At(kBodyId); }
  void setId(u32 v) { setU32(kBodyId, v); }
  u32 param() const { return u32At(kBodyParam); }
  void setParam(u32 v) { setU32(kBodyParam, v); }
  u32 status() const { return u32At(kBodyStatus); }
  void setStatus(u32 v) { setU32(kBodyStatus, v); }
  u32 usedLength() const { return u32At(kBodyUsedLength); }
  void setUsedLength(u32 v) { setU32(kBodyUsedLength, v); }
  u32 session() const { return u32At(kBodySession); }
  void setSession(u32 v) { setU32(kBodySession, v); }
  u32 handle() const { return u32At(kBodyHandle); }
  void setHandle(u32 v) { setU32(kBodyHandle, v); }
  u32 tag() const { return u32At(kBodyTag); }
  void setTag(u32 v) { setU32(kBodyTag, v); }
  u32 subCommand() const { return u32At(kBodySubCommand); }
  void setSubCommand(u32 v) { setU32(kBodySubCommand, v); }

  // NUL-terminated text in a field of fieldSize bytes at offset; a field without NUL yields its
  // whole width, so a hostile body never makes a reader run past the field.
  std::string_view text(u32 offset, u32 fieldSize) const {
    if (offset >= kMessageBodySize) return {};
    if (fieldSize > kMessageBodySize - offset) fieldSize = kMessageBodySize - offset;
    const char* p = reinterpret_cast<const char*>(bytes + offset);
    const void* nul = std::memchr(p, 0, fieldSize);
    return {p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : fieldSize};
  }
  // Writes text and its NUL into the field, cut to fieldSize - 1 characters; the rest of the field
  // is zeroed. Returns false when the text had to be cut.
  bool setText(u32 offset, u32 fieldSize, std::string_view s) {
    if (offset >= kMessageBodySize || fieldSize == 0) return false;
    if (fieldSize > kMessageBodySize - offset) fieldSize = kMessageBodySize - offset;
    size_t n = s.size() < fieldSize - 1 ? s.size() : fieldSize - 1;
    std::memset(bytes + offset, 0, fieldSize);
    std::memcpy(bytes + offset, s.data(), n);
    return n == s.size();
  }
};
static_assert(sizeof(MessageBody) == kMessageBodySize);

struct MessageRecord {
  u8 header[kMessageHeaderSize];
  MessageBody body;

  // Record header offsets.
  static constexpr u32 kBodySizeOffset = 0;
  static constexpr u32 kFlagsOffset = 4;
  static constexpr u32 kSenderOffset = 8;
  static constexpr u32 kReservedOffset = 12;

  // A zeroed record around body, as a client sends it: body size 1584, flags 0.
  static MessageRecord wrap(const MessageBody& b, u32 senderAddress) {
    MessageRecord r{};
    r.setBodySize(kMessageBodySize);
    r.setSenderAddress(senderAddress);
    r.body = b;
    return r;
  }

  u32 bodySize() const { return plat::loadLe32(header + kBodySizeOffset); }
  void setBodySize(u32 v) { plat::storeLe32(header + kBodySizeOffset, v); }
  u32 flags() const { return plat::loadLe32(header + kFlagsOffset); }
  void setFlags(u32 v) { plat::storeLe32(header + kFlagsOffset, v); }
  // IPv4 address in network byte order, kept as the 4 bytes appear on the wire.
  u32 senderAddress() const { return plat::loadLe32(header + kSenderOffset); }
  void setSenderAddress(u32 v) { plat::storeLe32(header + kSenderOffset, v); }

  // Removes the flags only the server may set; done on every record taken from the wire.
  void clearServerOnlyFlags() { setFlags(flags() & ~kServerOnlyRecordFlags); }

  u8* data() { return header; }
  const u8* data() const { return header; }
};
static_assert(sizeof(MessageRecord) == kMessageRecordSize);
static_assert(offsetof(MessageRecord, body) == kMessageHeaderSize);
