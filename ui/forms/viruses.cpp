/*
 * Walks the records of a shared list and hands out those that pass a filter, one at a time.
 * Loading happens on first need and keeps the mapping, the record count and a copy of the header
 * in the object. Starting a walk stores the filter and rewinds the position, and each further step
 * resumes from that position. A record is copied out of the mapping before it is tested, and the
 * one that passes is kept in the object, where the next match overwrites it.
 */
#include "ui/forms/viruses.h"

#include <cctype>
#include <cstring>

#include "core/wildcards.h"
#include "platform/win/byte_order.h"
#include "platform/win/named_object.h"
#include "protocol/virus_list.h"

CViruses::CViruses() = default;
// A copy takes over the position and the filter as well, so it can continue a walk where the other
// object stands. A user filter is copied only as a pointer.
CViruses::CViruses(const CViruses& other) = default;
CViruses& CViruses::operator=(const CViruses& other) = default;
CViruses::~CViruses() = default;

bool CViruses::LoadQdf() {
  if (loaded_) return true;
  std::shared_ptr<plat::SharedMapping> m = plat::SharedMapping::openReadOnly(kVirusListName);
  // A failed load changes no member, so the next call tries again; after a success the list is not
  // opened again.
  if (!m) return false;
  VirusListView view;
  if (!view.parse(m->data(), m->size())) return false;
  // The version and date getters read this copy, so they keep their values if the list is zeroed
  // later.
  std::memcpy(header_, m->data(), sizeof header_);
  count_ = view.count();
  mapping_ = std::move(m);
  position_ = 0;
  loaded_ = true;
  return true;
}

_SVirusInfo* CViruses::FindFirstVirus(u32 filter) {
  code_ = filter;
  record_ = nullptr;
  // The result can be ignored because FindNextVirus returns null while nothing is loaded.
  LoadQdf();
  position_ = 0;
  return FindNextVirus();
}

_SVirusInfo* CViruses::FindFirstVirus(const VirusFilterRecord* filter) {
  if (!filter) return FindFirstVirus(static_cast<u32>(VFC_ALL));
  LoadQdf();
  code_ = 0;
  // A non-null record_ takes precedence over code_ in passes.
  record_ = filter;
  position_ = 0;
  return FindNextVirus();
}

_SVirusInfo* CViruses::FindNextVirus() {
  if (!loaded_ || !mapping_) return nullptr;
  if (!record_ && (code_ & 0xFF) == VFC_NONE) {
    position_ = count_;
    return nullptr;
  }
  // Parsed anew on each call because the shared bytes may have changed since count_ was taken.
  VirusListView view;
  view.parse(mapping_->data(), mapping_->size());
  while (position_ < count_) {
    const u8* raw = static_cast<const u8*>(mapping_->data()) + kVirusListHeaderSize +
                    static_cast<size_t>(position_) * kVirusListRecordSize;
    ++position_;
    // position_ is already one past the record at raw: with 2 records left, the second gives 2 > 2
    // and is read, a third gives 3 > 2 and stops.
    if (position_ > view.count()) break;  // the server zeroed the list meanwhile
    // Filtering and the caller both use this copy, so a change in the mapping cannot come between
    // the test and the result.
    _SVirusInfo r;
    std::memcpy(&r, raw, sizeof r);
    r.name[sizeof r.name - 1] = 0;
    _SVirusInfo* out = nullptr;
    if (Filter(&r, out)) {
      current_ = r;
      return &current_;
    }
  }
  return nullptr;
}

bool CViruses::Filter(const _SVirusInfo* record, _SVirusInfo*& result) {
  result = nullptr;
  if (!record || !passes(*record)) return false;
  result = const_cast<_SVirusInfo*>(record);
  return true;
}

namespace {

// Whether any of a group's bits is set, for the record and for the wanted values.
bool groupAgrees(u32 mask, u32 group, bool recordHas, u32 values) {
  // Groups compare as a whole: for VF_BOOT (0x18), a record with 0x08 agrees with wanted values of
  // 0x10, since both are nonzero.
  if (!(mask & group)) return true;
  return recordHas == ((values & group) != 0);
}

}  // namespace

bool CViruses::passes(const _SVirusInfo& r) const {
  // Unsigned, because toupper is undefined for negative values other than EOF.
  const unsigned char first = static_cast<unsigned char>(r.name[0]);
  if (record_) {
    const u32 mask = record_->mask, values = record_->values;
    if (!groupAgrees(mask, VF_FILE, r.attributes & VF_FILE, values) ||
        !groupAgrees(mask, VF_BOOT, r.attributes & VF_BOOT, values) ||
        !groupAgrees(mask, VF_MEMORY, r.attributes & VF_MEMORY, values) ||
        !groupAgrees(mask, VF_CARE, r.attributes & VF_CARE, values) ||
        !groupAgrees(mask, VF_MACRO, r.attributes2 & 0x08, values) ||
        !groupAgrees(mask, VF_IN_THE_WILD, r.attributes2 & 0x02, values)) {
      return false;
    }
    // The pattern ends within its field whatever the caller left there.
    char pattern[sizeof record_->pattern + 1] = {};
    // The array is one byte longer than the field, so a pattern using all 32 bytes still meets a
    // NUL.
    std::memcpy(pattern, record_->pattern, sizeof record_->pattern);
    return aMatchesWildcards(pattern, r.name);
  }
  switch (code_ & 0xFF) {
    case VFC_ALL:
      return true;
    case VFC_LETTER:
      // Only the record's letter is raised to upper case, so the code must carry a capital.
      return static_cast<u32>(std::toupper(first)) == ((code_ >> 8) & 0xFF);
    case VFC_DIGIT:
      return first >= '0' && first <= '9';
    case VFC_OTHER:
      // Lower-case initials count as other, and so does an empty name.
      return !(first >= '0' && first <= '9') && !(first >= 'A' && first <= 'Z');
    case VFC_IN_THE_WILD:
      return r.attributes2 & 0x02;
    case VFC_CARE:
      return r.attributes & 0x20;
    default:
      return false;
  }
}

u16 CViruses::GetMajorVersion() {
  return LoadQdf() ? plat::loadLe16(header_ + kVirusListMajor) : 0;
}

u16 CViruses::GetMinorVersion() {
  return LoadQdf() ? plat::loadLe16(header_ + kVirusListMinor) : 0;
}

void CViruses::GetCompilingDate(char* buffer, u32* length) {
  // The arguments are checked before LoadQdf, so a call that cannot succeed does not open the
  // list.
  if (!buffer || !length || *length < kVirusListDateSize || !LoadQdf()) return;
  std::memcpy(buffer, header_ + kVirusListDate, kVirusListDateSize);
  *length = kVirusListDateSize;
}
