/*
 * Converts task settings between their working form and the text kept in property values: hex
 * words, separated lists, virus actions, icon numbers and binary blocks. Since a value has a
 * length limit, long lists and block texts are cut into parts, each meant for a value of its own.
 */
#include "ui/tasksetup/task_values.h"

#include <cstdio>

#include "core/text_routines.h"

namespace tasksetup {

std::string hexWord(u32 value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return buf;
}

u32 hexValue(std::string_view text) {
  // The copy supplies the terminating null that aatox needs and a string_view may lack; text past
  // kValueLimit is ignored.
  std::string copy(text.substr(0, kValueLimit));
  return aatox(copy.c_str());
}

std::vector<std::string> splitList(std::string_view value, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  // Empty items between separators are kept but one after a final separator is not: with a comma,
  // "a,,b" gives three items and "a," gives one. An empty value gives none.
  while (start < value.size()) {
    size_t end = value.find(separator, start);
    if (end == std::string_view::npos) end = value.size();
    items.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::string joinList(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

bool listFits(const std::vector<std::string>& items, char) {
  // Starts with the one-character separators, one fewer than the items, so which separator is used
  // makes no difference.
  size_t length = items.empty() ? 0 : items.size() - 1;
  for (const auto& item : items) length += item.size();
  return length < kValueLimit;
}

std::vector<std::string> packParts(const std::vector<std::string>& items) {
  std::vector<std::string> parts;
  std::string part;
  for (const auto& item : items) {
    // While being filled, part ends in a tab, which is removed when the part is closed. The 1
    // counts the new item's own tab. An entry that fails partEntryFits still becomes a part, alone
    // and over the limit.
    if (!part.empty() && part.size() + item.size() + 1 >= kValueLimit) {
      part.pop_back();
      parts.push_back(std::move(part));
      part.clear();
    }
    part += item;
    part += '\t';
  }
  if (!part.empty()) {
    part.pop_back();
    parts.push_back(std::move(part));
  }
  return parts;
}

bool partEntryFits(std::string_view entry) { return entry.size() + 1 < kValueLimit; }

std::string padVirusAction(std::string value) {
  // 48 characters are three pairs of 8-digit words, the layout virusActionText writes; missing
  // words become zero and longer values stay as they are.
  if (value.size() < 48) value.append(48 - value.size(), '0');
  return value;
}

std::string virusActionText(u32 action, u32 flags) {
  std::string pair = hexWord(action) + hexWord(flags);
  return pair + pair + pair;
}

u32 iconDefaults(u32 icons) {
  if (icons == 0) icons = 0x02141601;
  static constexpr u32 kDefaults[4] = {0x01, 0x16, 0x14, 0x02};
  for (int i = 0; i < 4; ++i) {
    // Only zero bytes are filled, each from its own position: 0x00050003 becomes 0x02051603.
    if (((icons >> (8 * i)) & 0xFF) == 0) icons |= kDefaults[i] << (8 * i);
  }
  return icons;
}

std::string blockToHex(const std::vector<u8>& block) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(block.size() * 2);
  for (u8 b : block) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

namespace {
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool hexToBlock(std::string_view text, std::vector<u8>* out) {
  // Cleared first, so a refused text leaves the output empty; an empty text succeeds with an empty
  // block.
  out->clear();
  if (text.size() % 2 != 0 || text.size() > kMaxBlockText) return false;
  std::vector<u8> block(text.size() / 2);
  for (size_t i = 0; i < block.size(); ++i) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    block[i] = static_cast<u8>(hi << 4 | lo);
  }
  *out = std::move(block);
  return true;
}

std::vector<std::string> splitBlockText(const std::string& text) {
  std::vector<std::string> parts;
  // Only the last part can be shorter, and joining the parts in order restores the text.
  for (size_t at = 0; at < text.size(); at += kBlockPartChars)
    parts.push_back(text.substr(at, kBlockPartChars));
  return parts;
}

}  // namespace tasksetup
