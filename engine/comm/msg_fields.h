// Field places, ids, flags and status codes of the 1600-byte message record that the server's
// parts pass to each other. Records are plain byte arrays; every field is read and written
// little-endian at its fixed offset.
#pragma once
#include <array>
#include <cstring>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/types.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::msg {

inline constexpr u32 kRecordSize = 1600;
inline constexpr u32 kBodySize = 1584;
inline constexpr u32 kBodyOffset = 16;

using Record = std::array<u8, kRecordSize>;

// Record header words.
inline constexpr u32 kRecBodySize = 0;
inline constexpr u32 kRecFlags = 4;
inline constexpr u32 kRecSenderAddress = 8;

// Body words (byte offsets inside the body).
inline constexpr u32 kId = 0;
inline constexpr u32 kParam = 4;
inline constexpr u32 kStatus = 8;
inline constexpr u32 kUsedLength = 12;
inline constexpr u32 kOne = 16;
inline constexpr u32 kSession = 20;
inline constexpr u32 kHandle = 24;
inline constexpr u32 kTag = 28;
inline constexpr u32 kValue = 32;   // d8
inline constexpr u32 kValue2 = 36;  // d9

// Login body.
inline constexpr u32 kLoginUser = 32;
inline constexpr u32 kLoginGroup = 64;
inline constexpr u32 kLoginDomain = 96;
inline constexpr u32 kLoginNetUser = 128;
inline constexpr u32 kLoginOwnerHash = 160;
inline constexpr u32 kLoginGroupHash = 176;
inline constexpr u32 kLoginRights = 192;  // owner, group, others, account flags
inline constexpr u32 kLoginPeer = 208;
inline constexpr u32 kLoginDigest = 224;
inline constexpr u32 kLoginValid = 240;
inline constexpr u32 kLoginQdfTime = 244;
inline constexpr u32 kLoginOsVersion = 248;
inline constexpr u32 kLoginVersion = 396;
inline constexpr u32 kLoginBuild = 400;
inline constexpr u32 kLoginUsedLength = 404;
inline constexpr u32 kIdentityOffset = 32;  // body 32..223 is a session's identity block
inline constexpr u32 kIdentitySize = 192;

inline u32 ld32(const u8* p, u32 off) { return plat::loadLe32(p + off); }
inline void st32(u8* p, u32 off, u32 v) { plat::storeLe32(p + off, v); }
inline u16 ld16(const u8* p, u32 off) { return plat::loadLe16(p + off); }

// Body word of a record.
inline u32 bodyWord(const u8* rec, u32 off) { return ld32(rec + kBodyOffset, off); }
inline void setBodyWord(u8* rec, u32 off, u32 v) { st32(rec + kBodyOffset, off, v); }
inline u8* body(u8* rec) { return rec + kBodyOffset; }
inline const u8* body(const u8* rec) { return rec + kBodyOffset; }

// Copies a NUL-terminated text of at most size-1 characters out of a fixed field.
inline std::string fieldText(const u8* p, u32 size) {
  u32 n = 0;
  while (n < size && p[n]) ++n;
  if (n == size) n = size - 1;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Writes text into a fixed field, cut to size-1 characters, zero-padded.
inline void setFieldText(u8* p, u32 size, const std::string& text) {
  std::memset(p, 0, size);
  std::memcpy(p, text.data(), text.size() < size ? text.size() : size - 1);
}

}  // namespace qn::msg
