/*
 * Turns filter choices into records, runs them over the virus list, and stores the user's own
 * filters in the registry. A choice becomes a VirusFilterRecord through fixedFilterRecord or
 * searchFilter; filterHandle swaps a record for a number that can be posted, and filterRecord
 * turns it back. collectViruses then copies the matching entries into rows that sortViruses orders
 * and virusCell prints. VirusFilterStore works apart from this path: Open must succeed before it
 * can load or change anything, and each filter is spread over three registry values.
 */
#include "ui/console/views/virus_filters.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/win/win_error.h"

namespace qn::console {

namespace {

bool endsWithNoCase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

// strnlen bounds the read, so a fixed field filled to its last byte without a terminating zero is
// still read correctly.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The column's attribute: byte (0 A, 1 B) and bits.
struct ColumnBits {
  int byte;
  u8 bits;
};
// Indexed by column number. Entry 0 stands for the name column and has no bits; where a column has
// two bits, as with 0x03, either one counts as present.
constexpr ColumnBits kColumns[7] = {{0, 0},    {0, 0x03}, {1, 0x08}, {0, 0x18},
                                    {0, 0x04}, {1, 0x02}, {0, 0x20}};

u8 columnValue(const _SVirusInfo& r, int column) {
  const ColumnBits& c = kColumns[column];
  return (c.byte == 0 ? r.attributes : r.attributes2) & c.bits;
}

// Case decides only between names that are otherwise equal. The result is therefore 0 just for
// identical names, which puts exact duplicates side by side for collectViruses.
int nameOrder(const _SVirusInfo& a, const _SVirusInfo& b) {
  int c = strncasecmp(a.name, b.name, sizeof a.name);
  return c != 0 ? c : std::strncmp(a.name, b.name, sizeof a.name);
}

std::vector<plat::RegValueChange> setChanges(const VirusFilterRecord& r) {
  const std::string name = field(r.name, sizeof r.name);
  const std::string mask = field(r.pattern, sizeof r.pattern);
  auto dword = [](u32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // The text's terminating zero is part of the stored data, as is usual for REG_SZ.
  return {{name, false, plat::kRegSz, mask + std::string(1, '\0')},
          {name + "_mask", false, plat::kRegDword, dword(r.mask)},
          {name + "_settings", false, plat::kRegDword, dword(r.values)}};
}

std::vector<plat::RegValueChange> deleteChanges(const std::string& name) {
  return {{name, true, 0, {}}, {name + "_mask", true, 0, {}}, {name + "_settings", true, 0, {}}};
}

}  // namespace

u32 filterOfName(const char* name) {
  // A null or empty name yields 0 and ends as VFC_OTHER. For "eddy", 'e' becomes 'E' (0x45) and
  // the result is 0x4501.
  const unsigned char c = name ? static_cast<unsigned char>(name[0]) : 0;
  if (c >= 'a' && c <= 'z') return letterFilter(static_cast<char>(c - 'a' + 'A'));
  if (c >= 'A' && c <= 'Z') return letterFilter(static_cast<char>(c));
  if (c >= '0' && c <= '9') return VFC_DIGIT;
  return VFC_OTHER;
}

BoxState boxState(const VirusFilterRecord& record, u32 bits) {
  if ((record.mask & bits) == 0) return kBoxIndeterminate;
  return (record.values & bits) != 0 ? kBoxChecked : kBoxUnchecked;
}

// Bits are only ever added, so start from a zeroed record: unchecked does not remove a wanted bit
// that is already set.
void addBoxState(VirusFilterRecord& record, u32 bits, BoxState state) {
  if (state == kBoxIndeterminate) return;
  record.mask |= bits;
  if (state == kBoxChecked) record.values |= bits;
}

void copyField(char* out, size_t size, const std::string& text, size_t max) {
  // size must be at least 1, or size - 1 wraps around. When text is cut, n moves back to the start
  // of a UTF-8 character: "abé" has 4 bytes, and with max 3 the byte at 3 is a continuation byte,
  // so n drops to 2 and "ab" is copied.
  size_t n = std::min({text.size(), max, size - 1});
  // Never split a character of several bytes.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  // Filling the whole remainder terminates the text and leaves no old bytes behind it.
  std::memset(out + n, 0, size - n);
}

VirusFilterRecord fixedFilterRecord(u32 code) {
  VirusFilterRecord r{};
  // The low byte gives the kind and the next byte the letter, so 0x4501 yields "E*".
  switch (code & 0xFF) {
    case VFC_LETTER:
      r.pattern[0] = static_cast<char>((code >> 8) & 0xFF);
      r.pattern[1] = '*';
      break;
    case VFC_IN_THE_WILD:
      r.mask = r.values = VF_IN_THE_WILD;
      r.pattern[0] = '*';
      break;
    case VFC_CARE:
      r.mask = r.values = VF_CARE;
      r.pattern[0] = '*';
      break;
    default:
      break;
  }
  return r;
}

VirusFilterRecord searchFilter(const std::string& text, bool advanced, const BoxState states[6]) {
  VirusFilterRecord r{};
  // The limit of 28 leaves room for the two asterisks a simple search may add: at most 30
  // characters, within the 31 allowed below. "form" becomes "*form*". states is read only for an
  // advanced search.
  copyField(r.pattern, sizeof r.pattern, text, 28);
  if (advanced) {
    for (int i = 0; i < 6; ++i) addBoxState(r, kAttributeBoxes[i].bits, states[i]);
  } else if (std::strpbrk(r.pattern, "*?") == nullptr) {
    const std::string inner = r.pattern;
    copyField(r.pattern, sizeof r.pattern, "*" + inner + "*", 31);
  }
  return r;
}

std::vector<_SVirusInfo> collectViruses(CViruses& list, u32 code, const VirusFilterRecord* record) {
  // A list mapped before the server published it holds nothing and never reloads.
  if (list.GetVirusNumber() == 0) list = CViruses();
  std::vector<_SVirusInfo> rows;
  for (const _SVirusInfo* v = record ? list.FindFirstVirus(record) : list.FindFirstVirus(code);
       v != nullptr; v = list.FindNextVirus())
    rows.push_back(*v);
  // Must come before the unique call, which removes only neighbouring duplicates. Being stable, it
  // keeps the earliest record of each name in front, and that one survives.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const _SVirusInfo& a, const _SVirusInfo& b) { return nameOrder(a, b) < 0; });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const _SVirusInfo& a, const _SVirusInfo& b) {
                           return std::strncmp(a.name, b.name, sizeof a.name) == 0;
                         }),
             rows.end());
  return rows;
}

void sortViruses(std::vector<_SVirusInfo>& rows, u32 key) {
  const bool reverse = (key & 0x80000000u) != 0;
  // For example, 0x80000003 sorts by column 3 in reverse.
  const int column = static_cast<int>(key & 0x7FFFFFFF);
  if (column == 0 || column > 6) {
    std::stable_sort(rows.begin(), rows.end(), [reverse](const _SVirusInfo& a, const _SVirusInfo& b) {
      // Swapping the arguments, rather than negating the result, keeps equal names equal, as a
      // sort predicate must.
      return reverse ? nameOrder(b, a) < 0 : nameOrder(a, b) < 0;
    });
    return;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [reverse, column](const _SVirusInfo& a, const _SVirusInfo& b) {
                     const bool ha = columnValue(a, column) != 0, hb = columnValue(b, column) != 0;
                     // Rows that agree on the attribute compare as equal and keep their previous
                     // order, so an earlier sort by name survives within both halves.
                     return reverse ? (!ha && hb) : (ha && !hb);
                   });
}

std::string virusCell(const _SVirusInfo& row, int column) {
  if (column == 0) return field(row.name, sizeof row.name);
  if (column < 1 || column > 6) return {};
  return columnValue(row, column) != 0 ? "  !!!" : "";
}

namespace {
std::mutex gHandlesLock;
// filterRecord returns pointers into this deque that are used after the lock is released, so
// elements must never be erased or altered.
std::deque<VirusFilterRecord> gHandles;  // never moves its elements on push_back
}  // namespace

bool sameFilter(const VirusFilterRecord& a, const VirusFilterRecord& b) {
  return std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
         std::strncmp(a.pattern, b.pattern, sizeof a.pattern) == 0 && a.mask == b.mask &&
         a.values == b.values;
}

u32 filterHandle(const VirusFilterRecord& record) {
  // Held across both search and insertion, so two threads cannot add the same record twice. The
  // handle is the index plus 0x10000: the third record gets 0x10002.
  std::lock_guard<std::mutex> hold(gHandlesLock);
  for (size_t i = 0; i < gHandles.size(); ++i)
    if (sameFilter(gHandles[i], record)) return 0x10000u + static_cast<u32>(i);
  VirusFilterRecord copy{};
  copyField(copy.name, sizeof copy.name, std::string(record.name, strnlen(record.name, 260)), 259);
  copyField(copy.pattern, sizeof copy.pattern,
            std::string(record.pattern, strnlen(record.pattern, 32)), 31);
  copy.mask = record.mask;
  copy.values = record.values;
  gHandles.push_back(copy);
  return 0x10000u + static_cast<u32>(gHandles.size() - 1);
}

const VirusFilterRecord* filterRecord(u32 value) {
  if (value < 0x10000u) return nullptr;
  std::lock_guard<std::mutex> hold(gHandlesLock);
  const size_t i = value - 0x10000u;
  return i < gHandles.size() ? &gHandles[i] : nullptr;
}

CViruses& consoleViruses() {
  static CViruses list;
  return list;
}

// ---- The user's filters ----

u32 VirusFilterStore::Open() {
  // An open key is kept, so repeated calls do not leak handles.
  if (key_ != 0) return 0;
  return plat::regCreateKey(plat::kHKeyCurrentUser, kKeyPath, &key_);
}

void VirusFilterStore::Close() {
  if (key_ != 0) plat::regCloseKey(key_);
  key_ = 0;
}

std::vector<VirusFilterRecord> VirusFilterStore::Load() const {
  std::vector<VirusFilterRecord> out;
  if (key_ == 0) return out;
  for (u32 index = 0;; ++index) {
    char name[260];
    char data[260];
    // The sizes are both input and output, so they are set again for each value; otherwise a short
    // entry would shrink the room for the next.
    u32 nameSize = sizeof name, dataSize = sizeof data, type = 0;
    const u32 rc = plat::regEnumValue(key_, index, name, &nameSize, &type, data, &dataSize);
    // 259 is Win32's "no more items" and 234 "more data". An oversized value is merely skipped,
    // while any other error ends the loop and returns the filters read so far.
    if (rc == 259 || (rc != 0 && rc != 234)) break;
    if (rc != 0 || type != plat::kRegSz) continue;  // too long for a filter, or not one
    VirusFilterRecord r{};
    copyField(r.name, sizeof r.name, std::string(name, strnlen(name, std::min<u32>(nameSize, 259))),
              259);
    // The stored text may lack its terminating zero.
    copyField(r.pattern, sizeof r.pattern,
              std::string(data, strnlen(data, std::min<u32>(dataSize, sizeof data))), 31);
    // A companion value that is missing or not a 4-byte DWORD leaves its word at 0; with mask 0,
    // no attribute is tested.
    for (auto [suffix, word] : {std::pair{"_mask", &r.mask}, std::pair{"_settings", &r.values}}) {
      u32 value = 0, size = 4, t = 0;
      const std::string valueName = std::string(r.name) + suffix;
      if (plat::regQueryValue(key_, valueName.c_str(), &t, &value, &size) == 0 &&
          t == plat::kRegDword && size == 4)
        *word = value;
    }
    out.push_back(r);
  }
  return out;
}

u32 VirusFilterStore::Save(const VirusFilterRecord& record) const {
  if (key_ == 0) return plat::kErrInvalidHandle;
  return plat::regChangeValues(key_, setChanges(record));
}

u32 VirusFilterStore::Delete(const std::string& name) const {
  if (key_ == 0) return plat::kErrInvalidHandle;
  return plat::regChangeValues(key_, deleteChanges(name));
}

u32 VirusFilterStore::Replace(const std::string& oldName, const VirusFilterRecord& record) const {
  if (key_ == 0) return plat::kErrInvalidHandle;
  // Deletions go in ahead of the new values, so a record that keeps its old name is not listed for
  // deletion after being set.
  std::vector<plat::RegValueChange> changes = deleteChanges(oldName);
  for (auto& c : setChanges(record)) changes.push_back(std::move(c));
  return plat::regChangeValues(key_, changes);
}

u32 VirusFilterStore::CheckName(const std::string& name, const std::vector<std::string>& others) {
  if (name.empty() || name.size() > 259) return plat::kErrInvalidName;
  // Unsigned, so the bytes of UTF-8 characters count as 0x80 and above instead of negative numbers
  // that would fail the test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return plat::kErrInvalidName;
  // A filter called "boot_mask" would share its registry value with the mask of a filter called
  // "boot".
  if (endsWithNoCase(name, "_mask") || endsWithNoCase(name, "_settings")) return plat::kErrInvalidName;
  // Registry value names ignore case, so names differing only in case would overwrite each other.
  for (const std::string& other : others)
    if (strcasecmp(other.c_str(), name.c_str()) == 0) return plat::kErrAlreadyExists;
  return 0;
}

}  // namespace qn::console
