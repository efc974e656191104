/*
 * Keeps a task's properties as an ordered list of "key=value" texts and converts them to and from
 * the NUL-separated stored form. Lookups scan the list from the front, and both get and set rely
 * on the same search. A running size, starting at 1 for the final empty text, is adjusted with
 * each entry added or removed, so the stored length is known without building it.
 */
#include "engine/tasks/property_block.h"

#include <cstdio>

#include "core/text_routines.h"
#include "platform/win/text.h"

namespace qn::tasks {
namespace {

// The entry's key part: up to its first '='.
std::string_view keyOf(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

// For "A=1", NUL, NUL the first entry ends at 3, the empty text is found at 4, and 4 + 1 equals
// the 5 bytes given. On false, out may hold the entries read so far.
bool PropertyBlock::parse(std::string_view bytes, PropertyBlock& out) {
  out = PropertyBlock();
  size_t pos = 0;
  for (;;) {
    size_t nul = bytes.find('\0', pos);
    if (nul == std::string_view::npos) return false;  // no final empty text
    if (nul == pos) break;
    out.entries_.emplace_back(bytes.substr(pos, nul - pos));
    out.size_ += nul - pos + 1;
    pos = nul + 1;
  }
  return pos + 1 == bytes.size();
}

std::string PropertyBlock::bytes() const {
  std::string out;
  out.reserve(size_);
  for (const auto& e : entries_) {
    out += e;
    out += '\0';
  }
  out += '\0';
  return out;
}

long PropertyBlock::find(std::string_view key) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& e = entries_[i];
    // Requiring '=' right after the key's length keeps "Task" from matching "TaskName=x"; the size
    // test comes first to keep the index in range. An entry without '=' is never found.
    if (e.size() > key.size() && e[key.size()] == '=' && plat::asciiIStartsWith(e, key))
      return static_cast<long>(i);
  }
  return -1;
}

std::optional<std::string> PropertyBlock::get(std::string_view key) const {
  long i = find(key);
  if (i < 0) return std::nullopt;
  return entries_[i].substr(key.size() + 1);
}

bool PropertyBlock::set(std::string_view key, std::string_view value) {
  long i = find(key);
  if (i >= 0) {
    std::string& e = entries_[i];
    // Turning "A=1" into "A=2" keeps the entry's place and its key's spelling; "A=10" is erased
    // and appended with the caller's spelling. An empty value skips this branch, so it falls
    // through to the erase.
    if (!value.empty() && e.size() - key.size() - 1 == value.size()) {
      if (std::string_view(e).substr(key.size() + 1) == value) return false;
      e.replace(key.size() + 1, value.size(), value);
      return true;
    }
    size_ -= e.size() + 1;
    entries_.erase(entries_.begin() + i);
  }
  if (value.empty()) return i >= 0;
  std::string entry;
  entry.reserve(key.size() + 1 + value.size());
  entry.append(key).append("=").append(value);
  size_ += entry.size() + 1;
  entries_.push_back(std::move(entry));
  return true;
}

bool PropertyBlock::remove(std::string_view key) { return set(key, {}); }

size_t PropertyBlock::removePrefix(std::string_view prefix,
                                   const std::function<bool(std::string_view)>& keep) {
  size_t removed = 0;
  for (size_t i = 0; i < entries_.size();) {
    const std::string& e = entries_[i];
    // The prefix is compared with the whole entry text, while keep sees only the key.
    if (plat::asciiIStartsWith(e, prefix) && !(keep && keep(keyOf(e)))) {
      size_ -= e.size() + 1;
      entries_.erase(entries_.begin() + static_cast<long>(i));
      ++removed;
    } else {
      // Advances only when nothing was erased, since an erase moves the next entry into this
      // index.
      ++i;
    }
  }
  return removed;
}

void PropertyBlock::forEach(
    const std::function<void(std::string_view, std::string_view)>& f) const {
  for (const auto& e : entries_) {
    std::string_view k = keyOf(e);
    // For an entry without '=' the substr would start past its end and throw, so the value is
    // empty instead.
    std::string_view v = k.size() < e.size() ? std::string_view(e).substr(k.size() + 1) : "";
    f(k, v);
  }
}

std::string hexProperty(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

u32 hexValue(std::string_view text) {
  // A view need not end in a NUL, which the C-string call needs.
  std::string copy(text);
  return aatox(copy.c_str());
}

}  // namespace qn::tasks
