/*
 * Builds the drive form of a path and decides by wildcard lists whether a name is to be checked.
 * QnWatchNameMatches capitalises its own copies of both names, then lets the extension list admit
 * the name and the exception list reject it, with QnWatchWildcardMatch making each comparison.
 * List items are compared as they stand, so one with lower-case letters cannot match the
 * capitalised name.
 */
#include "Kernel/QnWatchSys/core/name_tests.h"

namespace qnwatch {
namespace {

bool onlyWildcards(std::string_view p) {
  return p.find_first_not_of("?*") == std::string_view::npos;
}

}  // namespace

bool QnWatchWildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  // Where the last "*" resumes: the pattern after it and the next text position to try. A later
  // "*" covers every choice an earlier one could make, so only the last one is retried.
  size_t starP = std::string_view::npos, starT = 0;
  for (;;) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
      // A trailing star takes whatever text is left, even none.
      if (p == pattern.size()) return true;
      starP = p;
      starT = t;
      continue;
    }
    if (t == text.size()) {
      if (p == pattern.size()) return true;
      // "DO?" matches "DO" because only "?" is left over; "A?B" against "A" leaves "?B" and fails.
      if (pattern[p] == '?' && onlyWildcards(pattern.substr(p))) return true;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
      continue;
    }
    // On a mismatch the last star takes one more character: for "*B" and "AB", starT moves from 0
    // to 1 and the "B" then fits.
    if (starP == std::string_view::npos || starT >= text.size()) return false;
    p = starP;
    t = ++starT;
  }
}

void upperAscii(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool QnWatchNameMatches(const TestedName& name, const std::vector<std::string>* extensions,
                        const std::vector<std::string>* exceptions) {
  std::string upper = name.driveForm;
  upperAscii(upper);
  if (extensions) {
    if (upper.empty()) return false;
    size_t dot = upper.rfind('.');
    if (dot == std::string::npos) return false;
    std::string_view ext = std::string_view(upper).substr(dot + 1);
    bool any = false;
    for (const auto& item : *extensions) {
      if (QnWatchWildcardMatch(item, ext)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (exceptions) {
    std::string linuxUpper = name.linuxPath;
    upperAscii(linuxUpper);
    for (const auto& item : *exceptions) {
      const bool onLinuxPath = !item.empty() && item[0] == '/';
      // The empty test matters: a bare "*" would otherwise match a missing drive form.
      if (onLinuxPath ? QnWatchWildcardMatch(item, linuxUpper)
                      : (!upper.empty() && QnWatchWildcardMatch(item, upper)))
        return false;
    }
  }
  return true;
}

std::string driveFormName(const std::string& path, const std::vector<plat::Drive>& drives) {
  if (path.empty() || path[0] != '/') return {};
  const plat::Drive* best = nullptr;
  size_t bestLen = 0;
  for (const auto& d : drives) {
    const std::string& m = d.mountPoint;
    if (m.empty()) continue;
    // The character after the prefix must end a path component, so "/mnt/d" does not hold
    // "/mnt/dx/y".
    const bool holds = m == "/" || (path.compare(0, m.size(), m) == 0 &&
                                    (path.size() == m.size() || path[m.size()] == '/'));
    if (holds && (!best || m.size() > bestLen)) {
      best = &d;
      bestLen = m.size();
    }
  }
  if (!best) return {};
  std::string out{best->letter, ':'};
  // The root's own slash stays, since cutting it would turn "/x.doc" into "C:x.doc".
  out += best->mountPoint == "/" ? std::string_view(path) : std::string_view(path).substr(bestLen);
  // The path was the mount point itself: "/mnt/d" must become "D:\", not "D:".
  if (out.size() == 2) out += '/';
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace qnwatch
