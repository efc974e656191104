/*
 * Converts between raw bytes and the base64, uuencode and quoted-printable text of mail. The two
 * streaming decoders pull lines from a LineReader, gather bytes in a Pending buffer and pass them
 * to the sink, stopping at its first error. The encoders build their whole text in one string,
 * reserved in advance from the matching size formula. Blanking produces filler of an exact length.
 */
#include "plugins/unpack/mail_codecs.h"

#include "platform/win/text.h"

namespace unpack {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding gets a value of its own so that the filter in decodeBase64 keeps it; masked with 63 it
  // counts as zero bits.
  if (c == '=') return 64;
  return -1;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Characters past the line's end read as 0, so a line whose trailing blanks were trimmed still
// gives its full count. The mask makes a backtick (96 - 32 = 64) equal to a blank.
int uuValue(std::string_view s, size_t i) { return i < s.size() ? (s[i] - 32) & 63 : 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Collects decoded bytes and hands them to the sink in pieces.
class Pending {
 public:
  explicit Pending(ByteSink& sink) : sink_(sink) {}
  void put(char c) { buf_.push_back(c); }
  // Without all, nothing is written until more than 4086 bytes are waiting, so a decoder must
  // finish with spill(true) or lose the tail.
  u32 spill(bool all) {
    if (buf_.empty() || (!all && buf_.size() <= 4086)) return 0;
    u32 rc = sink_.write(buf_.data(), buf_.size());
    buf_.clear();
    return rc;
  }

 private:
  ByteSink& sink_;
  std::string buf_;
};

char uuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

}  // namespace

u32 decodeBase64(LineReader& reader, ByteSink& sink) {
  reader.setMaxLen(kTextLineMax);
  Pending out(sink);
  Line line;
  size_t prevLen = 0;
  bool first = true;
  int v[4];
  char c[4];
  while (reader.next(line)) {
    std::string_view s = trimRight(line.text);
    // The reader has already moved past this boundary line when the loop ends.
    if (s.size() >= 2 && s[0] == '-' && s[1] == '-') break;
    std::string f;
    f.reserve(s.size());
    for (char ch : s)
      if (base64Value(ch) >= 0) f.push_back(ch);
    // Groups start afresh on each line, and a single leftover character is dropped because it
    // holds only 6 bits.
    for (size_t i = 0; i + 2 <= f.size(); i += 4) {
      size_t have = std::min<size_t>(4, f.size() - i);
      for (size_t k = 0; k < 4; ++k) {
        c[k] = k < have ? f[i + k] : 'A';
        v[k] = base64Value(c[k]) & 63;
      }
      // Four characters give 3 bytes, three give 2 and two give 1; padding lowers this further, so
      // "QQ==" gives 1.
      size_t bytes = have - 1;
      if (have >= 3 && c[2] == '=')
        bytes = 1;
      else if (have == 4 && c[3] == '=')
        bytes = 2;
      const char b[3] = {static_cast<char>(v[0] << 2 | v[1] >> 4),
                         static_cast<char>(v[1] << 4 | v[2] >> 2),
                         static_cast<char>(v[2] << 6 | v[3])};
      for (size_t k = 0; k < bytes; ++k) out.put(b[k]);
    }
    if (u32 rc = out.spill(false)) return rc;
    // Lengths are compared after trimming but with ignored characters included: 76 then 40 ends
    // the decoding after the second line, while a longer line does not end it.
    const bool shorter = !first && s.size() < prevLen;
    if (shorter || s.find('=') != std::string_view::npos) break;
    prevLen = s.size();
    first = false;
  }
  return out.spill(true);
}

u32 decodeUu(LineReader& reader, ByteSink& sink) {
  reader.setMaxLen(kTextLineMax);
  Pending out(sink);
  Line line;
  for (;;) {
    if (!reader.next(line)) return 0;
    if (plat::asciiIStartsWith(line.text, "BEGIN")) break;
    if (plat::asciiIStartsWith(line.text, "END")) return 0;
  }
  while (reader.next(line)) {
    std::string_view s = trimRight(line.text);
    if (s.empty() || plat::asciiIStartsWith(s, "END")) break;
    int count = (s[0] - 32) & 63;
    if (count == 0) break;
    // The count, not the line's length, decides how much is put out: 'M' (77 - 32 = 45) asks for
    // 45 bytes from 60 characters, and missing characters decode as zeros.
    for (size_t i = 1; count > 0; i += 4) {
      const int a = uuValue(s, i), b = uuValue(s, i + 1), c = uuValue(s, i + 2),
                d = uuValue(s, i + 3);
      const char bytes[3] = {static_cast<char>(a << 2 | b >> 4), static_cast<char>(b << 4 | c >> 2),
                             static_cast<char>(c << 6 | d)};
      for (int k = 0; k < 3 && count > 0; ++k, --count) out.put(bytes[k]);
    }
    if (u32 rc = out.spill(false)) return rc;
  }
  return out.spill(true);
}

bool decodeQpLine(std::string_view line, std::string& out) {
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '\r' || ch == '\n') return true;
    if (ch != '=') {
      out.push_back(ch);
      continue;
    }
    const bool endAt1 = i + 1 >= line.size() || line[i + 1] == '\r' || line[i + 1] == '\n';
    if (endAt1) return false;  // soft line break
    const bool endAt2 = i + 2 >= line.size() || line[i + 2] == '\r' || line[i + 2] == '\n';
    if (endAt2) {  // '=' and one character before the line's end: kept as they are
      out.push_back('=');
      out.push_back(line[i + 1]);
      ++i;
      continue;
    }
    // "=3D" becomes 3 << 4 | 13 = 61, a literal '='; a character that is not a hex digit counts as
    // 0.
    out.push_back(static_cast<char>(hexValue(line[i + 1]) << 4 | hexValue(line[i + 2])));
    i += 2;
  }
  // Running out of text without a CR or LF gives the same answer as a soft break.
  return false;
}

u64 base64LinesSize(u64 n) {
  const u64 full = n / 57, rest = n % 57;
  // For n = 100: one full line of 78, then 43 bytes as 15 groups plus CR LF, 62, so 140 in all.
  return full * 78 + (rest ? (rest + 2) / 3 * 4 + 2 : 0);
}

u64 uuLinesSize(u64 n) {
  const u64 full = n / 45, rest = n % 45;
  return full * 63 + (rest ? 1 + (rest + 2) / 3 * 4 + 2 : 0);
}

std::string encodeBase64Lines(std::string_view data) {
  std::string out;
  out.reserve(base64LinesSize(data.size()));
  // 57 is a multiple of 3, so '=' can appear only in the last line, where decodeBase64 stops.
  for (size_t at = 0; at < data.size(); at += 57) {
    const size_t n = std::min<size_t>(57, data.size() - at);
    for (size_t i = 0; i < n; i += 3) {
      const unsigned b0 = static_cast<u8>(data[at + i]);
      const unsigned b1 = i + 1 < n ? static_cast<u8>(data[at + i + 1]) : 0;
      const unsigned b2 = i + 2 < n ? static_cast<u8>(data[at + i + 2]) : 0;
      out.push_back(kBase64[b0 >> 2]);
      out.push_back(kBase64[(b0 & 3) << 4 | b1 >> 4]);
      out.push_back(i + 1 < n ? kBase64[(b1 & 15) << 2 | b2 >> 6] : '=');
      out.push_back(i + 2 < n ? kBase64[b2 & 63] : '=');
    }
    out += "\r\n";
  }
  return out;
}

std::string encodeUuLines(std::string_view data) {
  std::string out;
  out.reserve(uuLinesSize(data.size()));
  for (size_t at = 0; at < data.size(); at += 45) {
    const size_t n = std::min<size_t>(45, data.size() - at);
    out.push_back(static_cast<char>(n + 32));
    for (size_t i = 0; i < n; i += 3) {
      const unsigned b0 = static_cast<u8>(data[at + i]);
      const unsigned b1 = i + 1 < n ? static_cast<u8>(data[at + i + 1]) : 0;
      const unsigned b2 = i + 2 < n ? static_cast<u8>(data[at + i + 2]) : 0;
      const unsigned v[4] = {b0 >> 2, (b0 & 3) << 4 | b1 >> 4, (b1 & 15) << 2 | b2 >> 6, b2 & 63};
      // One byte left gives two characters and "=="; the decoder's count runs out before that
      // padding matters.
      const size_t chars = std::min<size_t>(n - i, 3) + 1;  // the rest of a short group is '='
      for (size_t k = 0; k < 4; ++k) out.push_back(k < chars ? uuChar(v[k]) : '=');
    }
    out += "\r\n";
  }
  return out;
}

std::string blanking(size_t n) {
  std::string out(n, ' ');
  size_t col = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t remaining = n - i;
    // The two limits agree, so a CR is never left without its LF: 82 bytes give 78 blanks, CR LF
    // and 2 blanks, while 81 bytes stay all blanks.
    if (col == 78 && remaining > 3) {
      out[i] = '\r';
    } else if (col == 79 && remaining > 2) {
      out[i] = '\n';
      // The increment below makes this 1, which is why later lines hold 77 blanks instead of 78.
      col = 0;
    }
    ++col;
  }
  return out;
}

}  // namespace unpack
