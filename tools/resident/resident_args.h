// QnResi32's command line: options, the task word (with a server before a backslash), the
// credentials, and the server text read as an IPv4 address or a DNS name.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace qn::resident {

inline constexpr u32 kFlagExit = 0x1, kFlagTask = 0x2, kFlagLogin = 0x8;
// Which value the next plain word fills.
inline constexpr u32 kPendServer = 1, kPendUser = 2, kPendPassword = 4, kPendGroup = 8;

struct ResidentArgs {
  u32 flags = 0;
  std::string task, server, user, group, password;
  u32 pending = 0;
  bool userGiven = false;
  // "p -": the password comes from standard input.
  bool passwordFromInput = false;
  // A password written on the command line, which every user can read: refused.
  bool literalPassword = false;
};

// One word: an option (after "/" or "-") or a plain word.
void parseParam(ResidentArgs& args, std::string_view word, bool isOption);
// The whole command line (argv[1] on); the task word's server part goes to server.
ResidentArgs parseCommandLine(const std::vector<std::string>& words);

// An address only when the text is one to four dot-separated decimal numbers of 0 to 255 (missing
// parts stay 0); anything else is a DNS name.
bool serverAddress(std::string_view text, u8 out[4]);

}  // namespace qn::resident
