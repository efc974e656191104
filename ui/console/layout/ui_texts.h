// Texts the console's frame shows: tab titles and the distribution's text cut by characters (never
// inside a UTF-8 sequence), and the status text of the selected explorer item.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace qn::console {

// Explorer item kinds.
inline constexpr u32 TI_GROUP = 0x10;
inline constexpr u32 TI_COMPUTER = 0x20;
inline constexpr u32 TI_SCREEN_SAVER = 0x101;
inline constexpr u32 TI_EXPLORER_EXT = 0x201;
inline constexpr u32 TI_SIMPLE_UI = 0x301;
inline constexpr u32 TI_INTEGRITY_DB = 0x401;
inline constexpr u32 TI_MEMORY_SCAN = 0x501;
inline constexpr u32 TI_BOOT_SCAN = 0x601;
inline constexpr u32 TI_TASK = 0x701;

// The special task names of the special items ("" for other kinds).
const char* specialTaskName(u32 kind);

// The number of characters of a UTF-8 text (a stray byte counts as one).
size_t characterCount(std::string_view text);
// The first `count` characters of text.
std::string firstCharacters(std::string_view text, size_t count);
// Text of `limit` characters or more becomes its first `keep` characters and "...".
std::string cutText(std::string_view text, size_t limit, size_t keep);

// A tab's text: 16 characters or more show 12 and "...".
inline std::string tabTitle(std::string_view title) { return cutText(title, 16, 12); }
// The distribution's text in the computer part of the status bar: without line feeds, and longer
// than 20 characters cut to 17 and "...".
std::string oemStatusText(std::string_view text);

// What the status bar says about the selected explorer item.
struct ItemDescription {
  u32 kind = 0;
  bool network = false;      // this computer runs the network transport
  std::string computer;      // the item's computer name (%s)
  std::string displayName;   // a computer item's display name as its record holds it
  std::string nameA, nameB;  // its two name parts, used when it holds none
  bool loggedIn = false;     // a computer item: logged in
  bool seen = false;         // a computer item: its server was seen, or it is this one
  std::string comment;       // a task item's comment
};
std::string describeItem(const ItemDescription& item);

}  // namespace qn::console
