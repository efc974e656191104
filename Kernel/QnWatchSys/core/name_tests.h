// Whether a name is to be checked: the interception layer's own wildcard rules, extension lists
// and exception lists. Names are tested in drive form ("D:\DIR\X.DOC"); items that start with '/'
// are tested against the Linux path instead. Patterns and names compare as ASCII capitals.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/drive_map.h"

namespace qnwatch {

// "*" any run of characters (a "?" or "*" right after it adds nothing); "?" one character, or the
// end of the text when the rest of the pattern is only "?" and "*"; anything else itself. The
// pattern is matched as given (callers upper-case both sides). Linear in the text times the
// pattern, without recursion.
bool QnWatchWildcardMatch(std::string_view pattern, std::string_view text);

// Upper-cases the letters a to z; nothing else changes.
void upperAscii(std::string& s);

// A name as the tests see it: the drive form and the Linux path.
struct TestedName {
  std::string driveForm;  // empty when the path lies on no lettered drive
  std::string linuxPath;
};

// The name test: with an extension list, the text after the last "." of the drive-form name must
// match an item (no "." at all: not checked); then no item of the exception list may match the
// whole name. Null list = none. Items are upper-case already.
bool QnWatchNameMatches(const TestedName& name, const std::vector<std::string>* extensions,
                        const std::vector<std::string>* exceptions);

// The drive form of an absolute Linux path: the letter of the drive mounted deepest above it, a
// colon, and the rest with backslashes ("/mnt/d/x.doc" on D: gives "D:\x.doc"). Empty when no
// lettered drive holds it.
std::string driveFormName(const std::string& path, const std::vector<plat::Drive>& drives);

}  // namespace qnwatch
