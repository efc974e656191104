// QnLite's own command line and the words a second start hands to the running instance.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

struct LiteCommandLine {
  std::vector<std::string> paths;  // to scan at once, in the given order
  bool minimized = false;
};

// argv without the program name. An argument that begins with '-' is an option ("-min", any
// case, starts minimized; others are ignored), and so is "/min" exactly: every absolute path
// begins with '/', so no other slash word can be an option. Every other argument is one path as
// the shell passed it, blanks and all.
LiteCommandLine ParseLiteCommandLine(const std::vector<std::string>& args);

// The paths of a hand-over from a second start: data word 1368, each non-empty word one path.
// Words of 260 bytes or more, or holding a control character, are no paths and are dropped, and
// at most kMaxHandoverPaths are taken.
inline constexpr size_t kMaxHandoverPaths = 256;
std::vector<std::string> DecodeLiteHandover(u32 dataWord, const std::vector<std::string>& words);
