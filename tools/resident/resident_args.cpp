/*
 * Turns the command line's words into a ResidentArgs and reads a server text as an IPv4 address.
 * Words are taken in order: an option that needs a value only sets pending, and the next plain
 * word is stored according to it, so parseParam depends on the words before. The task word is
 * split into server and task once all words are read. A password's text is not stored here, only
 * flags telling how it was given.
 */
#include "tools/resident/resident_args.h"

#include "platform/win/text.h"

namespace {
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

namespace qn::resident {

void parseParam(ResidentArgs& a, std::string_view word, bool isOption) {
  // Leading non-letters are dropped, so "--exit" works like "/exit". An unknown option is ignored
  // and leaves pending as it was.
  if (isOption) {
    while (!word.empty() && !isLetter(word.front())) word.remove_prefix(1);
    if (plat::asciiIEquals(word, "e") || plat::asciiIEquals(word, "exit")) {
      a.flags |= kFlagExit;
    } else if (plat::asciiIEquals(word, "l") || plat::asciiIEquals(word, "login")) {
      a.flags |= kFlagLogin;
    } else if (plat::asciiIEquals(word, "i")) {
      a.pending = kPendServer;
    } else if (plat::asciiIEquals(word, "u")) {
      a.pending = kPendUser;
    } else if (plat::asciiIEquals(word, "g")) {
      a.pending = kPendGroup;
    } else if (plat::asciiIEquals(word, "p")) {
      a.pending = kPendPassword;
    }
    return;
  }
  switch (a.pending) {
    case kPendServer:
      a.server = word;
      break;
    case kPendUser:
      a.user = word;
      a.userGiven = true;
      break;
    case kPendGroup:
      a.group = word;
      break;
    case kPendPassword:
      a.literalPassword = true;  // its text is never kept
      break;
    default:
      a.task = word;
      a.flags |= kFlagTask;
  }
  a.pending = 0;
}

ResidentArgs parseCommandLine(const std::vector<std::string>& words) {
  ResidentArgs a;
  for (const std::string& w : words) {
    // Must come before the option test, which would take "-" for an option with no name and leave
    // the password pending.
    if (a.pending == kPendPassword && w == "-") {
      a.passwordFromInput = true;
      a.literalPassword = false;
      a.pending = 0;
      continue;
    }
    const bool option = !w.empty() && (w[0] == '/' || w[0] == '-');
    parseParam(a, option ? std::string_view(w).substr(1) : std::string_view(w), option);
  }
  // "\\srv\Scan" gives server "srv" and task "Scan", replacing a server given with "/i". Without
  // an inner backslash the server stays.
  if (a.flags & kFlagTask) {
    size_t start = a.task.find_first_not_of('\\');
    std::string word = start == std::string::npos ? std::string() : a.task.substr(start);
    const size_t slash = word.find('\\');
    if (slash != std::string::npos) {
      a.server = word.substr(0, slash);
      word = word.substr(slash + 1);
    }
    a.task = word;
  }
  return a;
}

bool serverAddress(std::string_view text, u8 out[4]) {
  u8 bytes[4] = {};
  int parts = 0;
  size_t at = 0;
  for (;;) {
    const size_t dot = text.find('.', at);
    const std::string_view part = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
    // Refuses a fifth part before it could be written past bytes, and empty parts as in "1..2".
    // Three digits at most also keep v from overflowing.
    if (parts == 4 || part.empty() || part.size() > 3) return false;
    u32 v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<u32>(c - '0');
    }
    if (v > 255) return false;
    bytes[parts++] = static_cast<u8>(v);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // out is written only on success, so a refused text leaves it untouched.
  for (int i = 0; i < 4; ++i) out[i] = bytes[i];
  return true;
}

}  // namespace qn::resident
