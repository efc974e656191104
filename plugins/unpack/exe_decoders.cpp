// The decompressors of the EXE pack. Each reads its packed data through ImageStream and BitReader
// and writes into bounded buffers; any fault (data ending early, a back-reference to bytes not yet
// written, an image or relocation table past its bound) stops the decoding with Failure, which
// decompress() turns into RC_UNPACK_FAILED.
#include <span>
#include <vector>

#include "plugins/unpack/exe_image.h"
#include "protocol/result_codes.h"

namespace unpack::exe {
namespace {

// Turns the packed bytes of a DOS program back into its load image and, for PKLite and LZEXE, its
// relocation entries and start registers. decompress() picks the routine by the row's method; the
// routine opens an ImageStream on the packed data and writes through a GrowBuffer into Unpacked.
// Except in Ice, flag words and plain bytes share one stream, so the order in which bits and bytes
// are taken is part of the format: moving one read past another shifts all that follows. Ice has
// no flag bits; it undoes a word-wise XOR, then expands runs.
struct Failure {};

[[noreturn]] void fail() { throw Failure{}; }

// Sequential reads over a stretch of the file, a 1024-byte block at a time.
class ImageStream {
 public:
  ImageStream(const ByteSource& file, u64 start, u64 length)
      : file_(file), start_(start), length_(length) {}

  u8 byte() {
    if (pos_ >= length_) fail();
    const u64 block = pos_ / kBlock;
    // held_ starts at a number no block reaches, so the first read loads one. The last block is
    // asked for only up to length_: with a length of 1500, position 1024 loads 476 bytes. A short
    // answer fails, or old bytes in buffer_ would be decoded.
    if (block != held_) {
      const u64 at = block * kBlock;
      const size_t want = static_cast<size_t>(std::min<u64>(kBlock, length_ - at));
      if (file_.readAt(start_ + at, reinterpret_cast<char*>(buffer_), want) != want) fail();
      held_ = block;
    }
    return buffer_[pos_++ % kBlock];
  }
  u16 word() {
    // The low byte gets a statement of its own because the operands of | have no fixed order.
    const u8 lo = byte();
    return static_cast<u16>(lo | byte() << 8);
  }

 private:
  static constexpr u64 kBlock = 1024;
  const ByteSource& file_;
  u64 start_, length_, pos_ = 0, held_ = ~0ull;
  u8 buffer_[kBlock];
};

// A stream from an offset within the load image to `length` bytes on; the offset must lie inside
// the image.
ImageStream imageStream(const ByteSource& file, const ExecutableImage& image, u64 offset,
                        u64 length) {
  if (offset >= image.imageSize) fail();
  return ImageStream(file, u64{image.headerSize} + offset, length);
}
ImageStream toImageEnd(const ByteSource& file, const ExecutableImage& image, u64 offset) {
  if (offset >= image.imageSize) fail();
  return ImageStream(file, u64{image.headerSize} + offset, image.imageSize - offset);
}

// An output that refuses to grow past its bound.
class GrowBuffer {
 public:
  GrowBuffer(std::string& out, size_t cap) : out_(out), cap_(cap) {}
  void byte(u8 b) {
    room(1);
    out_.push_back(static_cast<char>(b));
  }
  void word(u16 w) {
    byte(static_cast<u8>(w));
    byte(static_cast<u8>(w >> 8));
  }
  void run(u8 b, size_t n) {
    room(n);
    out_.append(n, static_cast<char>(b));
  }
  // n bytes from `distance` back, byte by byte so the copy may overlap what it writes. A distance
  // of 0 or one reaching before the start names bytes that do not exist.
  void copy(size_t distance, size_t n) {
    if (distance == 0 || distance > out_.size()) fail();
    room(n);
    // from stays fixed while the string grows, so the loop comes to read bytes it has just
    // written: with "ab" held, copy(2, 5) leaves "abababa".
    size_t from = out_.size() - distance;
    for (size_t i = 0; i < n; ++i) out_.push_back(out_[from + i]);
  }
  size_t size() const { return out_.size(); }

 private:
  void room(size_t n) {
    if (out_.size() + n > cap_) fail();
  }
  std::string& out_;
  size_t cap_;
};

// Flag bits in 16-bit words, lowest bit first, sharing the stream with bytes read directly; the
// next word is read as soon as the last bit of the current one is taken.
class BitReader {
 public:
  explicit BitReader(ImageStream& s) : s_(s), word_(s.word()) {}
  u32 bit() {
    const u32 b = word_ & 1;
    word_ >>= 1;
    // Refilling here and not at the next bit() fixes where direct bytes lie: after the new word.
    // It also keeps count_ between 1 and 16, which pklite() relies on for its literals.
    if (--count_ == 0) {
      word_ = s_.word();
      count_ = 16;
    }
    return b;
  }
  // n bits, the first taken most significant.
  u32 bits(int n) {
    u32 v = 0;
    while (n-- > 0) v = v << 1 | bit();
    return v;
  }
  u32 count() const { return count_; }
  ImageStream& stream() { return s_; }

 private:
  ImageStream& s_;
  u16 word_;
  u32 count_ = 16;
};

// ---- PKLite -------------------------------------------------------------------------------------

constexpr u32 kLongLength = 0;

// Reads a prefix code given as (bits, length, value) rows, the first bit taken most significant.
struct Code {
  u16 bits;
  u8 length;
  u8 value;
};

// No code may be the start of another, or readCode() would stop at the shorter one.
constexpr Code kSmallLength[] = {{0b00, 2, 3},   {0b010, 3, 2},  {0b011, 3, kLongLength},
                                 {0b100, 3, 4},  {0b101, 3, 5},  {0b1100, 4, 6},
                                 {0b1101, 4, 7}, {0b1110, 4, 8}, {0b1111, 4, 9}};

constexpr Code kLargeLength[] = {
    {0b10, 2, 2},         {0b11, 2, 3},         {0b000, 3, 4},        {0b0010, 4, 5},
    {0b0011, 4, 6},       {0b0100, 4, 7},       {0b01010, 5, 8},      {0b01011, 5, 9},
    {0b01100, 5, 10},     {0b011010, 6, 11},    {0b011011, 6, 12},    {0b011100, 6, kLongLength},
    {0b0111010, 7, 13},   {0b0111011, 7, 14},   {0b0111100, 7, 15},   {0b01111010, 8, 16},
    {0b01111011, 8, 17},  {0b01111100, 8, 18},  {0b011111010, 9, 19}, {0b011111011, 9, 20},
    {0b011111100, 9, 21}, {0b011111101, 9, 22}, {0b011111110, 9, 23}, {0b011111111, 9, 24}};

u32 readCode(BitReader& bits, std::span<const Code> table) {
  // Length and bits must both match, as the bits alone are ambiguous: in kLargeLength the value 3
  // is a length of 3 when read as 11, but 6 when read as 0011.
  u32 v = 0;
  for (u8 length = 1; length <= 9; ++length) {
    v = v << 1 | bits.bit();
    for (const Code& c : table)
      if (c.length == length && c.bits == v) return c.value;
  }
  fail();  // unreachable for complete codes
}

// The high byte of a PKLite distance after its leading 0 bit.
u32 pkliteOffsetCode(BitReader& bits) {
  // Nearer distances get shorter codes: three bits give 1 or 2, four give 3 to 6, five give 7 to
  // 13 and six give 14 to 31. For 101110 the first five bits make 23, above 22, so the sixth makes
  // 46 and the answer is 14.
  u32 v = bits.bits(3);
  if (v < 2) return v + 1;
  if (v < 4) return (v << 1 | bits.bit()) - 1;
  v = v << 2 | bits.bits(2);
  if (v <= 22) return v - 9;
  return (v << 1 | bits.bit()) - 32;
}

void pklite(ImageStream& stream, u16 method, u32 variant, Unpacked& out) {
  GrowBuffer image(out.image, kMaxImageBytes);
  BitReader bits(stream);
  for (;;) {
    if (bits.bit() == 0) {
      u8 b = stream.byte();
      // The key is the number of flag bits left after this literal's own: 15 if that was the first
      // of its word, and 16 if it was the last, since bit() has refilled by then.
      if (method != kPkliteTiny && variant == 1) b ^= static_cast<u8>(bits.count());
      image.byte(b);
      continue;
    }
    u32 length =
        method == kPkliteLarge ? readCode(bits, kLargeLength) : readCode(bits, kSmallLength);
    if (length == kLongLength) {
      const u8 b = stream.byte();
      if (b == 0xFF) break;
      if (method == kPkliteLarge) {
        if (b == 0xFE) continue;  // segment change
        length = b + 25u;
      } else {
        // The byte carries on where the table ends: the longest coded length is 9, so 0 means 10.
        // 0xFE is an ordinary value here and means 264.
        length = b + 10u;
      }
    }
    u32 high = 0;
    // A length of 2 has no flag for the high byte, and taking one would put the reader a bit out.
    // Such copies reach back at most 255 bytes, the others 31 * 256 + 255 = 8191.
    if (length != 2 && bits.bit() == 0) high = pkliteOffsetCode(bits);
    image.copy(high * 256 + stream.byte(), length);
  }
  if (method == kPkliteTiny) return;
  GrowBuffer relocs(out.relocations, kMaxRelocationBytes);
  // Variant 0 names the segment of each group and ends at a count of 0. Otherwise the segment
  // follows from the group's position (0, 0x0FFF, 0x1FFE and so on) and a count of 0 is just an
  // empty group.
  if (variant == 0) {
    while (u8 count = stream.byte()) {
      const u16 segment = stream.word();
      while (count-- > 0) {
        relocs.word(stream.word());
        relocs.word(segment);
      }
    }
  } else {
    for (u16 segment = 0;; segment = static_cast<u16>(segment + 0x0FFF)) {
      u16 count = stream.word();
      if (count == 0xFFFF) break;
      while (count-- > 0) {
        relocs.word(stream.word());
        relocs.word(segment);
      }
    }
  }
  // The registers follow the table's end mark directly, so the table must be read through first.
  // Their order is the reverse of the one in lzexe().
  out.ss = stream.word();
  out.sp = stream.word();
  out.cs = stream.word();
  out.ip = stream.word();
}

// ---- LZEXE --------------------------------------------------------------------------------------

void lzexe(const ByteSource& file, const ExecutableImage& image, const SignatureRow& row,
           Unpacked& out) {
  GrowBuffer buffer(out.image, kMaxImageBytes);
  ImageStream stream = toImageEnd(file, image, 0);
  BitReader bits(stream);
  for (;;) {
    if (bits.bit()) {
      buffer.byte(stream.byte());
      continue;
    }
    u32 length, distance;
    if (bits.bit()) {
      const u16 w = stream.word();
      // The low byte and the top five bits form a negative 16-bit offset, and bits 8 to 10 the
      // length code. 0xF9FE gives offset 0xFFFE, a distance of 2, and code 1, a length of 3.
      distance = 0x10000 - (0xE000 | ((w >> 3) & 0x1F00) | (w & 0xFF));
      length = (w >> 8) & 7;
      if (length) {
        length += 2;
      } else {
        const u8 b = stream.byte();
        if (b == 0) break;
        if (b == 1) continue;  // segment mark
        length = b + 1u;
      }
    } else {
      // Both length bits come before the distance byte, as taking the second may pull in a new
      // flag word first.
      const u32 a = bits.bit();
      length = 2 * a + bits.bit() + 2;
      distance = 256 - stream.byte();
    }
    buffer.copy(distance, length);
  }
  // An entry below entryMin wraps to a huge value, which toImageEnd() refuses when the registers
  // are opened, if not before.
  const u64 segment = u64{image.entry} - row.entryMin;
  GrowBuffer relocs(out.relocations, kMaxRelocationBytes);
  ImageStream table = toImageEnd(file, image, segment + row.dataStart);
  if (row.variant == 1) {
    for (u32 group = 0; group < 16; ++group) {
      for (u16 count = table.word(); count > 0; --count) {
        relocs.word(table.word());
        relocs.word(static_cast<u16>(group * 0x1000));
      }
    }
  } else {
    u32 linear = 0;
    for (;;) {
      u32 span = table.byte();
      if (span == 0) {
        span = table.word();
        if (span == 1) break;
        if (span == 0) {  // a paragraph step with no entry of its own
          linear += 0xFFF0;
          continue;
        }
      }
      // Spans add up to a linear address, which is then split: 0x12345 becomes offset 5 in segment
      // 0x1234.
      linear += span;
      relocs.word(static_cast<u16>(linear & 0x0F));
      relocs.word(static_cast<u16>(linear >> 4));
    }
  }
  ImageStream registers = toImageEnd(file, image, segment);
  out.ip = registers.word();
  out.cs = registers.word();
  out.sp = registers.word();
  out.ss = registers.word();
}

// ---- Diet ---------------------------------------------------------------------------------------

void diet(const ByteSource& file, const ExecutableImage& image, const SignatureRow& row,
          Unpacked& out) {
  static constexpr u32 kSizeAt[7] = {0, 15, 38, 0, 58, 78, 79};
  const u32 variant = row.variant;
  u64 size;
  if (variant == 1) {
    ImageStream s = imageStream(file, image, kSizeAt[1], 2);
    const u32 w = s.word();
    // The subtraction is unsigned, so a w below 19 would wrap to a huge size; 100 gives 163 bytes.
    if (2 * w < 37) fail();
    size = 2 * w - 37;
  } else if (variant == 3) {
    ImageStream s = imageStream(file, image, 0, 3);
    const u32 w = s.word();
    size = u64{s.byte()} << 16 | w;
  } else {
    ImageStream s = imageStream(file, image, kSizeAt[variant], 3);
    // Only the low four bits of the first byte belong to the size: 0x31, 0x00, 0x20 give 0x12000.
    const u32 b = s.byte();
    size = u64{b & 0x0F} << 16 | s.word();
  }
  GrowBuffer buffer(out.image, kMaxImageBytes);
  ImageStream stream = imageStream(file, image, row.dataStart, size);
  BitReader bits(stream);
  for (;;) {
    if (bits.bit()) {
      buffer.byte(stream.byte());
      continue;
    }
    const u32 x = bits.bit();
    const u32 low = stream.byte();
    u32 high, length;
    if (x == 0) {
      length = 2;
      if (bits.bit()) {
        high = ((0xF8 | bits.bits(3)) - 1) & 0xFF;
      } else if (low == 0xFF) {
        // Low byte 0xFF would mean two bytes from distance 1; it serves as a mark instead.
        // Variants 1 and 2 end at once, later ones take one more bit and end if it is 0.
        if (variant <= 2 || bits.bit() == 0) break;
        continue;  // segment mark
      } else {
        high = 0xFF;
      }
    } else {
      high = 0xFE | bits.bit();
      if (bits.bit() == 0) {
        // Each round adds a bit to high and doubles step, so the ranges adjoin: no round gives
        // 0xFC or 0xFD, one 0xF8 to 0xFB, two 0xF0 to 0xF7, three 0xE0 to 0xEF. No closing bit
        // follows the third.
        u32 step = 2;
        for (int i = 0; i < 3 && bits.bit() == 0; ++i) {
          high = (high << 1 | bits.bit()) & 0xFF;
          step *= 2;
        }
        high = (high - step) & 0xFF;
      }
      // Up to three zeros before a 1 give 3 to 6. After four zeros, further bits choose 7 or 8, 9
      // to 16, or a byte for 17 to 272, so no length has two codes.
      int zeros = 0;
      while (zeros < 4 && bits.bit() == 0) ++zeros;
      if (zeros < 4) {
        length = 3 + zeros;
      } else if (bits.bit()) {
        length = 7 + bits.bit();
      } else if (bits.bit()) {
        length = stream.byte() + 17u;
      } else {
        length = bits.bits(3) + 9;
      }
    }
    buffer.copy(0x10000 - (high * 256 + low), length);
  }
  out.exe = variant >= 3;
}

// ---- Ice ----------------------------------------------------------------------------------------

void ice(const ByteSource& file, const ExecutableImage& image, Unpacked& out) {
  ImageStream head = imageStream(file, image, 2, 8);
  u16 key = head.word();
  head.word();
  const u16 n = head.word();
  u32 count = head.word();
  const u16 room = static_cast<u16>(image.imageSize - 38);
  if (2 * count > room) count = room / 2u;
  std::vector<u8> decoded;
  decoded.reserve(2 * count);
  ImageStream words = toImageEnd(file, image, 38);
  for (u32 i = 0; i < count; ++i) {
    // key runs on from word to word, so the words must be decoded in order: key 0x1234 with words
    // 0x1111 and 0x0001 gives 0x0325, then 0x0324.
    key ^= words.word();
    decoded.push_back(static_cast<u8>(key));
    decoded.push_back(static_cast<u8>(key >> 8));
  }
  // An n below 52 wraps to 65484 or more, which the check below refuses, since decoded holds at
  // most 65534 bytes. An n of 60 means 8 encoded bytes.
  const u32 encoded = static_cast<u16>(n - 52);
  if (encoded == 0) return;
  if (83 + u64{encoded} > decoded.size()) fail();
  GrowBuffer buffer(out.image, kMaxImageBytes);
  const u8* p = decoded.data() + 83;
  for (u32 i = 0; i < encoded; ++i) {
    // A run is 0xD5, the value, then the count less one: D5 41 04 gives five 0x41. In the last
    // three positions 0xD5 stands for itself.
    if (p[i] == 0xD5 && encoded - i - 1 >= 3) {
      buffer.run(p[i + 1], p[i + 2] + 1u);
      i += 2;
    } else {
      buffer.byte(p[i]);
    }
  }
}

}  // namespace

u32 decompress(const ByteSource& file, const ExecutableImage& image, const SignatureRow& row,
               Unpacked& out) {
  // Clears what an earlier call left. A failure can leave part of an image here, so callers must
  // go by the answer.
  out = Unpacked{};
  try {
    switch (row.method) {
      case kPkliteTiny:
      case kPkliteSmall:
      case kPkliteLarge: {
        ImageStream stream = toImageEnd(file, image, row.dataStart);
        pklite(stream, row.method, row.variant, out);
        out.exe = row.method != kPkliteTiny;
        return 0;
      }
      case kLzexe:
        lzexe(file, image, row, out);
        out.exe = true;
        return 0;
      case kDiet:
        diet(file, image, row, out);
        return 0;
      case kIce:
        ice(file, image, out);
        return 0;
      default:
        return RC_UNPACK_FAILED;
    }
  } catch (const Failure&) {
    return RC_UNPACK_FAILED;
  } catch (const std::bad_alloc&) {
    return RC_UNPACK_FAILED;
  }
}

}  // namespace unpack::exe
