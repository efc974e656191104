/*
 * Checks the text of class-3 requests without touching the disk. Two functions take a request's
 * text apart and return false when it doesn't have the expected form; the other two judge a
 * setting by its section, key or value.
 */
#include "engine/info/request_names.h"

#include <cstring>

#include "core/module_names.h"
#include "platform/win/text.h"
#include "protocol/message_ids.h"

namespace qn::info {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// "RW\scan.ini" gives prefix "RW\" and name "scan.ini". When the rest is refused, prefix may
// already be filled, so the outputs count only on true.
bool splitSymbolicName(std::string_view text, std::string& prefix, std::string& name) {
  prefix.clear();
  for (std::string_view p : {"ro\\", "rw\\", "sys\\", "win\\", "tmp\\"}) {
    if (plat::asciiIStartsWith(text, p)) {
      prefix = text.substr(0, p.size());
      text.remove_prefix(p.size());
      break;
    }
  }
  if (!isBareFileName(text)) return false;
  name = text;
  return true;
}

bool floppyTexts(const MessageBody& body, std::string& first, std::string& second) {
  const char* field = reinterpret_cast<const char*>(body.bytes + kFloppyTexts);
  const void* end = std::memchr(field, 0, kFloppyTextsSize);
  if (!end) return false;
  size_t firstLength = static_cast<const char*>(end) - field;
  // Can't wrap, as the NUL lies inside the field; it is 0 when that NUL is the last byte, leaving
  // no room for a second text.
  size_t rest = kFloppyTextsSize - firstLength - 1;
  const char* next = field + firstLength + 1;
  const void* end2 = rest ? std::memchr(next, 0, rest) : nullptr;
  if (!end2) return false;
  first.assign(field, firstLength);
  second.assign(next, static_cast<const char*>(end2) - next);
  return true;
}

bool isSecretSetting(std::string_view key) {
  // Matches anywhere in the key and in any case, so "DbPassword" counts.
  const std::string lower = plat::asciiLower(key);
  return lower.find("pass") != std::string::npos || lower.find("secret") != std::string::npos;
}

bool isModuleSettingValid(std::string_view section, std::string_view key, std::string_view value) {
  // Trimmed first, so " dbfengine " is still held to the module rule.
  if (!plat::asciiIEquals(trimmed(section), "Server") ||
      !plat::asciiIEquals(trimmed(key), "DbfEngine"))
    return true;
  return trimmed(value).empty() || !programFolderModule(value).empty();
}

}  // namespace qn::info
