// The property block of one task: "key=value" texts, each ended by a NUL, the whole ended by an
// empty text. Keys compare without regard to ASCII case and occur at most once. This is the form
// the tasks file stores and the task generator writes. Not thread-safe: the owner locks.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace qn::tasks {

class PropertyBlock {
 public:
  // Parses a stored block (its final empty text included). False when the bytes are not exactly
  // such a block: no final empty text, or bytes after it.
  static bool parse(std::string_view bytes, PropertyBlock& out);
  // The stored form, final empty text included.
  std::string bytes() const;
  // Length of bytes().
  size_t size() const { return size_; }
  size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The value of key, or nothing when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  // Value or empty text.
  std::string value(std::string_view key) const { return get(key).value_or(std::string()); }
  // Sets key to value; an empty value removes the key. A value of the old length is overwritten
  // in place; otherwise the entry moves to the end. True when the block changed.
  bool set(std::string_view key, std::string_view value);
  // Removes the key; true when it was there.
  bool remove(std::string_view key);
  // Removes every entry whose text begins with prefix (no regard to case) and that keep does not
  // protect; the number removed.
  size_t removePrefix(std::string_view prefix,
                      const std::function<bool(std::string_view key)>& keep = nullptr);
  // Calls f(key, value) for every entry in order; an entry without '=' is all key.
  void forEach(const std::function<void(std::string_view, std::string_view)>& f) const;

  bool operator==(const PropertyBlock& o) const { return entries_ == o.entries_; }

 private:
  // Index of the entry for key, or -1.
  long find(std::string_view key) const;

  std::vector<std::string> entries_;  // "key=value", without their NULs
  size_t size_ = 1;                   // the final empty text
};

// Hexadecimal property numbers: "%08x" out, aatox-style in.
std::string hexProperty(u32 v);
u32 hexValue(std::string_view text);

}  // namespace qn::tasks
