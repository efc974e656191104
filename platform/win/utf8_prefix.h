// Cutting UTF-8 text to a byte limit without splitting a character.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// The longest prefix of text of at most maxBytes bytes that ends on a character boundary.
inline std::string utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace plat
