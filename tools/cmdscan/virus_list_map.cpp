/*
 * Reads the definitions version, date and virus records through one view, laid either over the
 * server's shared mapping or over a private copy of bytes. Map and Adopt both drop the former
 * source first, so at most one of the two backs the view. The version texts are formatted from the
 * view's header fields, while the browser takes the sorted records once and filters that vector as
 * often as it likes.
 */
#include "tools/cmdscan/virus_list_map.h"

#include <algorithm>

#include "core/wildcards.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

u32 CVirusListMap::Map() {
  Unmap();
  auto m = plat::SharedMapping::openReadOnly(kVirusListName);
  if (!m) {
    // A failed open must not look like success, so a last error of 0 becomes 2, file not found.
    u32 e = plat::getLastError();
    return e ? e : 2;
  }
  // A list that cannot hold its header is not one the server made.
  if (!view_.parse(m->data(), m->size())) return 13;
  size_ = m->size();
  mapping_ = std::move(m);
  return 0;
}

void CVirusListMap::Adopt(std::vector<u8> bytes) {
  Unmap();
  // The bytes move into the member before parsing, since the view reads them after this call
  // returns.
  copy_ = std::move(bytes);
  size_ = copy_.size();
  view_.parse(copy_.data(), copy_.size());
}

void CVirusListMap::Unmap() {
  // The view lets go of the bytes before their owner frees them.
  view_.parse(nullptr, 0);
  mapping_.reset();
  copy_.clear();
  size_ = 0;
}

namespace {

// Day, month and year of the "dd.mm.yyyy" date text (one separator of any kind between them).
void dateParts(std::string_view date, std::string& day, std::string& month, std::string& year) {
  auto part = [&](size_t at, size_t n) {
    // substr throws when it starts past the end, so a short date gives empty parts: "14.12" yields
    // "14", "12" and "".
    return at < date.size() ? std::string(date.substr(at, n)) : std::string();
  };
  day = part(0, 2);
  month = part(3, 2);
  year = part(6, 4);
}

}  // namespace

std::string CVirusListMap::VersionLine(const std::string& format) const {
  std::string d, m, y;
  dateParts(view_.date(), d, m, y);
  const u16 major = view_.majorVersion();
  return plat::formatText(format,
                          {static_cast<unsigned>(major >> 8), static_cast<unsigned>(major & 0xFF),
                           static_cast<unsigned>(view_.minorVersion() & 0xFF), d, m, y});
}

std::string CVirusListMap::FormatQdfAge(const std::string& format) const {
  std::string d, m, y;
  dateParts(view_.date(), d, m, y);
  return plat::formatText(format, {d, m, y});
}

std::vector<VirusListRecord> CVirusListMap::SortedRecords() const {
  std::vector<VirusListRecord> all;
  const u32 n = view_.count();
  all.reserve(n);
  for (u32 i = 0; i < n; ++i) {
    VirusListRecord r;
    if (view_.record(i, r)) all.push_back(r);
  }
  // Sorting on lower-cased names brings equal names together for the loop below, which compares
  // only with the last one kept.
  std::stable_sort(all.begin(), all.end(), [](const VirusListRecord& a, const VirusListRecord& b) {
    return plat::asciiLower(a.name) < plat::asciiLower(b.name);
  });
  std::vector<VirusListRecord> kept;
  kept.reserve(all.size());
  for (const auto& r : all) {
    if (!kept.empty() && kept.back().name == r.name) continue;
    kept.push_back(r);
  }
  return kept;
}

std::string CVirusListMap::EntryText(const VirusListRecord& r) {
  std::string s(5, '.');
  // One letter serves two attributes and C wins: a record with both bits shows C.
  if (r.attribute1 & 0x01)
    s[0] = 'C';
  else if (r.attribute2 & 0x08)
    s[0] = 'M';
  if (r.attribute1 & 0x02) s[1] = 'E';
  // Either of the two bits, 0x08 or 0x10, gives the B.
  if (r.attribute1 & 0x18) s[2] = 'B';
  if (r.attribute1 & 0x04) s[3] = 'R';
  if (r.attribute2 & 0x02) s[4] = 'W';
  s += ' ';
  s += r.name;
  return s;
}

std::vector<std::string> CVirusListMap::Filter(const std::vector<VirusListRecord>& records,
                                               const std::string& filter) {
  std::vector<std::string> out;
  const bool all = filter == "*";
  const std::string pattern = plat::asciiUpper(filter);
  for (const auto& r : records) {
    if (!all && !aMatchesWildcards(pattern.c_str(), plat::asciiUpper(r.name).c_str())) continue;
    out.push_back(EntryText(r));
  }
  return out;
}
