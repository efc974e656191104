// How an object name longer than a message's 260-byte name field travels: never cut, which could
// name another file, but shortened in the middle with a visible mark, "<head>…<tail>", the tail
// keeping the file's own name. A server that reported the object puts the number it issued for it
// into the mark, "<head>…[#<number>]…<tail>", and a file action names the object by that text.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/types.h"

inline constexpr size_t kObjectNameFieldChars = 259;  // the field without its NUL
inline constexpr size_t kObjectNameTail = 120;

namespace qn {

// Back from `at` to the start of a UTF-8 character.
inline size_t utf8Start(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The name as it fits the field: itself when short enough, else shortened with the mark.
inline std::string objectNameForField(std::string_view name, u64 number) {
  if (name.size() <= kObjectNameFieldChars) return std::string(name);
  const std::string mark =
      number ? "\xE2\x80\xA6[#" + std::to_string(number) + "]\xE2\x80\xA6" : "\xE2\x80\xA6";
  // The tail from a separator when one is near the end, so that the file's name stays whole.
  size_t tailStart = utf8Start(name, name.size() - kObjectNameTail);
  const size_t separator = name.find_first_of("/\\", tailStart);
  if (separator != std::string_view::npos) tailStart = separator;
  const size_t headSize =
      utf8Start(name, kObjectNameFieldChars - mark.size() - (name.size() - tailStart));
  return std::string(name.substr(0, headSize)) + mark + std::string(name.substr(tailStart));
}

}  // namespace qn
