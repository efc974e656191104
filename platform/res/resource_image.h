// The compiled form of a resource script: one little-endian image that a resource module carries
// as its data. The reader checks every count, offset and length against the image before use, so
// a damaged or hostile image gives an error, never a read outside it. Readers are views over
// caller-owned bytes; any thread.
//
// Layout (version 1):
//   header, 32 bytes: magic "QNRES\r\n\x1a", u32 version, u32 image size, u32 entry count,
//                     u32 directory offset, u32 0, u32 0
//   directory: entry count records of 16 bytes, strictly ascending by (type, id):
//                     u16 type, u16 language, u32 id, u32 data offset, u32 data size
//   data: the entries' bytes, each inside the image after the directory.
// Types keep the Windows resource numbers, so kinds added later (dialogs, menus, bitmaps, icons,
// toolbars, accelerators) slot in without a new layout.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kResImageVersion = 1;
inline constexpr size_t kResHeaderSize = 32;
inline constexpr size_t kResEntrySize = 16;
inline constexpr char kResMagic[8] = {'Q', 'N', 'R', 'E', 'S', '\r', '\n', '\x1a'};

// Resource types.
inline constexpr u16 kResTypeString = 6;
inline constexpr u16 kResTypeMessage = 11;
inline constexpr u16 kResTypeVersion = 16;

// Result codes of the reader and writer.
inline constexpr u32 kErrResBadFormat = 193;  // not an image, or another layout version
inline constexpr u32 kErrResDamaged = 1812;   // counts, offsets or lengths outside the image
inline constexpr u32 kErrResDuplicate = 183;  // the writer got one (type, id) twice
inline constexpr u32 kErrResTooLarge = 534;   // the writer's image would pass 4 GiB

// The version block: fixed numbers and one block of named texts.
struct ResVersion {
  u16 file[4] = {};
  u16 product[4] = {};
  std::string blockName;  // "040504b0": language and code page of the texts
  std::vector<std::pair<std::string, std::string>> values;
  // The value of a name (compared without regard to ASCII case); null when missing.
  const std::string* find(std::string_view name) const;
};

// False when a text passes 65535 bytes or there are more than 65535 values.
bool encodeResVersion(const ResVersion& v, std::string& out);
bool decodeResVersion(std::span<const u8> data, ResVersion& out);

struct ResEntry {
  u16 type = 0;
  u16 language = 0;
  u32 id = 0;
  std::span<const u8> data;
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

class ResImage {
 public:
  // Checks the whole directory once. 0, kErrResBadFormat or kErrResDamaged; on an error the
  // image stays empty.
  u32 open(std::span<const u8> bytes);

  size_t size() const { return count_; }
  ResEntry entry(size_t index) const;
  // Binary search by (type, id); false when missing.
  bool find(u16 type, u32 id, ResEntry& out) const;
  bool string(u32 id, std::string_view& out) const;
  bool message(u32 id, std::string_view& out) const;
  bool version(ResVersion& out) const;

 private:
  std::span<const u8> bytes_;
  size_t count_ = 0;
};

// Collects entries and writes an image.
class ResImageWriter {
 public:
  void add(u16 type, u16 language, u32 id, std::string data);
  // 0 and the image, kErrResDuplicate (dupType/dupId tell which), or kErrResTooLarge.
  u32 finish(std::vector<u8>& out, u16* dupType = nullptr, u32* dupId = nullptr) const;

 private:
  struct Item {
    u16 type;
    u16 language;
    u32 id;
    std::string data;
  };
  std::vector<Item> items_;
};

}  // namespace plat
