/*
 * Turns user interface templates into compact byte entries and back, and finds such entries in a
 * resource image. Encoders append fields to a Writer and hand over its bytes only if every part
 * fitted; decoders pull the same fields, in the same order, from a bounds-checked Reader into a
 * fresh value. The typed lookups join an image search to the matching decoder, so they can tell a
 * missing entry from a damaged one. A change to a field's order or width has to be made in encoder
 * and decoder together, along with the decoder's minimum item size. The BMP header reader stands
 * apart and only measures a picture.
 */
#include "platform/res/ui_resource.h"

#include <utility>

#include "platform/win/byte_order.h"

// Entry layouts (little-endian; a text is a u16 length and its bytes, a list a u16 count and its
// items; an entry's bytes end exactly where its last item does):
//   dialog:      u16 cx, u16 cy, u8 kind, u8 flags (1 resizable, 2 app window), u32 menu,
//                text caption, text font face, u16 font points, list of controls:
//                  u32 id, u8 kind, text, i16 x, y, cx, cy, u32 style, u32 image
//   menu:        list of items: u8 kind, u32 id, text, u32 flags, and for a pop-up its list
//   accelerators: list of u16 key, u8 modifiers, u32 command
//   toolbar:     u16 button width, u16 button height, list of u32 commands
//   image group: list of u32 image ids
//   dialog init: list of u32 control, u32 message, text data

namespace plat {

namespace {

// The largest value a u16 length or count can carry; anything longer would be cut by the cast.
constexpr size_t kMaxCount = 0xFFFF;
// Bounds the recursion in both menu directions, so nesting in the data cannot run the stack down.
constexpr int kMaxMenuDepth = 16;
constexpr u8 kDialogResizable = 1;
constexpr u8 kDialogAppWindow = 2;

// Gathers an entry's bytes. text and count refuse what a u16 cannot express, and a refusal can
// leave earlier fields in the buffer, so the caller must drop the whole Writer, as encodeEntry
// does.
class Writer {
 public:
  void u8v(u8 v) { s_.push_back(static_cast<char>(v)); }
  void u16v(u16 v) {
    u8 b[2];
    storeLe16(b, v);
    s_.append(reinterpret_cast<const char*>(b), 2);
  }
  void u32v(u32 v) {
    u8 b[4];
    storeLe32(b, v);
    s_.append(reinterpret_cast<const char*>(b), 4);
  }
  bool text(const std::string& t) {
    if (t.size() > kMaxCount) return false;
    u16v(static_cast<u16>(t.size()));
    s_.append(t);
    return true;
  }
  bool count(size_t n) {
    if (n > kMaxCount) return false;
    u16v(static_cast<u16>(n));
    return true;
  }
  // Not const, so that encodeEntry can move the finished bytes out without copying them.
  std::string& bytes() { return s_; }

 private:
  std::string s_;
};

// Reads inside one entry; every read checks what is left first.
class Reader {
 public:
  explicit Reader(std::span<const u8> d) : d_(d) {}
  bool u8v(u8& v) {
    if (left() < 1) return false;
    v = d_[pos_++];
    return true;
  }
  bool u16v(u16& v) {
    if (left() < 2) return false;
    v = loadLe16(d_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool i16v(std::int16_t& v) {
    u16 u;
    if (!u16v(u)) return false;
    // Brings back the sign that the encoder's cast to u16 put into plain bits: 0xFFFF becomes -1.
    v = static_cast<std::int16_t>(u);
    return true;
  }
  bool u32v(u32& v) {
    if (left() < 4) return false;
    v = loadLe32(d_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool text(std::string& out) {
    u16 n;
    // When the bytes are too few, the length has already been consumed. Decoders give up on the
    // first failed read, so the position no longer matters then.
    if (!u16v(n) || left() < n) return false;
    out.assign(reinterpret_cast<const char*>(d_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  // A count whose items need at least `minItem` bytes each: a count the rest cannot hold is
  // refused before anything is reserved for it.
  bool count(u16& n, size_t minItem) {
    return u16v(n) && static_cast<size_t>(n) * minItem <= left();
  }
  bool atEnd() const { return pos_ == d_.size(); }

 private:
  // pos_ never passes d_.size(), since each read tests left() before it advances; that keeps this
  // unsigned subtraction from wrapping.
  size_t left() const { return d_.size() - pos_; }
  std::span<const u8> d_;
  size_t pos_ = 0;
};

bool encodeMenuItems(const std::vector<MenuItem>& items, int depth, Writer& w) {
  // The depth is tested before the count is written. A pop-up's own list counts as a level even
  // when it is empty, so 15 nested pop-ups fit and the 16th is refused.
  if (depth > kMaxMenuDepth || !w.count(items.size())) return false;
  for (const MenuItem& i : items) {
    w.u8v(static_cast<u8>(i.kind));
    w.u32v(i.id);
    if (!w.text(i.text)) return false;
    w.u32v(i.flags);
    // Only a pop-up is followed by a list, and the decoder decides by the same kind byte, so a
    // list written after another kind would be read as the next item.
    if (i.kind == MenuItem::Kind::kPopup && !encodeMenuItems(i.items, depth + 1, w)) return false;
  }
  return true;
}

bool decodeMenuItems(Reader& r, int depth, std::vector<MenuItem>& out) {
  u16 n;
  // 11 is the smallest item: kind 1, id 4, empty text 2, flags 4. With 22 bytes left a count of 2
  // passes and a count of 3 is refused before the reserve.
  if (depth > kMaxMenuDepth || !r.count(n, 11)) return false;
  out.reserve(n);
  for (u16 k = 0; k < n; ++k) {
    MenuItem i;
    u8 kind;
    // The raw byte is compared with the last kind before it is cast, so i.kind never gets a value
    // beyond the enumeration.
    if (!r.u8v(kind) || kind > static_cast<u8>(MenuItem::Kind::kPopup) || !r.u32v(i.id) ||
        !r.text(i.text) || !r.u32v(i.flags))
      return false;
    // Unknown flag bits are refused and not masked away, so what is decoded carries no bits the
    // code does not know.
    if ((i.flags & ~(kMenuChecked | kMenuGrayed)) != 0) return false;
    i.kind = static_cast<MenuItem::Kind>(kind);
    if (i.kind == MenuItem::Kind::kPopup && !decodeMenuItems(r, depth + 1, i.items)) return false;
    out.push_back(std::move(i));
  }
  return true;
}

bool encodeIds(const std::vector<u32>& ids, Writer& w) {
  if (!w.count(ids.size())) return false;
  for (u32 v : ids) w.u32v(v);
  return true;
}

bool decodeIds(Reader& r, std::vector<u32>& out) {
  u16 n;
  // The count check has already proved that 4 bytes are there for each id, which also limits the
  // resize to what the entry can fill.
  if (!r.count(n, 4)) return false;
  out.resize(n);
  for (u32& v : out) {
    if (!r.u32v(v)) return false;
  }
  return true;
}

// Writes an entry; `out` changes only when the whole entry fits the format.
template <typename Body>
bool encodeEntry(std::string& out, Body body) {
  Writer w;
  if (!body(w)) return false;
  out = std::move(w.bytes());
  return true;
}

// Reads an entry that must end exactly where its last item does; `out` changes only on success.
template <typename T, typename Body>
u32 decodeEntry(u32 id, std::span<const u8> data, T& out, Body body) {
  Reader r(data);
  // Decoding goes into a local value, so a failure halfway leaves the caller's object as it was.
  // The id is set from the argument because the bytes do not hold it.
  T value;
  value.id = id;
  // A body that succeeds with bytes left over is damage too; it would mean that the data and the
  // layout disagree.
  if (!body(r, value) || !r.atEnd()) return kErrResDamaged;
  out = std::move(value);
  return 0;
}

// Runs a decoder on an entry of the image.
template <typename T, typename Decode>
u32 findDecoded(const ResImage& image, u16 type, u32 id, T& out, Decode decode) {
  ResEntry e;
  // A missing entry returns here, before the decoder runs, so kErrResDamaged can only concern an
  // entry that exists.
  if (!image.find(type, id, e)) return kErrResNotFound;
  return decode(id, e.data, out);
}

}  // namespace

bool encodeDialog(const DialogTemplate& d, std::string& out) {
  return encodeEntry(out, [&](Writer& w) {
    w.u16v(d.cx);
    w.u16v(d.cy);
    w.u8v(static_cast<u8>(d.kind));
    // The two switches share one byte: a resizable application window is 1 | 2 = 3.
    w.u8v(static_cast<u8>((d.resizable ? kDialogResizable : 0) |
                          (d.appWindow ? kDialogAppWindow : 0)));
    w.u32v(d.menu);
    if (!w.text(d.caption) || !w.text(d.fontFace)) return false;
    w.u16v(d.fontPoints);
    if (!w.count(d.controls.size())) return false;
    for (const ControlTemplate& c : d.controls) {
      w.u32v(c.id);
      w.u8v(static_cast<u8>(c.kind));
      if (!w.text(c.text)) return false;
      // The casts keep the bit pattern, so an x of -1 is stored as 0xFFFF and i16v reads it back
      // as -1.
      for (std::int16_t v : {c.x, c.y, c.cx, c.cy}) w.u16v(static_cast<u16>(v));
      w.u32v(c.style);
      w.u32v(c.image);
    }
    return true;
  });
}

u32 decodeDialog(u32 id, std::span<const u8> data, DialogTemplate& out) {
  return decodeEntry(id, data, out, [](Reader& r, DialogTemplate& d) {
    u8 kind, flags;
    u16 n;
    // The order must match encodeDialog. The chain stops at the first failed read, so kind, flags
    // and n are used only once they have been filled. 23 is a control with an empty text: id 4,
    // kind 1, length 2, four coordinates 8, style 4, image 4.
    if (!r.u16v(d.cx) || !r.u16v(d.cy) || !r.u8v(kind) || !r.u8v(flags) || !r.u32v(d.menu) ||
        !r.text(d.caption) || !r.text(d.fontFace) || !r.u16v(d.fontPoints) || !r.count(n, 23))
      return false;
    // Values the enumeration or the flag byte does not define are refused before the cast, not
    // mapped to a default.
    if (kind > static_cast<u8>(DialogKind::kOverlapped) ||
        (flags & ~(kDialogResizable | kDialogAppWindow)) != 0)
      return false;
    d.kind = static_cast<DialogKind>(kind);
    d.resizable = (flags & kDialogResizable) != 0;
    d.appWindow = (flags & kDialogAppWindow) != 0;
    d.controls.resize(n);
    for (ControlTemplate& c : d.controls) {
      u8 ck;
      // x and y may be negative, but a width or height below zero is damage. The kind is checked
      // while it is still a byte, ahead of the cast.
      if (!r.u32v(c.id) || !r.u8v(ck) || ck > static_cast<u8>(ControlKind::kBrowser) ||
          !r.text(c.text) || !r.i16v(c.x) || !r.i16v(c.y) || !r.i16v(c.cx) || !r.i16v(c.cy) ||
          !r.u32v(c.style) || !r.u32v(c.image) || c.cx < 0 || c.cy < 0)
        return false;
      c.kind = static_cast<ControlKind>(ck);
    }
    return true;
  });
}

bool encodeMenu(const MenuTemplate& m, std::string& out) {
  return encodeEntry(out, [&](Writer& w) { return encodeMenuItems(m.items, 1, w); });
}

u32 decodeMenu(u32 id, std::span<const u8> data, MenuTemplate& out) {
  // The top list is depth 1 here as in encodeMenu; the two must start alike, or one side would
  // refuse menus that the other accepts.
  return decodeEntry(id, data, out,
                     [](Reader& r, MenuTemplate& m) { return decodeMenuItems(r, 1, m.items); });
}

bool encodeAccelerators(const AcceleratorTable& a, std::string& out) {
  return encodeEntry(out, [&](Writer& w) {
    if (!w.count(a.keys.size())) return false;
    for (const Accelerator& k : a.keys) {
      w.u16v(k.key);
      w.u8v(k.modifiers);
      w.u32v(k.command);
    }
    return true;
  });
}

u32 decodeAccelerators(u32 id, std::span<const u8> data, AcceleratorTable& out) {
  return decodeEntry(id, data, out, [](Reader& r, AcceleratorTable& a) {
    u16 n;
    // Accelerators have a fixed size, 2 + 1 + 4 = 7 bytes, so the count check covers the whole
    // table and only unknown modifier bits can still fail below.
    if (!r.count(n, 7)) return false;
    a.keys.resize(n);
    for (Accelerator& k : a.keys) {
      if (!r.u16v(k.key) || !r.u8v(k.modifiers) || !r.u32v(k.command) ||
          (k.modifiers & ~(kAccelShift | kAccelControl | kAccelAlt)) != 0)
        return false;
    }
    return true;
  });
}

bool encodeToolbar(const ToolbarTemplate& t, std::string& out) {
  return encodeEntry(out, [&](Writer& w) {
    w.u16v(t.buttonWidth);
    w.u16v(t.buttonHeight);
    return encodeIds(t.commands, w);
  });
}

u32 decodeToolbar(u32 id, std::span<const u8> data, ToolbarTemplate& out) {
  return decodeEntry(id, data, out, [](Reader& r, ToolbarTemplate& t) {
    return r.u16v(t.buttonWidth) && r.u16v(t.buttonHeight) && decodeIds(r, t.commands);
  });
}

bool encodeImageGroup(const ImageGroup& g, std::string& out) {
  return encodeEntry(out, [&](Writer& w) { return encodeIds(g.images, w); });
}

u32 decodeImageGroup(u32 id, std::span<const u8> data, ImageGroup& out) {
  return decodeEntry(id, data, out,
                     [](Reader& r, ImageGroup& g) { return decodeIds(r, g.images); });
}

bool encodeDialogInit(const DialogInit& d, std::string& out) {
  return encodeEntry(out, [&](Writer& w) {
    if (!w.count(d.items.size())) return false;
    for (const DialogInitItem& i : d.items) {
      w.u32v(i.control);
      w.u32v(i.message);
      // The data goes out as a length and raw bytes, so it may contain zeros but not more than
      // 65535 bytes.
      if (!w.text(i.data)) return false;
    }
    return true;
  });
}

u32 decodeDialogInit(u32 id, std::span<const u8> data, DialogInit& out) {
  return decodeEntry(id, data, out, [](Reader& r, DialogInit& d) {
    u16 n;
    // The smallest item is 10 bytes: control 4, message 4 and the length 2 of empty data.
    if (!r.count(n, 10)) return false;
    d.items.resize(n);
    for (DialogInitItem& i : d.items) {
      if (!r.u32v(i.control) || !r.u32v(i.message) || !r.text(i.data)) return false;
    }
    return true;
  });
}

// Accepts a picture only if its headers, palette and pixel rows lie inside the file. Nothing is
// written to out until the last check has passed.
bool readBitmapInfo(std::span<const u8> file, BitmapInfo& out) {
  constexpr size_t kFileHeader = 14, kInfoHeader = 40;
  // This has to come first: the reads below reach up to 36 bytes into the info header, and the
  // later subtraction of the file header from the size relies on it as well.
  if (file.size() < kFileHeader + kInfoHeader || file[0] != 'B' || file[1] != 'M') return false;
  const u8* info = file.data() + kFileHeader;
  // Kept in 64 bits, so that the sums and products below cannot wrap and make an oversized picture
  // look small.
  const u64 offBits = loadLe32(file.data() + 10);
  const u64 infoSize = loadLe32(info);
  const auto width = static_cast<std::int32_t>(loadLe32(info + 4));
  const auto height = static_cast<std::int32_t>(loadLe32(info + 8));
  const u16 planes = loadLe16(info + 12);
  const u16 bits = loadLe16(info + 14);
  const u32 compression = loadLe32(info + 16);
  const u64 used = loadLe32(info + 32);
  if (infoSize < kInfoHeader || infoSize > file.size() - kFileHeader || planes != 1) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // Uncompressed only; 16 and 32 bits may carry their channel masks.
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return false;
  // A negative height means rows stored from the top down and is valid. INT32_MIN is refused
  // because its magnitude does not fit a signed 32-bit height.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  // At 8 bits or fewer, a used count of 0 stands for the full palette, 16 entries at 4 bits. At
  // higher depths a palette is optional, so the count is taken as it is.
  const u64 palette = bits <= 8 ? (used != 0 ? used : (u64{1} << bits)) : used;
  if (bits <= 8 && palette > (u64{1} << bits)) return false;
  const u64 rows = static_cast<u64>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  // Rows are padded to whole 32-bit words: 31 pixels at 24 bits are 744 bits, rounded up to 24
  // words or 96 bytes.
  const u64 stride = (static_cast<u64>(width) * bits + 31) / 32 * 4;
  // The order matters: offBits is compared with the file size before it is subtracted from it, so
  // the room left for pixels cannot wrap.
  if (offBits < kFileHeader + infoSize + palette * 4 || offBits > file.size() ||
      stride * rows > file.size() - offBits)
    return false;
  out.width = static_cast<u32>(width);
  out.height = static_cast<u32>(rows);
  out.bitsPerPixel = bits;
  // Reports what the depth can express, not the palette's length: 16 at 4 bits even if the file
  // lists 3 entries, and 0 above 8 bits.
  out.colours = bits <= 8 ? (1u << bits) : 0;
  return true;
}

u32 findDialog(const ResImage& image, u32 id, DialogTemplate& out) {
  return findDecoded(image, kResTypeDialog, id, out, decodeDialog);
}

u32 findMenu(const ResImage& image, u32 id, MenuTemplate& out) {
  return findDecoded(image, kResTypeMenu, id, out, decodeMenu);
}

u32 findAccelerators(const ResImage& image, u32 id, AcceleratorTable& out) {
  return findDecoded(image, kResTypeAccelerator, id, out, decodeAccelerators);
}

u32 findToolbar(const ResImage& image, u32 id, ToolbarTemplate& out) {
  return findDecoded(image, kResTypeToolbar, id, out, decodeToolbar);
}

// The caller gives the type here, unlike in the lookups for dialogs and menus; the list of ids is
// decoded the same way whichever type is asked for.
u32 findImageGroup(const ResImage& image, u16 type, u32 id, ImageGroup& out) {
  return findDecoded(image, type, id, out, decodeImageGroup);
}

u32 findDialogInit(const ResImage& image, u32 id, DialogInit& out) {
  return findDecoded(image, kResTypeDialogInit, id, out, decodeDialogInit);
}

// Gives the entry's bytes as a view without checking their content, so out must not outlive the
// storage behind the entry. out is left alone when nothing is found.
bool findBytes(const ResImage& image, u16 type, u32 id, std::span<const u8>& out) {
  ResEntry e;
  if (!image.find(type, id, e)) return false;
  out = e.data;
  return true;
}

}  // namespace plat
