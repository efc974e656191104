/*
 * Looks up, changes and writes out a task's settings, held as an ordered list of key and value
 * texts. A lookup returns the first match, or empty text when there is none, which taskHex turns
 * into the caller's default.
 */
#include "engine/scan/scan_task.h"

#include "core/text_routines.h"
#include "platform/win/text.h"

u32 taskHex(const ScanTask& task, std::string_view key, u32 absent) {
  const std::string value = task.property(key);
  return value.empty() ? absent : aatox(value.c_str());
}

std::string PropertyTask::property(std::string_view key) const {
  for (const auto& [k, v] : properties_)
    if (plat::asciiIEquals(k, key)) return v;
  return {};
}

std::string PropertyTask::propertyBlock() const {
  std::string block;
  for (const auto& [k, v] : properties_) {
    block += k;
    block += '=';
    block += v;
    block += '\0';
  }
  block += '\0';
  return block;
}

void PropertyTask::set(std::string_view key, std::string_view value) {
  for (auto it = properties_.begin(); it != properties_.end(); ++it) {
    if (!plat::asciiIEquals(it->first, key)) continue;
    if (value.empty())
      properties_.erase(it);
    else
      it->second = value;
    // The erase above invalidates the iterator, so the loop must not go on.
    return;
  }
  if (!value.empty()) properties_.emplace_back(key, value);
}
