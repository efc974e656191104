#include "core/wildcards.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/text.h"

namespace {

// Longest literal run that one "*" searches for; longer runs go on character by character.
constexpr size_t kMaxRun = 129;

}  // namespace

bool aMatchesWildcards(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  // Texts that fit the classic 260-character buffers behave exactly as there; longer ones are
  // matched whole rather than cut, so a cut can never make a match.
  return aMatchesLowerWildcards(plat::asciiLower(pattern), plat::asciiLower(name));
}

bool aMatchesLowerWildcards(std::string_view pat, std::string_view n) {
  size_t p = 0, i = 0;
  const size_t plen = pat.size();
  for (;;) {
    char c = p < plen ? pat[p] : '\0';
    if (c == '*') {
      while (p < plen && (pat[p] == '*' || pat[p] == '?')) ++p;
      if (p == plen) return true;
      size_t run = 0;
      while (p + run < plen && run < kMaxRun && pat[p + run] != '*' && pat[p + run] != '?') ++run;
      // First occurrence only: the name position only moves forward, so the walk is linear.
      size_t hit = n.find(pat.substr(p, run), i);
      if (hit == std::string_view::npos) return false;
      i = hit + run;
      p += run;
    } else if (c == '?') {
      if (i == n.size()) return false;
      ++i;
      ++p;
    } else {
      char d = i < n.size() ? n[i] : '\0';
      if (c != d) return false;
      if (c == '\0') return true;
      ++p;
      ++i;
    }
  }
}
