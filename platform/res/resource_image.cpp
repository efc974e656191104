/*
 * Builds and reads two little-endian formats: the resource image, and the version block stored as
 * one of its entries. The writer gathers entries, sorts them by type and id, and lays out header,
 * directory and data in one buffer. The reader checks that layout once in open; later lookups rely
 * on those checks and on the sorted directory, so open has to succeed before a lookup finds
 * anything. Entries and texts handed out are views into the caller's bytes, which must outlive
 * them.
 */
#include "platform/res/resource_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"

namespace plat {

namespace {

void putLe16(std::string& s, u16 v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// A u16 length and the bytes; false when the text does not fit a u16 length.
bool putText(std::string& s, std::string_view t) {
  if (t.size() > 0xFFFF) return false;
  putLe16(s, static_cast<u16>(t.size()));
  s.append(t);
  return true;
}

// Reads forward through a byte span. pos_ never passes d_.size(), so the subtractions in the
// length tests cannot wrap. After a failed read the caller must give up, as text may already have
// consumed the length.
class Cursor {
 public:
  explicit Cursor(std::span<const u8> d) : d_(d) {}
  bool u16le(u16& v) {
    if (d_.size() - pos_ < 2) return false;
    v = loadLe16(d_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool text(std::string& out) {
    u16 n;
    if (!u16le(n) || d_.size() - pos_ < n) return false;
    out.assign(reinterpret_cast<const char*>(d_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool atEnd() const { return pos_ == d_.size(); }

 private:
  std::span<const u8> d_;
  size_t pos_ = 0;
};

}  // namespace

// The first match wins when a name repeats. The pointer is into values and lasts only until that
// vector changes.
const std::string* ResVersion::find(std::string_view name) const {
  for (const auto& [k, v] : values) {
    if (asciiIEquals(k, name)) return &v;
  }
  return nullptr;
}

// Builds in a local string, so out keeps its old content when a text or the value count does not
// fit a u16.
bool encodeResVersion(const ResVersion& v, std::string& out) {
  std::string s;
  for (u16 x : v.file) putLe16(s, x);
  for (u16 x : v.product) putLe16(s, x);
  if (!putText(s, v.blockName) || v.values.size() > 0xFFFF) return false;
  putLe16(s, static_cast<u16>(v.values.size()));
  for (const auto& [k, val] : v.values) {
    if (!putText(s, k) || !putText(s, val)) return false;
  }
  out = std::move(s);
  return true;
}

bool decodeResVersion(std::span<const u8> data, ResVersion& out) {
  Cursor c(data);
  ResVersion v;
  for (u16& x : v.file) {
    if (!c.u16le(x)) return false;
  }
  for (u16& x : v.product) {
    if (!c.u16le(x)) return false;
  }
  u16 count;
  if (!c.text(v.blockName) || !c.u16le(count)) return false;
  for (u16 i = 0; i < count; ++i) {
    std::string k, val;
    if (!c.text(k) || !c.text(val)) return false;
    v.values.emplace_back(std::move(k), std::move(val));
  }
  // Leftover bytes are refused, so an accepted block is exactly what the encoder would write for
  // it.
  if (!c.atEnd()) return false;
  out = std::move(v);
  return true;
}

u32 ResImage::open(std::span<const u8> bytes) {
  bytes_ = {};
  count_ = 0;
  if (bytes.size() < kResHeaderSize || std::memcmp(bytes.data(), kResMagic, 8) != 0)
    return kErrResBadFormat;
  if (loadLe32(bytes.data() + 8) != kResImageVersion) return kErrResBadFormat;
  const u64 imageSize = loadLe32(bytes.data() + 12);
  const u64 count = loadLe32(bytes.data() + 16);
  const u64 dirOffset = loadLe32(bytes.data() + 20);
  if (imageSize != bytes.size()) return kErrResDamaged;
  // Dividing the room left gives the largest count that fits: 100 bytes with the directory at 32
  // leave 68, so 4 records pass and 5 do not. The offset is tested first because the subtraction
  // must not wrap.
  if (dirOffset < kResHeaderSize || dirOffset > imageSize ||
      count > (imageSize - dirOffset) / kResEntrySize)
    return kErrResDamaged;
  const u64 dataStart = dirOffset + count * kResEntrySize;
  const u8* prev = nullptr;
  for (u64 i = 0; i < count; ++i) {
    const u8* e = bytes.data() + dirOffset + i * kResEntrySize;
    const u64 off = loadLe32(e + 8);
    const u64 len = loadLe32(e + 12);
    // Only the bounds are checked here: entries may share bytes or leave gaps, and an empty one
    // may start right at the end of the image.
    if (off < dataStart || off > imageSize || len > imageSize - off) return kErrResDamaged;
    if (prev) {
      const u16 pt = loadLe16(prev), t = loadLe16(e);
      const u32 pid = loadLe32(prev + 4), id = loadLe32(e + 4);
      if (pt > t || (pt == t && pid >= id)) return kErrResDamaged;  // search needs the order
    }
    prev = e;
  }
  // Set only after the whole directory has passed; until then count_ is 0 and lookups miss.
  bytes_ = bytes;
  count_ = static_cast<size_t>(count);
  return 0;
}

ResEntry ResImage::entry(size_t index) const {
  ResEntry r;
  if (index >= count_) return r;
  // The offsets are used without another test because open has already held them against the image
  // size.
  const u8* e = bytes_.data() + loadLe32(bytes_.data() + 20) + index * kResEntrySize;
  r.type = loadLe16(e);
  r.language = loadLe16(e + 2);
  r.id = loadLe32(e + 4);
  r.data = bytes_.subspan(loadLe32(e + 8), loadLe32(e + 12));
  return r;
}

// A match, if there is one, lies in [lo, hi). Each step drops mid as well as one side, so the loop
// ends.
bool ResImage::find(u16 type, u32 id, ResEntry& out) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    ResEntry e = entry(mid);
    if (e.type == type && e.id == id) {
      out = e;
      return true;
    }
    if (e.type < type || (e.type == type && e.id < id)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}

bool ResImage::string(u32 id, std::string_view& out) const {
  ResEntry e;
  if (!find(kResTypeString, id, e)) return false;
  out = e.text();
  return true;
}

bool ResImage::message(u32 id, std::string_view& out) const {
  ResEntry e;
  if (!find(kResTypeMessage, id, e)) return false;
  out = e.text();
  return true;
}

bool ResImage::version(ResVersion& out) const {
  ResEntry e;
  return find(kResTypeVersion, 1, e) && decodeResVersion(e.data, out);
}

void ResImageWriter::add(u16 type, u16 language, u32 id, std::string data) {
  items_.push_back({type, language, id, std::move(data)});
}

u32 ResImageWriter::finish(std::vector<u8>& out, u16* dupType, u32* dupId) const {
  std::vector<const Item*> order;
  order.reserve(items_.size());
  for (const Item& i : items_) order.push_back(&i);
  // Sorting gives the reader the order it insists on and puts equal keys next to each other, so
  // comparing neighbours finds every duplicate.
  std::stable_sort(order.begin(), order.end(), [](const Item* a, const Item* b) {
    return a->type != b->type ? a->type < b->type : a->id < b->id;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->type == order[i - 1]->type && order[i]->id == order[i - 1]->id) {
      if (dupType) *dupType = order[i]->type;
      if (dupId) *dupId = order[i]->id;
      return kErrResDuplicate;
    }
  }
  // Two entries of 5 and 3 bytes give 32 + 2 * 16 + 8 = 72; their data starts at 64 and 69. The
  // u64 sum is tested before the casts to u32 below.
  u64 total = kResHeaderSize + order.size() * kResEntrySize;
  for (const Item* i : order) total += i->data.size();
  if (total > std::numeric_limits<u32>::max()) return kErrResTooLarge;

  // The vector starts zeroed, which fills the two unused header words at offsets 24 and 28.
  std::vector<u8> img(static_cast<size_t>(total));
  std::memcpy(img.data(), kResMagic, 8);
  storeLe32(img.data() + 8, kResImageVersion);
  storeLe32(img.data() + 12, static_cast<u32>(total));
  storeLe32(img.data() + 16, static_cast<u32>(order.size()));
  storeLe32(img.data() + 20, static_cast<u32>(kResHeaderSize));
  size_t data = kResHeaderSize + order.size() * kResEntrySize;
  for (size_t n = 0; n < order.size(); ++n) {
    const Item& i = *order[n];
    u8* e = img.data() + kResHeaderSize + n * kResEntrySize;
    storeLe16(e, i.type);
    storeLe16(e + 2, i.language);
    storeLe32(e + 4, i.id);
    storeLe32(e + 8, static_cast<u32>(data));
    storeLe32(e + 12, static_cast<u32>(i.data.size()));
    if (!i.data.empty()) std::memcpy(img.data() + data, i.data.data(), i.data.size());
    data += i.data.size();
  }
  out = std::move(img);
  return 0;
}

}  // namespace plat
