// Text helpers: UTF-8 <-> UTF-16 and ASCII-only casing. Casing never depends on the locale, so
// texts that feed a checksum or an id give the same value on every machine.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
void asciiUpperInPlace(char* s);
void asciiLowerInPlace(char* s);

// Case-insensitive (ASCII) comparisons, as Windows compares names and keys.
bool asciiIEquals(std::string_view a, std::string_view b);
int asciiICompare(std::string_view a, std::string_view b);
bool asciiIStartsWith(std::string_view s, std::string_view prefix);

// Conversions; invalid sequences become U+FFFD. Returns false when the input was not valid.
bool utf8ToUtf16(std::string_view in, std::u16string& out);
bool utf16ToUtf8(std::u16string_view in, std::string& out);

// Copies src into dst[size] with truncation and a terminating zero; returns the characters copied.
size_t copyTruncated(char* dst, size_t size, std::string_view src);

// A name as it may be printed on a terminal or into a line-based file: control characters (C0,
// DEL, and the C1 range in UTF-8, which terminals also obey) become escapes such as \n, \t, \x1b
// and \xc2\x9b, bytes that are no UTF-8 (a raw 0x9b among them) become \xNN, and marks that
// reorder the text on a terminal (U+202E and the other bidirectional controls) become \u202e, so a
// name can neither break a line nor drive the terminal nor hide how it ends.
std::string escapeControls(std::string_view s);

// printf into a string of at most maxChars characters (longer output is cut).
std::string formatString(size_t maxChars, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace plat
