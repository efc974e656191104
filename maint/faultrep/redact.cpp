/*
 * Blanks passwords in ini text and in tasks files, and lists each replacement without its old
 * value. Both entry points apply the same rule to an entry: a key that isSecretKey accepts loses
 * its whole value, and any other value goes through redactValue, which cuts out only the password
 * parts. Text equal to kRedacted counts as unchanged throughout, so running the output through
 * again reports nothing new. The ini path also deciphers its input first and writes plain text.
 */
#include "maint/faultrep/redact.h"

#include <cstdlib>

#include "core/ini.h"
#include "engine/tasks/tasks_file.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"

namespace qn::faultrep {
namespace {

constexpr std::string_view kPassItem = "PASS:";
// Characters that end an address to the left of its '@'.
constexpr std::string_view kAddressStops = " \t\r\n;,\"'<>()[]";
// List items "SMTP:name@host" and the like are addresses, not logins.
constexpr std::string_view kAddressKinds[] = {"SMTP", "MS", "RAW", "MAILTO", "DOMAIN", "CURRENT"};

// The size test comes first because a longer part can never match.
bool containsNoCase(std::string_view s, std::string_view part) {
  if (part.size() > s.size()) return false;
  for (size_t i = 0; i + part.size() <= s.size(); ++i) {
    if (plat::asciiIStartsWith(s.substr(i), part)) return true;
  }
  return false;
}

// The password of every "PASS:" item: from after the prefix to the carriage return before the
// profile name, else to the end (a password holding ';' must not leak its tail as a new item).
bool redactPassItems(std::string& v) {
  bool changed = false;
  size_t i = 0;
  while (i < v.size()) {
    // An item starts only at the beginning of the value or right after ';', so "PASS:" inside
    // other text is not taken for one.
    if ((i == 0 || v[i - 1] == ';') &&
        plat::asciiIStartsWith(std::string_view(v).substr(i), kPassItem)) {
      size_t from = i + kPassItem.size();
      size_t to = v.find('\r', from);
      if (to == std::string::npos) to = v.size();
      if (std::string_view(v).substr(from, to - from) != kRedacted) {
        v.replace(from, to - from, kRedacted);
        changed = true;
      }
      // Resumes just past the replacement. This holds in the unchanged case too, since the text
      // there is already kRedacted.
      i = from + std::string_view(kRedacted).size();
      continue;
    }
    ++i;
  }
  return changed;
}

// user:password@host: the password is what follows the first ':' of the user part. The user
// part starts after "://" when the address has a scheme. The search runs over every '@', so a
// password that holds '@' ends redacted as a whole.
bool redactLogins(std::string& v) {
  bool changed = false;
  size_t at = v.find('@');
  while (at != std::string::npos) {
    size_t start = 0;
    if (at > 0) {
      size_t stop = v.find_last_of(kAddressStops, at - 1);
      start = stop == std::string::npos ? 0 : stop + 1;
    }
    std::string_view token = std::string_view(v).substr(start, at - start);
    size_t user = token.find("://");
    bool scheme = user != std::string_view::npos;
    user = scheme ? user + 3 : 0;
    size_t colon = token.find(':', user);
    // A colon with nothing after it holds no password, so "joe:@host" stays as it is.
    bool login = colon != std::string_view::npos && colon + 1 < token.size();
    if (login && !scheme) {
      std::string_view kind = token.substr(0, colon);
      for (std::string_view k : kAddressKinds) {
        if (plat::asciiIEquals(kind, k)) login = false;
      }
    }
    if (login) {
      size_t from = start + colon + 1;
      if (std::string_view(v).substr(from, at - from) != kRedacted) {
        v.replace(from, at - from, kRedacted);
        changed = true;
        // The replacement may differ in length from the password, so the position of the same '@'
        // is worked out again before the search moves on.
        at = from + std::string_view(kRedacted).size();
      }
    }
    // '@' is not a stop character, so a later one sees the whole login again. In "joe:p@ss@host"
    // the first pass replaces "p", and the second replaces everything from the colon to the last
    // '@'.
    at = v.find('@', at + 1);
  }
  return changed;
}

}  // namespace

// Matching "pass" anywhere is deliberately wide: "SmtpPassword" is caught, and so is "Bypass".
// "CodeString" counts only at the start of the key.
bool isSecretKey(std::string_view key) {
  return containsNoCase(key, "pass") || containsNoCase(key, "secret") ||
         plat::asciiIStartsWith(key, "CodeString");
}

bool redactValue(std::string& value) {
  // Both passes must run, so their results are stored before they are joined; a direct || would
  // skip the logins once a PASS item had changed.
  bool a = redactPassItems(value);
  bool b = redactLogins(value);
  return a || b;
}

std::string redactIni(std::string_view text, std::string_view label,
                      std::vector<std::string>& changes) {
  plat::ProfileDoc doc = plat::ProfileDoc::parse(text);
  const plat::ProfileEntry* flag = doc.findEntry("Encryption", "Enabled");
  const bool ciphered =
      flag && std::atoi(std::string(plat::profileValueUnquoted(flag->value)).c_str()) != 0;
  auto plain = [ciphered](const std::string& stored, std::string& out) {
    if (!ciphered) {
      out = stored;
      return true;
    }
    if (stored.empty()) {
      out.clear();
      return true;
    }
    return iniDecipher(stored, out);
  };
  auto note = [&](const std::string& what) { changes.push_back(std::string(label) + ": " + what); };

  std::string result;
  std::string section, key, value;
  for (const plat::ProfileSection& s : doc.sections) {
    // The output is plain text, so the section that marks the file as ciphered must go; otherwise
    // a reader would try to decipher it again.
    if (plat::asciiIEquals(s.name, "Encryption")) continue;
    // A section name that cannot be deciphered takes all its entries with it, as they would
    // otherwise land under the section before.
    if (!plain(s.name, section)) {
      note("a section whose cipher does not check, left out");
      continue;
    }
    result += "[" + section + "]\r\n";
    for (const plat::ProfileEntry& e : s.entries) {
      if (!plain(e.key, key) || !plain(e.value, value)) {
        note("[" + section + "] an entry whose cipher does not check, left out");
        continue;
      }
      if (!e.hasEquals) {
        result += key + "\r\n";
        continue;
      }
      if (isSecretKey(key)) {
        // An empty secret stays empty, which shows the maintainer that no password was set.
        if (!value.empty() && value != kRedacted) {
          value = kRedacted;
          note("[" + section + "] " + key + " replaced");
        }
      } else if (redactValue(value)) {
        note("[" + section + "] " + key + " (login in its value) replaced");
      }
      result += key + "=" + value + "\r\n";
    }
  }
  return result;
}

// On a parse failure the result is false, out is empty and changes is untouched.
bool redactTasksFile(std::string_view image, std::string_view label, std::vector<u8>& out,
                     std::vector<std::string>& changes) {
  out.clear();
  std::vector<tasks::PropertyBlock> blocks;
  if (tasks::parseTasksFile(reinterpret_cast<const u8*>(image.data()), image.size(), blocks) != 0)
    return false;
  for (tasks::PropertyBlock& block : blocks) {
    // Edits are gathered first and applied after the walk, so the block is not changed while
    // forEach is going through it.
    std::vector<std::pair<std::string, std::string>> edits;
    block.forEach([&](std::string_view key, std::string_view value) {
      std::string v(value);
      if (isSecretKey(key)) {
        if (!v.empty() && v != kRedacted) edits.emplace_back(key, kRedacted);
      } else if (redactValue(v)) {
        edits.emplace_back(key, v);
      }
    });
    const std::string task = block.value("TaskName");
    for (auto& [key, value] : edits) {
      block.set(key, value);
      changes.push_back(std::string(label) + ": task '" + task + "' " + key + " replaced");
    }
  }
  out = tasks::buildTasksFile(blocks);
  return true;
}

}  // namespace qn::faultrep
