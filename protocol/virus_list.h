// The shared virus list "q32VirLs.mem" that the scanning server publishes at start: the 254-byte
// definitions header (u16 major version at 4, u16 minor version at 6, the 10-character compile
// date at 8, u16 record count at 22), then 40-byte records (i32 engine slot, u32 index within the
// engine, two attribute bytes at 8 and 9, the name at 10: at most 29 characters and a NUL), then
// 20 zero bytes. The server zeroes it when it stops.
//
// VirusListView reads a mapped list without trusting it: the count it gives never reaches past
// the bytes that are really there, and a record is read only after that check.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/win/byte_order.h"
#include "platform/win/types.h"

inline constexpr char kVirusListName[] = "q32VirLs.mem";
inline constexpr u32 kVirusListHeaderSize = 254;
inline constexpr u32 kVirusListRecordSize = 40;
inline constexpr u32 kVirusListTrailerSize = 20;
inline constexpr u32 kVirusListMajor = 4;
inline constexpr u32 kVirusListMinor = 6;
inline constexpr u32 kVirusListDate = 8;
inline constexpr u32 kVirusListDateSize = 10;
inline constexpr u32 kVirusListCount = 22;
// Record fields.
inline constexpr u32 kVirusRecordEngine = 0;
inline constexpr u32 kVirusRecordIndex = 4;
inline constexpr u32 kVirusRecordAttribute1 = 8;
inline constexpr u32 kVirusRecordAttribute2 = 9;
inline constexpr u32 kVirusRecordName = 10;
inline constexpr u32 kVirusRecordNameSize = 30;

// Bytes of a list of count records.
inline constexpr size_t virusListSize(size_t count) {
  return kVirusListHeaderSize + kVirusListRecordSize * count + kVirusListTrailerSize;
}

struct VirusListRecord {
  u32 engine = 0;
  u32 index = 0;
  u8 attribute1 = 0;
  u8 attribute2 = 0;
  std::string_view name;  // points into the list
};

class VirusListView {
 public:
  // False (and an empty view) when the bytes cannot hold a header.
  bool parse(const void* data, size_t size) {
    data_ = static_cast<const u8*>(data);
    size_ = data_ ? size : 0;
    if (size_ < kVirusListHeaderSize) {
      size_ = 0;
      return false;
    }
    return true;
  }

  u16 majorVersion() const { return size_ ? plat::loadLe16(data_ + kVirusListMajor) : 0; }
  u16 minorVersion() const { return size_ ? plat::loadLe16(data_ + kVirusListMinor) : 0; }
  std::string_view date() const {
    if (!size_) return {};
    return {reinterpret_cast<const char*>(data_ + kVirusListDate), kVirusListDateSize};
  }
  // The header's count, cut to the records that lie inside the bytes.
  u32 count() const {
    if (!size_) return 0;
    size_t fit = (size_ - kVirusListHeaderSize) / kVirusListRecordSize;
    u32 claimed = plat::loadLe16(data_ + kVirusListCount);
    return claimed < fit ? claimed : static_cast<u32>(fit);
  }
  // False for an index at or past count().
  bool record(u32 i, VirusListRecord& out) const {
    if (i >= count()) return false;
    const u8* r = data_ + kVirusListHeaderSize + static_cast<size_t>(i) * kVirusListRecordSize;
    out.engine = plat::loadLe32(r + kVirusRecordEngine);
    out.index = plat::loadLe32(r + kVirusRecordIndex);
    out.attribute1 = r[kVirusRecordAttribute1];
    out.attribute2 = r[kVirusRecordAttribute2];
    const char* name = reinterpret_cast<const char*>(r + kVirusRecordName);
    const void* nul = std::memchr(name, 0, kVirusRecordNameSize - 1);
    out.name = {name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - name)
                          : kVirusRecordNameSize - 1};
    return true;
  }

 private:
  const u8* data_ = nullptr;
  size_t size_ = 0;
};
