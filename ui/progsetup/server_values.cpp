/*
 * Turns the stored texts of the server pages into lists a page can edit, and those lists back into
 * texts: exclusions, dotted addresses, update addresses and alert entries. Each reader has its
 * writer beside it, and no function keeps state between calls, so a page reads, edits its own copy
 * and writes the result. Limits are applied on the way out, in two manners: the exclusion writer
 * leaves out a path that does not fit, while the alert writer refuses the whole list and leaves
 * the caller's entries as they were.
 */
#include "ui/progsetup/server_values.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace progsetup {

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Compares the exact text, case included, and keeps the first position: adding "a", "b", "a"
// leaves "a", "b".
void addOnce(std::vector<std::string>& to, std::string_view value) {
  if (std::find(to.begin(), to.end(), value) == to.end()) to.emplace_back(value);
}

// Also the order in which the area kinds are listed; a kind must be in this table to become an
// item.
constexpr u32 kAreaBits[] = {0x8, 0x10, 0x20, 0x40, 0x80, 0x2000};

}  // namespace

std::vector<ExclusionItem> readExclusions(std::string_view exclude, u32 flags) {
  std::vector<ExclusionItem> items;
  for (u32 bit : kAreaBits)
    if (flags & bit) items.push_back({bit, {}});
  size_t at = 0;
  // Empty pieces are skipped, so "a;;b;" gives "a" and "b". The last piece may end without ';':
  // its end is then the text's size, and the step past it ends the loop.
  while (at <= exclude.size()) {
    size_t end = exclude.find(';', at);
    if (end == std::string_view::npos) end = exclude.size();
    if (end > at) items.push_back({0, std::string(exclude.substr(at, end - at))});
    at = end + 1;
  }
  return items;
}

// A path that does not fit is skipped, not cut, and a shorter one after it may still get in. With
// a limit of 10, "abcdef" takes 7 with its ';', "xyz" would make 11 and is left out, and "de"
// makes exactly 10.
ExclusionValues joinExclusions(const std::vector<ExclusionItem>& items, size_t limit) {
  ExclusionValues v;
  for (const auto& item : items) {
    if (item.area) {
      v.flags |= item.area;
    } else if (item.path.size() < kExcludePathLimit &&
               v.exclude.size() + item.path.size() + 1 <= limit) {
      // Kept as typed: the server compares without regard to case, and Linux names have case.
      v.exclude += item.path + ";";
    }
  }
  return v;
}

bool exclusionFits(const std::vector<ExclusionItem>& items, std::string_view path, size_t limit) {
  // An empty path would be stored as a lone ';', which readExclusions drops.
  if (path.empty() || path.size() >= kExcludePathLimit) return false;
  return joinExclusions(items, limit).exclude.size() + path.size() + 1 <= limit;
}

bool parseDotted(std::string_view text, u32* address) {
  *address = 0;
  if (text.find('.') == std::string_view::npos) return true;
  u32 parts[4] = {};
  int count = 0;
  size_t at = 0;
  while (count < 4) {
    size_t end = text.find('.', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    // An empty part, as in "1..2" or "1.2.", fails here. Three digits at most also keep the sum
    // below from overflowing before its range is tested.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    u32 n = 0;
    for (char c : part) n = n * 10 + static_cast<u32>(c - '0');
    if (n > 255) return false;
    parts[count++] = n;
    if (last) break;
    at = end + 1;
  }
  // A third part without a dot after it is not taken.
  if (count == 3) parts[2] = 0;
  *address = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  return true;
}

std::string formatDotted(u32 a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

// Both tables are indexed by a section's place in UpdateSections, so their orders must agree with
// each other and with kSecurityUpdate.
const std::array<const char*, kUpdateSections> kUpdateSectionNames = {
    "FileUpdate", "QnsUpdate", "SPUpdate", "SecurityUpdate", "TaskUpdate"};
const std::array<const char*, kUpdateSections> kUpdateFiles = {
    "sp32.tmd", "qdf30.tmd", "minisp.tmd", "orx32s.dat", "orx32c.dat"};

bool sharedLocation(const UpdateSections& sections, std::string* location) {
  location->clear();
  if (std::all_of(sections.begin(), sections.end(),
                  [](const UpdateSection& s) { return s.address.empty(); }))
    return true;
  const std::string& security = sections[kSecurityUpdate].address;
  const size_t file = std::string_view(kUpdateFiles[kSecurityUpdate]).size();
  // An address shorter than its own file name cannot be the shared place plus that name.
  if (security.size() < file) return false;
  // The place is worked out from the security address alone: "srv/orx32s.dat" loses 10 characters
  // and leaves "srv/". The first section must then be "srv/sp32.tmd" in any letter case, and so
  // on.
  const std::string place = security.substr(0, security.size() - file);
  for (int i = 0; i < kUpdateSections; ++i) {
    if (i == kSecurityUpdate) continue;
    if (!equalNoCase(sections[i].address, place + kUpdateFiles[i])) return false;
  }
  *location = place;
  return true;
}

void applyLocation(UpdateSections& sections, std::string location) {
  // A folder and an address both take '/' before the file's name here.
  if (!location.empty() && location.back() != '\\' && location.back() != '/') location += '/';
  // An empty location gets no file names, so sharedLocation reads the result back as shared and
  // empty.
  for (int i = 0; i < kUpdateSections; ++i)
    sections[i].address = location.empty() ? std::string() : location + kUpdateFiles[i];
}

AlertList parseAlerts(const std::vector<std::string>& entries) {
  AlertList list;
  for (const std::string& e : entries) {
    if (e == "DOMAIN:") {
      list.special |= kAlertDomain;
    } else if (e == "CURRENT:") {
      list.special |= kAlertCurrent;
    } else if (startsWithNoCase(e, "PASS:")) {
      // "PASS:" password CR profile; one without its CR is no profile entry.
      const size_t cr = e.find('\r', 5);
      if (cr == std::string::npos) continue;
      list.codedPassword = e.substr(5, cr - 5);
      list.profile = e.substr(cr + 1);
      list.hasProfile = true;
    } else if (startsWithNoCase(e, "SMTP:")) {
      addOnce(list.smtp, std::string_view(e).substr(5));
    } else if (startsWithNoCase(e, "MS:")) {
      addOnce(list.ms, std::string_view(e).substr(3));
    } else if (startsWithNoCase(e, "RAW:")) {
      addOnce(list.raw, std::string_view(e).substr(4));
    } else {
      addOnce(list.internal, e);
    }
  }
  return list;
}

bool buildAlerts(const AlertList& list, std::vector<std::string>* entries) {
  // Built aside, so that a refusal leaves the caller's list alone.
  std::vector<std::string> out;
  if (list.special & kAlertDomain) out.push_back("DOMAIN:");
  if (list.special & kAlertCurrent) out.push_back("CURRENT:");
  auto add = [&out](const std::vector<std::string>& names, std::string_view prefix) {
    for (const auto& n : names) addOnce(out, std::string(prefix) + n);
  };
  add(list.internal, "");
  add(list.smtp, "SMTP:");
  add(list.ms, "MS:");
  add(list.raw, "RAW:");
  if (!list.profile.empty()) out.push_back("PASS:\r" + list.profile);
  // Every entry counts with its own closing zero: "DOMAIN:" alone makes 1 + 7 + 1 = 9 bytes.
  size_t bytes = 1;  // the list's closing zero
  for (const auto& e : out) bytes += e.size() + 1;
  if (bytes > kAlertListLimit) return false;
  *entries = std::move(out);
  return true;
}

}  // namespace progsetup
