// Test-only packers for the four DOS executable formats: each turns a list of tokens (literals,
// matches, segment marks) into the packed stream with its end code and relocation table, and
// wraps it in a stub that carries the signature row the pack recognises. Their codes are written
// out here independently of the decoders, so a disagreement shows up as a wrong round trip.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "platform/win/types.h"
#include "plugins/unpack/exe_image.h"

namespace exetest {

struct Token {
  enum Kind { Literal, Match, Segment } kind = Literal;
  u8 byte = 0;
  u32 distance = 0, length = 0;
};
inline Token lit(u8 b) { return {Token::Literal, b, 0, 0}; }
inline Token match(u32 distance, u32 length) { return {Token::Match, 0, distance, length}; }
inline Token segment() { return {Token::Segment, 0, 0, 0}; }

struct Reloc {
  u16 offset, segment;
};

// Greedy tokens for `data` within a method's limits; a match is taken only when `fits` accepts it.
// Candidates come from the latest places of the same two bytes, so packing stays quick.
template <typename Fits>
std::vector<Token> tokenize(const std::string& data, u32 maxDistance, u32 minLength, u32 maxLength,
                            Fits fits) {
  std::vector<std::vector<size_t>> seen(65536);
  auto key = [&](size_t i) { return static_cast<u8>(data[i]) | static_cast<u8>(data[i + 1]) << 8; };
  auto remember = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i + 1 < data.size(); ++i) seen[key(i)].push_back(i);
  };
  std::vector<Token> out;
  for (size_t i = 0; i < data.size();) {
    u32 bestLen = 0, bestDist = 0;
    if (i + 1 < data.size()) {
      const auto& places = seen[key(i)];
      int tries = 0;
      for (auto it = places.rbegin(); it != places.rend() && tries < 64; ++it, ++tries) {
        const u32 d = static_cast<u32>(i - *it);
        if (d > maxDistance) break;
        u32 n = 0;
        while (n < maxLength && i + n < data.size() && data[i + n] == data[i + n - d]) ++n;
        if (n >= minLength && n > bestLen && fits(d, n)) {
          bestLen = n;
          bestDist = d;
        }
      }
    }
    const size_t step = bestLen ? bestLen : 1;
    if (bestLen)
      out.push_back(match(bestDist, bestLen));
    else
      out.push_back(lit(static_cast<u8>(data[i])));
    remember(i, i + step);
    i += step;
  }
  return out;
}

// Flag bits in little-endian words placed ahead of the bytes that follow them; a new word is
// reserved as soon as the current one is full, as the reader fetches it at once.
class BitWriter {
 public:
  BitWriter() { out_.append(2, '\0'); }
  void bit(u32 b) {
    if (b) word_ |= static_cast<u16>(1u << n_);
    if (++n_ == 16) {
      put();
      slot_ = out_.size();
      out_.append(2, '\0');
      word_ = 0;
      n_ = 0;
    }
  }
  // A code written as text, "011" = bits 0, 1, 1 in that order.
  void code(const char* bits) {
    for (const char* p = bits; *p; ++p) bit(*p == '1');
  }
  void bits(u32 v, int n) {
    while (n-- > 0) bit(v >> n & 1);
  }
  void byte(u32 b) { out_.push_back(static_cast<char>(b)); }
  void word(u32 w) {
    byte(w & 0xFF);
    byte(w >> 8 & 0xFF);
  }
  // Bits still unread in the reader's word after the last bit written (16 after a refill).
  u32 left() const { return 16 - n_; }
  std::string finish() {
    put();
    return out_;
  }

 private:
  void put() {
    out_[slot_] = static_cast<char>(word_ & 0xFF);
    out_[slot_ + 1] = static_cast<char>(word_ >> 8);
  }
  std::string out_;
  size_t slot_ = 0;
  u16 word_ = 0;
  int n_ = 0;
};

inline void putWord(std::string& s, size_t at, u32 v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
inline void putBytes(std::string& s, size_t at, const u8* bytes, size_t n) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (size_t i = 0; i < n; ++i) s[at + i] = static_cast<char>(bytes[i]);
}
// The row's signature, its wildcards as given in `fill` (default: 0x00).
inline void putSignature(std::string& s, size_t at, int row, u8 fill = 0) {
  const auto& r = unpack::exe::signatureRow(row);
  u8 bytes[20];
  for (int i = 0; i < r.length; ++i) bytes[i] = i && r.signature[i] == 0xDD ? fill : r.signature[i];
  putBytes(s, at, bytes, r.length);
}

// An MZ file around a load image, with a 32-byte header and the entry at `entry`.
inline std::string mzFile(const std::string& image, u32 entry) {
  std::string h(32, '\0');
  const size_t total = h.size() + image.size();
  putWord(h, 0, 0x5A4D);
  putWord(h, 2, total % 512);
  putWord(h, 4, total / 512 + (total % 512 ? 1 : 0));
  putWord(h, 8, 2);
  putWord(h, 20, entry & 0xF);
  putWord(h, 22, entry >> 4);
  return h + image;
}

// ---- PKLite -------------------------------------------------------------------------------------

inline const char* pkliteSmallLength(u32 n) {
  static const char* codes[] = {"010", "00", "100", "101", "1100", "1101", "1110", "1111"};
  return n >= 2 && n <= 9 ? codes[n - 2] : "011";
}
inline const char* pkliteLargeLength(u32 n) {
  static const char* codes[] = {"10",        "11",        "000",       "0010",      "0011",
                                "0100",      "01010",     "01011",     "01100",     "011010",
                                "011011",    "0111010",   "0111011",   "0111100",   "01111010",
                                "01111011",  "01111100",  "011111010", "011111011", "011111100",
                                "011111101", "011111110", "011111111"};
  if (n >= 2 && n <= 12) return codes[n - 2];
  if (n >= 13 && n <= 24) return codes[n - 2];
  return "011100";
}
// The bits after the leading 0 that give a distance's high byte 1..31.
inline void pkliteOffset(BitWriter& w, u32 h) {
  if (h <= 2)
    w.bits(h - 1, 3);
  else if (h <= 6)
    w.bits(h + 1, 4);
  else if (h <= 13)
    w.bits(h + 9, 5);
  else
    w.bits(h + 32, 6);
}

inline bool pkliteFits(int method, u32 d, u32 n) {
  const u32 maxLen = method == 3 ? 278 : 264;
  return n >= 2 && n <= maxLen && d <= 8191 && (n != 2 || d < 256);
}

// method 1 tiny, 2 small, 3 large; variant 1 = extra compression.
inline std::string pkliteStream(const std::vector<Token>& tokens, int method, int variant,
                                const std::vector<Reloc>& relocs = {}, u32 ss = 0, u32 sp = 0,
                                u32 cs = 0, u32 ip = 0) {
  BitWriter w;
  auto longLength = [&] { w.code(method == 3 ? "011100" : "011"); };
  for (const Token& t : tokens) {
    if (t.kind == Token::Literal) {
      w.bit(0);
      w.byte(method != 1 && variant == 1 ? t.byte ^ w.left() : t.byte);
    } else if (t.kind == Token::Segment) {
      w.bit(1);
      longLength();
      w.byte(0xFE);
    } else {
      w.bit(1);
      const u32 n = t.length;
      if (method == 3) {
        w.code(pkliteLargeLength(n));
        if (n >= 25) w.byte(n - 25);
      } else {
        w.code(pkliteSmallLength(n));
        if (n >= 10) w.byte(n - 10);
      }
      if (n != 2) {
        const u32 h = t.distance >> 8;
        if (h == 0) {
          w.bit(1);
        } else {
          w.bit(0);
          pkliteOffset(w, h);
        }
      }
      w.byte(t.distance & 0xFF);
    }
  }
  w.bit(1);
  longLength();
  w.byte(0xFF);
  if (method == 1) return w.finish();
  if (variant == 0) {
    for (size_t i = 0; i < relocs.size();) {
      size_t j = i;
      while (j < relocs.size() && j - i < 255 && relocs[j].segment == relocs[i].segment) ++j;
      w.byte(static_cast<u32>(j - i));
      w.word(relocs[i].segment);
      for (; i < j; ++i) w.word(relocs[i].offset);
    }
    w.byte(0);
  } else {
    // Segments step by 0x0FFF; each relocation goes into the group of its segment.
    u32 maxGroup = 0;
    for (const Reloc& r : relocs) maxGroup = std::max<u32>(maxGroup, r.segment / 0x0FFF);
    for (u32 g = 0; !relocs.empty() && g <= maxGroup; ++g) {
      std::vector<u16> offsets;
      for (const Reloc& r : relocs)
        if (r.segment == g * 0x0FFF) offsets.push_back(r.offset);
      w.word(static_cast<u32>(offsets.size()));
      for (u16 o : offsets) w.word(o);
    }
    w.word(0xFFFF);
  }
  w.word(ss);
  w.word(sp);
  w.word(cs);
  w.word(ip);
  return w.finish();
}

// A file that row `row` (one of the PKLite rows) recognises, with `stream` at the row's data start.
inline std::string pkliteFile(int row, const std::string& stream) {
  const auto& r = unpack::exe::signatureRow(row);
  std::string image(r.dataStart, '\0');
  putSignature(image, r.signatureOffset, row);
  image += stream;
  return r.method == 1 ? image : mzFile(image, 0);
}

inline std::string pklitePack(const std::string& data, int row,
                              const std::vector<Reloc>& relocs = {}, u32 ss = 0, u32 sp = 0,
                              u32 cs = 0, u32 ip = 0) {
  const auto& r = unpack::exe::signatureRow(row);
  const int method = r.method;
  auto tokens = tokenize(data, 8191, 2, method == 3 ? 278 : 264,
                         [&](u32 d, u32 n) { return pkliteFits(method, d, n); });
  return pkliteFile(
      row, pkliteStream(tokens, method, static_cast<int>(r.variant), relocs, ss, sp, cs, ip));
}

// ---- LZEXE --------------------------------------------------------------------------------------

inline bool lzexeFits(u32 d, u32 n) {
  return (n >= 2 && n <= 5 && d <= 256) || (n >= 3 && n <= 256 && d <= 8192);
}

inline std::string lzexeStream(const std::vector<Token>& tokens) {
  BitWriter w;
  auto longForm = [&](u32 distance, u32 lengthBits) {
    const u32 span = 0x10000 - distance;
    w.bit(0);
    w.bit(1);
    w.word((span & 0xFF) | lengthBits << 8 | (span >> 8 & 0x1F) << 11);
  };
  for (const Token& t : tokens) {
    if (t.kind == Token::Literal) {
      w.bit(1);
      w.byte(t.byte);
    } else if (t.kind == Token::Segment) {
      longForm(1, 0);
      w.byte(1);
    } else if (t.length <= 5 && t.distance <= 256) {
      w.bit(0);
      w.bit(0);
      w.bits(t.length - 2, 2);
      w.byte((256 - t.distance) & 0xFF);
    } else if (t.length <= 9) {
      longForm(t.distance, t.length - 2);
    } else {
      longForm(t.distance, 0);
      w.byte(t.length - 1);
    }
  }
  longForm(1, 0);
  w.byte(0);
  return w.finish();
}

// An LZEXE program: the packed image, then the packer's segment with the registers, the signature
// and the relocation table of the row's version (24: 0.90, 25: 0.91).
inline std::string lzexeFile(int row, const std::string& stream, const std::vector<Reloc>& relocs,
                             u32 ss = 0, u32 sp = 0, u32 cs = 0, u32 ip = 0,
                             const std::string* rawTable = nullptr) {
  const auto& r = unpack::exe::signatureRow(row);
  std::string image = stream;
  image.resize((image.size() + 15) / 16 * 16, '\0');
  const size_t seg = image.size();
  std::string packer(r.dataStart, '\0');
  putWord(packer, 0, ip);
  putWord(packer, 2, cs);
  putWord(packer, 4, sp);
  putWord(packer, 6, ss);
  putSignature(packer, r.signatureOffset, row);
  std::string table;
  if (rawTable) {
    table = *rawTable;
  } else if (r.variant == 1) {
    for (u32 g = 0; g < 16; ++g) {
      std::vector<u16> offsets;
      for (const Reloc& x : relocs)
        if (x.segment == g * 0x1000) offsets.push_back(x.offset);
      putWord(table, table.size(), static_cast<u32>(offsets.size()));
      for (u16 o : offsets) putWord(table, table.size(), o);
    }
  } else {
    u32 last = 0;
    for (const Reloc& x : relocs) {  // in ascending linear order
      u32 linear = u32{x.segment} * 16 + x.offset;
      u32 span = linear - last;
      while (span > 0xFFFF) {
        table.push_back(0);
        putWord(table, table.size(), 0);
        span -= 0xFFF0;
      }
      if (span >= 1 && span <= 0xFF) {
        table.push_back(static_cast<char>(span));
      } else {
        table.push_back(0);
        putWord(table, table.size(), span);
      }
      last = linear;
    }
    table.push_back(0);
    putWord(table, table.size(), 1);
  }
  packer += table;
  return mzFile(image + packer, static_cast<u32>(seg + r.entryMin));
}

inline std::string lzexePack(const std::string& data, int row,
                             const std::vector<Reloc>& relocs = {}, u32 ss = 0, u32 sp = 0,
                             u32 cs = 0, u32 ip = 0) {
  auto tokens = tokenize(data, 8192, 2, 256, lzexeFits);
  return lzexeFile(row, lzexeStream(tokens), relocs, ss, sp, cs, ip);
}

// ---- Diet ---------------------------------------------------------------------------------------

inline bool dietFits(u32 d, u32 n) {
  if (n == 2) return d >= 2 && d <= 2304;
  return n >= 3 && n <= 272 && d <= 8192;
}

inline std::string dietStream(const std::vector<Token>& tokens, int variant) {
  BitWriter w;
  for (const Token& t : tokens) {
    if (t.kind == Token::Literal) {
      w.bit(1);
      w.byte(t.byte);
      continue;
    }
    if (t.kind == Token::Segment) {
      w.bit(0);
      w.bit(0);
      w.byte(0xFF);
      w.bit(0);
      w.bit(1);
      continue;
    }
    const u32 back = 0x10000 - t.distance;
    const u32 h = back >> 8, l = back & 0xFF;
    w.bit(0);
    if (t.length == 2) {
      w.bit(0);
      w.byte(l);
      if (h == 0xFF) {
        w.bit(0);
      } else {
        w.bit(1);
        w.bits((h + 1) & 7, 3);
      }
      continue;
    }
    w.bit(1);
    w.byte(l);
    if (h >= 0xFE) {
      w.bit(h & 1);
      w.bit(1);
    } else {
      const int k = h >= 0xFC ? 0 : h >= 0xF8 ? 1 : h >= 0xF0 ? 2 : 3;
      const u32 step = 2u << k;
      const u32 free = ((h + step) & 0xFF) & (step - 1);
      w.bit(free >> k & 1);
      w.bit(0);
      for (int i = 1; i <= k; ++i) {
        w.bit(0);
        w.bit(free >> (k - i) & 1);
      }
      if (k < 3) w.bit(1);
    }
    const u32 n = t.length;
    if (n <= 6) {
      for (u32 i = 3; i < n; ++i) w.bit(0);
      w.bit(1);
    } else if (n <= 8) {
      w.code("00001");
      w.bit(n - 7);
    } else if (n <= 16) {
      w.code("000000");
      w.bits(n - 9, 3);
    } else {
      w.code("000001");
      w.byte(n - 17);
    }
  }
  w.bit(0);
  w.bit(0);
  w.byte(0xFF);
  w.bit(0);
  if (variant >= 3) w.bit(0);
  return w.finish();
}

// A Diet file of rows 26..31 around `stream`, its packed size set as the variant keeps it.
inline std::string dietFile(int row, std::string stream) {
  const auto& r = unpack::exe::signatureRow(row);
  const u32 v = r.variant;
  if (v == 1 && stream.size() % 2 == 0) stream.push_back('\0');  // sizes of variant 1 are odd
  const u32 size = static_cast<u32>(stream.size());
  const u32 entry = r.entryMin;
  std::string image(r.dataStart, '\0');
  putSignature(image, entry - r.entryMin + r.signatureOffset, row);
  if (v == 1) {
    putWord(image, 15, (size + 37) / 2);
  } else if (v == 3) {
    putWord(image, 0, size & 0xFFFF);
    image[2] = static_cast<char>(size >> 16);
  } else {
    static const u32 at[7] = {0, 0, 38, 0, 58, 78, 79};
    image[at[v]] = static_cast<char>(size >> 16 & 0x0F);
    putWord(image, at[v] + 1, size & 0xFFFF);
  }
  image += stream;
  return v <= 2 ? image : mzFile(image, entry);
}

inline std::string dietPack(const std::string& data, int row) {
  auto tokens = tokenize(data, 8192, 2, 272, dietFits);
  return dietFile(row,
                  dietStream(tokens, static_cast<int>(unpack::exe::signatureRow(row).variant)));
}

// ---- Ice ----------------------------------------------------------------------------------------

// Runs of four or more bytes, and every 0xD5, become escapes; the last three bytes stay literal,
// since an escape needs three bytes after its 0xD5.
inline std::string iceEncode(const std::string& data) {
  std::string out;
  const size_t tail = data.size() >= 3 ? data.size() - 3 : 0;
  size_t i = 0;
  while (i < tail) {
    size_t n = 1;
    while (i + n < tail && n < 256 && data[i + n] == data[i]) ++n;
    if (n >= 4 || static_cast<u8>(data[i]) == 0xD5) {
      out += '\xD5';
      out += data[i];
      out += static_cast<char>(n - 1);
      i += n;
    } else {
      out += data[i++];
    }
  }
  return out + data.substr(i);
}

// An Ice COM file: the header words at 2, then from offset 38 the words of the key chain whose
// decoded bytes 83 and on hold `encoded`.
inline std::string iceFile(const std::string& encoded, u32 key = 0x1234) {
  std::string plain(83, '\x11');
  plain += encoded;
  if (plain.size() % 2) plain.push_back('\0');
  std::string image(38, '\0');
  putSignature(image, 0, 23, 0x00);
  putWord(image, 2, key);
  putWord(image, 6, (encoded.size() + 52) & 0xFFFF);
  putWord(image, 8, static_cast<u32>(plain.size() / 2));
  u32 prev = key;
  for (size_t i = 0; i < plain.size(); i += 2) {
    const u32 p = static_cast<u8>(plain[i]) | static_cast<u8>(plain[i + 1]) << 8;
    putWord(image, image.size(), p ^ prev);
    prev = p;
  }
  return image;
}

inline std::string icePack(const std::string& data) { return iceFile(iceEncode(data)); }

}  // namespace exetest
