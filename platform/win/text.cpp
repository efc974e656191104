/*
 * Changes case, compares, converts, cuts and escapes text byte by byte, with results that depend
 * on the arguments alone. UTF-8 is decoded in two places: the conversion to UTF-16 computes a code
 * point and then checks its range, while the escaping checks the bytes themselves, since it must
 * copy or escape them unchanged. Both go on after a bad byte by moving one byte forward, so broken
 * input never ends the output early.
 */
#include "platform/win/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace plat {

std::string asciiUpper(std::string_view s) {
  std::string r(s);
  // A char argument picks the single-character overload from the header, so this does not call
  // itself.
  for (auto& c : r) c = asciiUpper(c);
  return r;
}

std::string asciiLower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = asciiLower(c);
  return r;
}

// Null is accepted and does nothing; other input must end in a zero byte.
void asciiUpperInPlace(char* s) {
  for (; s && *s; ++s) *s = asciiUpper(*s);
}

void asciiLowerInPlace(char* s) {
  for (; s && *s; ++s) *s = asciiLower(*s);
}

bool asciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

int asciiICompare(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed. Folding to lower
    // case puts '_' (0x5F) before the letters.
    auto x = static_cast<unsigned char>(asciiLower(a[i]));
    auto y = static_cast<unsigned char>(asciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool asciiIStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && asciiIEquals(s.substr(0, prefix.size()), prefix);
}

bool utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  // Enough for any input: a byte yields at most one unit, and four bytes yield two.
  out.reserve(in.size());
  bool ok = true;
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      ok = false;
      ++i;
      continue;
    }
    // A sequence cut by the end of the input starts out invalid, which keeps the loop below from
    // reading past it.
    bool valid = i + len <= in.size();
    for (size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. C0 AF decodes to 0x2F, which is
    // below 0x80 and so is refused as overlong.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ok = false;
      // Skips only the lead byte, so what follows is decoded afresh: C3 41 gives U+FFFD and then
      // 'A', while ED A0 80 gives three U+FFFD.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, whose upper ten bits are 0x3D and lower ten 0x200, giving D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return ok;
}

bool utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  // Only a first guess; one unit can need three bytes, and the string then grows.
  out.reserve(in.size());
  bool ok = true;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      // Steps over the low half, already used in the pair.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Half a pair on its own; the replacement then leaves as three bytes, EF BF BD.
      cp = 0xFFFD;
      ok = false;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return ok;
}

// Counts bytes, so a cut can fall inside a UTF-8 sequence. A result of size - 1 means either an
// exact fit or a cut.
size_t copyTruncated(char* dst, size_t size, std::string_view src) {
  if (!dst || size == 0) return 0;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
  return n;
}

// Backslashes pass through unescaped, so the result is for display and cannot be turned back into
// the input.
std::string escapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  auto byte = [&](size_t at) { return static_cast<unsigned char>(s[at]); };
  // The length of a well-formed UTF-8 sequence at i (shortest form, no surrogates), else 0.
  auto sequence = [&](size_t i, u32& cp) -> size_t {
    const unsigned char c = byte(i);
    size_t n;
    // Bounds for the second byte only. After E0 or F0 a lower one would be overlong, after ED a
    // higher one would be a surrogate, and after F4 a higher one would pass U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out, as they could only encode ASCII in two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char b = byte(i + k);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
      // On failure cp may be left half built, so callers look at it only when the length is not 0.
      cp = (cp << 6) | (b & 0x3F);
    }
    return n;
  };
  // Marks that turn the order of what follows on a terminal (a name could hide its end).
  auto bidi = [](u32 cp) {
    return cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = byte(i);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex(out, c);
    } else if (c < 0x80) {
      out += s[i];
    } else {
      u32 cp = 0;
      const size_t n = sequence(i, cp);
      if (n == 0) {
        // Escapes one byte; the bytes after it are judged on their own in the next rounds.
        hex(out, c);  // not UTF-8 (a raw C1 byte such as 0x9b among them)
      } else if (cp >= 0x80 && cp <= 0x9F) {
        for (size_t k = 0; k < n; ++k) hex(out, byte(i + k));
        // The loop's own ++i makes the last step.
        i += n - 1;
      } else if (bidi(cp)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
        i += n - 1;
      } else {
        out.append(s.substr(i, n));
        i += n - 1;
      }
    }
  }
  return out;
}

std::string formatString(size_t maxChars, const char* fmt, ...) {
  // One more for the terminating zero, which vsnprintf counts in its size.
  std::vector<char> buf(maxChars + 1);
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  return buf.data();
}

}  // namespace plat
