/*
 * Converts between UTF-8 and UTF-16 and between bytes and hex text, and turns times and Win32
 * error numbers into messages. The two encoding converters build the whole result in a string
 * first and leave the size rules to storeConverted. Both hex writers go through toHex, and both
 * readers of digit pairs through aC2B, which takes any character, so a bad digit gives a
 * meaningless byte rather than an error.
 */
#include "core/text_routines.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes 2 * count characters and a zero, high nibble first: 0x3F becomes "3F" with kUpperHex.
// With count 0 bytes is not read, so it may be null.
void toHex(const u8* bytes, size_t count, char* out, const char* digits) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * count] = 0;
}

// Copies a converted text with its zero into out[size] under the aA2U contract.
template <typename Char>
int storeConverted(const std::basic_string<Char>& text, Char* out, int size) {
  int needed = static_cast<int>(text.size()) + 1;
  // Size query: out may be null here, so it has to be answered before anything is written.
  if (size == 0) return needed;
  if (needed > size) {
    out[0] = 0;
    plat::setLastError(plat::kErrInsufficientBuffer);
    return 0;
  }
  std::memcpy(out, text.c_str(), sizeof(Char) * static_cast<size_t>(needed));
  return needed;
}

}  // namespace

int aA2U(const char* text, char16_t* out, int size) {
  if (!text || size < 0 || (!out && size > 0)) return 0;
  std::u16string wide;
  plat::utf8ToUtf16(text, wide);
  return storeConverted(wide, out, size);
}

int aU2A(const char16_t* text, char* out, int size) {
  if (!text || size < 0 || (!out && size > 0)) return 0;
  std::string narrow;
  plat::utf16ToUtf8(std::u16string_view(text), narrow);
  return storeConverted(narrow, out, size);
}

// 'a' and 'A' both give 65 - 55 = 10. 'G' gives 16, which no longer fits a nibble.
u8 aC2B(char c) {
  return isAsciiLetter(c) ? static_cast<u8>(plat::asciiUpper(c) - 55) : static_cast<u8>(c - '0');
}

u32 aatox(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // The prefix is skipped only when a hex digit follows; in "0xg" the "0" itself is the number
    // and parsing stops at the "x".
    char d = p[2];
    if ((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')) p += 2;
  }
  u64 value = 0;
  bool overflow = false;
  for (;; ++p) {
    char c = *p;
    u32 digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<u32>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<u32>(c - 'A' + 10);
    else
      break;
    value = value * 16 + digit;
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      // Holding the value at the 32-bit limit keeps the next value * 16 + digit within 64 bits,
      // however many digits follow.
      value = 0xFFFFFFFFu;
    }
  }
  // Overflow wins over the sign: "-100000000" gives 0xFFFFFFFF, a value that "-1" reaches by
  // negation.
  if (overflow) return 0xFFFFFFFFu;
  // As the run-time's conversion of a 32-bit unsigned: a minus sign negates modulo 2^32.
  u32 v = static_cast<u32>(value);
  return negative ? 0u - v : v;
}

u32 aS2A(const char* hex, u8* out, u32 size) {
  if (!out) return 0;
  std::memset(out, 0, size);
  if (!hex) return 0;
  // An odd last digit is dropped: "1F2" holds one pair, giving 0x1F, and the rest of out stays
  // zero.
  size_t pairs = std::strlen(hex) / 2;
  u32 n = pairs < size ? static_cast<u32>(pairs) : size;
  for (u32 i = 0; i < n; ++i)
    out[i] = static_cast<u8>((aC2B(hex[2 * i]) << 4) | (aC2B(hex[2 * i + 1]) & 0x0F));
  return n;
}

void aA2S(const u8* bytes, int count, char* out) {
  if (!out) return;
  if (count < 1 || !bytes) {
    out[0] = 0;
    return;
  }
  toHex(bytes, static_cast<size_t>(count), out, kUpperHex);
}

void aHexFromBin(const u8* bytes, u32 count, char* out) {
  if (!out) return;
  if (!bytes) count = 0;
  toHex(bytes, count, out, kLowerHex);
}

void aHexToBin(u8* out, u32 count, const char* hex) {
  if (!out) return;
  // Shared by both loops, so the zero fill starts where the pairs ended: "ABC" with count 3 gives
  // AB 00 00.
  u32 i = 0;
  // Stops at the text's zero rather than reading past it.
  for (; hex && i < count && hex[2 * i] && hex[2 * i + 1]; ++i)
    out[i] = static_cast<u8>((aC2B(hex[2 * i]) << 4) | (aC2B(hex[2 * i + 1]) & 0x0F));
  for (; i < count; ++i) out[i] = 0;
}

void aReplaceCharacter(char* text, char from, char to) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == from) *text = to;
}

bool aExistDifferentChar(const char* text, const char* set) {
  if (!text || !set) return true;
  if (!*text || !*set) return false;
  for (; *text; ++text)
    if (!std::strchr(set, *text)) return true;
  return false;
}

void aConvertTimeToString(const time_t* time, char* out, bool local) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!out) return;
  // Emptied first, so each early return below leaves a valid empty text.
  out[0] = 0;
  if (!time) return;
  struct tm tm {};
  if (!(local ? localtime_r(time, &tm) : gmtime_r(time, &tm))) return;
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return;
  long long year = 1900LL + tm.tm_year;
  if (year < 0 || year > 9999) return;  // the text has room for four digits only
  std::snprintf(out, 25, "%s %s %2d %02d:%02d:%02d %lld", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, year);
}

u32 aGetWin32ErrorString(u32 code, char* out, u32 size) {
  if (!out) return plat::kErrInvalidParameter;
  const char* text = plat::win32ErrorText(code);
  if (!text) {
    if (size) out[0] = 0;
    return plat::kErrMessageNotFound;
  }
  size_t n = std::strlen(text);
  // n + 1 counts the zero, so a text of exactly size characters is already too long.
  if (n + 1 > size) {
    if (size) out[0] = 0;
    return plat::kErrInsufficientBuffer;
  }
  std::memcpy(out, text, n + 1);
  return 0;
}
