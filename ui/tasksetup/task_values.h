// Value forms of the task properties: hexadecimal words, separated lists, the parts a long list
// or a provider's configuration block is stored in, and the defaults of partly stored values.
// Values come from the server and are treated as outside input. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace tasksetup {

// The server keeps values shorter than this; a longer one is refused.
inline constexpr size_t kValueLimit = 390;
// The longest configuration block a provider may keep, and its stored text.
inline constexpr size_t kMaxBlockBytes = 16383;
inline constexpr size_t kMaxBlockText = 32767;
// Stored block text per property part.
inline constexpr size_t kBlockPartChars = 389;

// "%08X".
std::string hexWord(u32 value);
// Base 16 as the core library reads it (white space, sign and "0x" allowed; no digits: 0).
u32 hexValue(std::string_view text);

// Every separator ends an item (so two in a row give an empty one), except that a separator at
// the end adds none; an empty value is an empty list.
std::vector<std::string> splitList(std::string_view value, char separator);
// The items with the separator between them; nothing is left out.
std::string joinList(const std::vector<std::string>& items, char separator);
// Whether joinList of items (any one-character separator) stays below the server's limit.
bool listFits(const std::vector<std::string>& items, char separator);

// TAB-separated parts of a long list: items are added, each with a TAB behind it, while the part
// stays below the limit; a part is stored without its last TAB. No parts for no items.
std::vector<std::string> packParts(const std::vector<std::string>& items);
// Whether one entry fits a part of its own (with its TAB).
bool partEntryFits(std::string_view entry);

// The six-word action mask: padded with '0' on the right to 48 digits.
std::string padVirusAction(std::string value);
// Three (action, flags) pairs as 48 digits.
std::string virusActionText(u32 action, u32 flags);
// Icon numbers, one per byte: 0 takes 0x02141601, then each zero byte its default.
u32 iconDefaults(u32 icons);

// A block as upper-case hexadecimal text.
std::string blockToHex(const std::vector<u8>& block);
// The block of a stored text; false for an odd length, a character that is no hex digit or a
// text longer than kMaxBlockText (out is then left empty).
bool hexToBlock(std::string_view text, std::vector<u8>* out);
// The text in parts of kBlockPartChars, the last one holding the rest.
std::vector<std::string> splitBlockText(const std::string& text);

}  // namespace tasksetup
