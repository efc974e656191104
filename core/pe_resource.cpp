#include "core/pe_resource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/le_bytes.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {
using le::rd16;
using le::rd32;

constexpr u32 kMaxModuleSize = 256u << 20;
constexpr u32 kResourceDirIndex = 2;
constexpr u32 kSectionHeaderSize = 40;
constexpr u32 kDirHeaderSize = 16;
constexpr u32 kDirEntrySize = 8;
constexpr u32 kDataEntrySize = 16;
constexpr u32 kHighBit = 0x80000000u;

struct Section {
  u32 va, vsize, rawSize, rawPtr;
};

// Maps the image's sections so relative virtual addresses can be turned into file offsets.
class Image {
 public:
  explicit Image(std::span<const u8> b) : b_(b) {}

  u32 parse() {
    if (b_.size() < 64 || !((b_[0] == 'M' && b_[1] == 'Z') || (b_[0] == 'Z' && b_[1] == 'M')))
      return kErrBadExeFormat;
    u32 pe = rd32(b_, 0x3C);
    if (!has(pe, 24) || rd32(b_, pe) != 0x00004550u) return kErrBadExeFormat;
    u32 sections = rd16(b_, pe + 6);
    u32 optSize = rd16(b_, pe + 20);
    u32 opt = pe + 24;
    if (!has(opt, optSize) || optSize < 2) return kErrBadExeFormat;
    u32 magic = rd16(b_, opt);
    u32 dirs;  // offset of the data directories within the optional header
    if (magic == 0x10B)
      dirs = 96;
    else if (magic == 0x20B)
      dirs = 112;
    else
      return kErrBadExeFormat;
    if (optSize < dirs) return kErrBadExeFormat;
    u32 count = rd32(b_, opt + dirs - 4);
    if (count <= kResourceDirIndex || optSize < dirs + 8 * (kResourceDirIndex + 1))
      return kErrResourceDataNotFound;
    rsrcRva_ = rd32(b_, opt + dirs + 8 * kResourceDirIndex);
    rsrcSize_ = rd32(b_, opt + dirs + 8 * kResourceDirIndex + 4);
    u32 table = opt + optSize;
    if (sections > 96 || !has(table, sections * kSectionHeaderSize)) return kErrBadExeFormat;
    for (u32 i = 0; i < sections; ++i) {
      u32 s = table + i * kSectionHeaderSize;
      sections_.push_back({rd32(b_, s + 12), rd32(b_, s + 8), rd32(b_, s + 16), rd32(b_, s + 20)});
    }
    if (rsrcRva_ == 0 || rsrcSize_ == 0) return kErrResourceDataNotFound;
    return 0;
  }

  // File offset of [rva, rva + len) when the whole range lies in one section's file data.
  bool map(u32 rva, u32 len, u32* off) const {
    u64 a = available(rva, off);
    return a > 0 && a >= len;
  }

  // Bytes of file data from rva to the end of its section (0 when rva lies in none); *off gets
  // the file offset of rva.
  u64 available(u32 rva, u32* off) const {
    for (const Section& s : sections_) {
      u64 span = s.vsize ? std::min(s.vsize, s.rawSize) : s.rawSize;
      if (rva < s.va || u64{rva} - s.va >= span) continue;
      u64 o = u64{s.rawPtr} + (rva - s.va);
      if (o >= b_.size()) return 0;
      *off = static_cast<u32>(o);
      return std::min<u64>(span - (rva - s.va), b_.size() - o);
    }
    return 0;
  }

  bool has(u64 off, u64 len) const { return off + len <= b_.size(); }
  std::span<const u8> bytes() const { return b_; }
  u32 rsrcRva() const { return rsrcRva_; }
  u32 rsrcSize() const { return rsrcSize_; }

 private:
  std::span<const u8> b_;
  std::vector<Section> sections_;
  u32 rsrcRva_ = 0, rsrcSize_ = 0;
};

// The resource directory tree, addressed by offsets relative to its start.
class Tree {
 public:
  Tree(std::span<const u8> image, u32 base, u32 size) : b_(image), base_(base), size_(size) {}

  bool has(u64 rel, u64 len) const { return rel + len <= size_; }

  // Finds `want` among the entries of the directory at `dir`; *next gets the entry's target.
  // 0, the not-found code, or 1812 for a damaged directory.
  u32 lookup(u32 dir, const PeResourceId& want, u32 notFound, u32* next) const {
    if (!has(dir, kDirHeaderSize)) return kErrResourceDataNotFound;
    u32 named = rd16(b_, base_ + dir + 12);
    u32 ids = rd16(b_, base_ + dir + 14);
    u32 first = dir + kDirHeaderSize;
    if (!has(first, u64{named + ids} * kDirEntrySize)) return kErrResourceDataNotFound;
    for (u32 i = 0; i < named + ids; ++i) {
      u32 e = base_ + first + i * kDirEntrySize;
      u32 nameWord = rd32(b_, e);
      bool match;
      if (nameWord & kHighBit) {
        std::string text;
        if (!readName(nameWord & ~kHighBit, &text)) return kErrResourceDataNotFound;
        match = !want.isId && plat::asciiIEquals(text, want.name);
      } else {
        match = want.isId && want.id == (nameWord & 0xFFFF);
      }
      if (match) {
        *next = rd32(b_, e + 4);
        return 0;
      }
    }
    return notFound;
  }

  // First entry of a directory (the language level).
  u32 first(u32 dir, u32* next) const {
    if (!has(dir, kDirHeaderSize)) return kErrResourceDataNotFound;
    u32 n = rd16(b_, base_ + dir + 12) + rd16(b_, base_ + dir + 14);
    if (n == 0 || !has(dir + kDirHeaderSize, kDirEntrySize)) return kErrResourceDataNotFound;
    *next = rd32(b_, base_ + dir + kDirHeaderSize + 4);
    return 0;
  }

  u32 at(u32 rel) const { return base_ + rel; }

 private:
  // Names are counted UTF-16 texts; non-ASCII units never equal an ASCII name, so they become '?'.
  bool readName(u32 rel, std::string* out) const {
    if (!has(rel, 2)) return false;
    u32 len = rd16(b_, base_ + rel);
    if (!has(rel + 2, u64{len} * 2)) return false;
    out->resize(len);
    for (u32 i = 0; i < len; ++i) {
      u32 c = rd16(b_, base_ + rel + 2 + 2 * i);
      (*out)[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return true;
  }

  std::span<const u8> b_;
  u32 base_, size_;
};

}  // namespace

u32 findPeResource(std::span<const u8> image, const PeResourceId& type, const PeResourceId& name,
                   std::span<const u8>* data) {
  *data = {};
  if (image.size() > kMaxModuleSize) return plat::kErrNotEnoughMemory;
  Image img(image);
  if (u32 rc = img.parse()) return rc;
  u32 base = 0;
  // The directory may hold less than its declared size when the section's file data is cut.
  u32 size = static_cast<u32>(std::min<u64>(img.rsrcSize(), img.available(img.rsrcRva(), &base)));
  if (size < kDirHeaderSize) return kErrResourceDataNotFound;
  Tree tree(image, base, size);

  u32 next = 0;
  if (u32 rc = tree.lookup(0, type, kErrResourceTypeNotFound, &next)) return rc;
  if (!(next & kHighBit)) return kErrResourceDataNotFound;
  if (u32 rc = tree.lookup(next & ~kHighBit, name, kErrResourceNameNotFound, &next)) return rc;
  if (!(next & kHighBit)) return kErrResourceDataNotFound;
  if (u32 rc = tree.first(next & ~kHighBit, &next)) return rc;
  if ((next & kHighBit) || !tree.has(next, kDataEntrySize)) return kErrResourceDataNotFound;
  u32 rva = rd32(image, tree.at(next));
  u32 len = rd32(image, tree.at(next) + 4);
  u32 off = 0;
  if (!img.map(rva, len, &off)) return kErrResourceDataNotFound;
  *data = image.subspan(off, len);
  return 0;
}

u32 PeDataFile::load(const std::string& path) {
  bytes_.clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return plat::win32FromErrno(errno);
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return plat::win32FromErrno(errno);
  long size = std::ftell(f.get());
  if (size < 0) return plat::win32FromErrno(errno);
  if (static_cast<u64>(size) > kMaxModuleSize) return plat::kErrNotEnoughMemory;
  std::rewind(f.get());
  bytes_.resize(static_cast<size_t>(size));
  if (size && std::fread(bytes_.data(), 1, bytes_.size(), f.get()) != bytes_.size()) {
    bytes_.clear();
    return plat::kErrReadFault;
  }
  return 0;
}

}  // namespace qn
