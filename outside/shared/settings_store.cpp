// The user's settings on a server, and the folder tree of the root storage.
#include "outside/shared/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace fs = std::filesystem;

// A handle is just a path, with no open descriptor: each operation looks the folder up again, and
// a child does not depend on its parent's handle staying alive.
struct QnStorage {
  fs::path path;
};

namespace {

constexpr u32 kWordsPerKey = 16;
// kConfigWordCount must be a multiple of 16: the division drops a remainder, and those words would
// be neither saved nor loaded.
constexpr u32 kWordKeys = kConfigWordCount / kWordsPerKey;
// Counts the ending zero, so a value holds at most 389 characters.
constexpr u32 kProfileValueSize = 390;
constexpr size_t kMostNameBytes = 255;

// SaveSettings and LoadSettings both walk this table, so a row added here is stored and read back.
// Changing a key orphans the values already stored under it.
const struct {
  const char* key;
  ConfigText text;
} kTexts[] = {{"UiKind", ConfigText::kUiKind},
              {"WarningText", ConfigText::kWarningText},
              {"ResidentTask", ConfigText::kResidentTask},
              {"Text1", ConfigText::kPrefixedText1},
              {"Text2", ConfigText::kPrefixedText2}};

std::string wordsKey(u32 i) { return "Words" + std::to_string(i); }

std::string section() {
  return qn::shared::settingsSection(aGetNetUser() ? aGetNetUser() : "",
                                     aGetNetDomain() ? aGetNetDomain() : "");
}

// Hands rc back so that callers can report and return in one statement; 0 shows no box.
u32 shown(u32 rc, void* owner) {
  if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 0, owner, nullptr, -1);
  return rc;
}

// Reverses the "%08X" form of SaveSettings: exactly 128 digits, capitals only, no separators. Each
// digit shifts the value by four bits, so "0000001F" gives 1, then 1 * 16 + 15 = 31. On false,
// words may be partly filled and must not be used.
bool parseWords(const std::string& text, u32* words) {
  if (text.size() != kWordsPerKey * 8) return false;
  for (u32 i = 0; i < kWordsPerKey; ++i) {
    u32 value = 0;
    for (u32 d = 0; d < 8; ++d) {
      const char c = text[i * 8 + d];
      u32 digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<u32>(c - '0');
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<u32>(c - 'A' + 10);
      else
        return false;
      value = value << 4 | digit;
    }
    words[i] = value;
  }
  return true;
}

// Accepts a single path component only. Otherwise ".." would climb out of the parent folder, and a
// name starting with '/' would replace the parent path when joined to it.
bool safeName(const char* name) {
  if (name == nullptr) return false;
  const std::string_view n(name);
  return !n.empty() && n.size() <= kMostNameBytes && n != "." && n != ".." &&
         n.find('/') == std::string_view::npos;
}

}  // namespace

namespace qn::shared {

// Replaces every byte that could upset a section heading, such as ']' or a line break: user "ops"
// in domain "LAB 1" gives "ops_LAB_1". The result is never empty, as the joining '_' is always
// there.
std::string settingsSection(const std::string& user, const std::string& domain) {
  std::string s = user + "_" + domain;
  for (char& c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return s;
}

}  // namespace qn::shared

// Writes key by key and stops at the first failure; keys written before it stay written.
QN_API u32 SaveSettings(u32 session, void* owner) {
  if (!g_pConfigData || !session) return plat::kErrInvalidParameter;
  const std::string sec = section();
  for (u32 k = 0; k < kWordKeys; ++k) {
    std::string text;
    for (u32 i = 0; i < kWordsPerKey; ++i) {
      char word[9];
      // GetDWord takes a byte offset, hence the factor 4: k = 1, i = 2 is word 18 at offset 72.
      std::snprintf(word, sizeof word, "%08X", g_pConfigData->GetDWord((k * kWordsPerKey + i) * 4));
      text += word;
    }
    if (u32 rc = sclWriteProfileString(session, sec.c_str(), wordsKey(k).c_str(), text.c_str(),
                                       kConsoleSettingsFile))
      return shown(rc, owner);
  }
  for (const auto& t : kTexts) {
    const std::string value = g_pConfigData->GetString(t.text);
    // A line break would end the value early in the profile file, and a longer text would not fit
    // the buffer LoadSettings reads into.
    if (value.size() >= kProfileValueSize || value.find_first_of("\r\n") != std::string::npos)
      return shown(plat::kErrInvalidData, owner);
    if (u32 rc =
            sclWriteProfileString(session, sec.c_str(), t.key, value.c_str(), kConsoleSettingsFile))
      return shown(rc, owner);
  }
  return 0;
}

QN_API u32 LoadSettings(u32 session, void* owner) {
  if (!g_pConfigData || !session) return plat::kErrInvalidParameter;
  const std::string sec = section();
  // Everything is read and checked before the record changes.
  u32 words[kConfigWordCount];
  for (u32 k = 0; k < kWordKeys; ++k) {
    char value[kProfileValueSize] = {};
    if (u32 rc = sclGetProfileString(session, sec.c_str(), wordsKey(k).c_str(), value, sizeof value,
                                     "", kConsoleSettingsFile))
      return shown(rc, owner);
    // An empty first key means nothing was saved for this user, which is told apart from damaged
    // data. An empty later key fails parseWords instead.
    if (k == 0 && value[0] == '\0') return shown(plat::kErrFileNotFound, owner);
    if (!parseWords(value, words + k * kWordsPerKey)) return shown(plat::kErrInvalidData, owner);
  }
  std::string texts[std::size(kTexts)];
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    char value[kProfileValueSize] = {};
    if (u32 rc = sclGetProfileString(session, sec.c_str(), kTexts[i].key, value, sizeof value, "",
                                     kConsoleSettingsFile))
      return shown(rc, owner);
    // A missing text key reads as empty, and that empty text then replaces the one in the record.
    texts[i] = value;
  }
  for (u32 i = 0; i < kConfigWordCount; ++i) g_pConfigData->SetDWord(i * 4, words[i]);
  for (size_t i = 0; i < std::size(kTexts); ++i) g_pConfigData->SetString(kTexts[i].text, texts[i]);
  return shown(g_pConfigData->Save(), owner);
}

QN_API u32 comGetRootStorage(QnStorage** root) {
  if (!root) return plat::kErrInvalidParameter;
  *root = nullptr;
  const fs::path path = fs::path(plat::userHivePath()).parent_path() / "storage";
  std::error_code ec;
  // The error is not looked at here: if the parent folder is missing, the mkdir below fails and
  // reports it.
  fs::create_directories(path.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return plat::lastErrorFromErrno();
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in the folder's place fails the directory
  // test.
  if (::lstat(path.c_str(), &st) != 0) return plat::lastErrorFromErrno();
  // An existing folder must belong to this user and be closed to others: mode 0755 & 077 leaves
  // 055 and is refused, 0700 leaves 0. The mode is not tightened here.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return plat::kErrAccessDenied;
  *root = new QnStorage{path};
  return 0;
}

QN_API void comFreeRootStorage(QnStorage* root) { delete root; }

// *child is null after every failure; on success the caller owns the handle and gives it back with
// comCloseStorage.
QN_API u32 comOpenStorage(QnStorage* parent, const char* name, bool create, QnStorage** child) {
  if (!child) return plat::kErrInvalidParameter;
  *child = nullptr;
  if (!parent) return plat::kErrInvalidParameter;
  if (!safeName(name)) return plat::kErrInvalidName;
  const fs::path path = parent->path / name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only a missing entry may lead to creation; other errors, such as a denied search, are
    // returned.
    if (errno != ENOENT) return plat::lastErrorFromErrno();
    if (!create) return plat::kErrFileNotFound;
    if (::mkdir(path.c_str(), 0700) != 0) return plat::lastErrorFromErrno();
  } else if (!S_ISDIR(st.st_mode)) {
    return plat::kErrFileNotFound;  // not a storage (a link is never followed)
  }
  *child = new QnStorage{path};
  return 0;
}

// Frees the handle only; the folder stays on disk until comDestroyElement removes it.
QN_API void comCloseStorage(QnStorage* storage) { delete storage; }

QN_API u32 comEnumElements(QnStorage* storage, std::vector<std::string>* names) {
  if (!storage || !names) return plat::kErrInvalidParameter;
  names->clear();
  std::error_code ec;
  // If the folder cannot be opened, the iterator equals the end, the loop does not run, and ec is
  // checked afterwards.
  for (const auto& entry : fs::directory_iterator(storage->path, ec))
    names->push_back(entry.path().filename().string());
  if (ec) return plat::kErrPathNotFound;
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(names->begin(), names->end());
  return 0;
}

QN_API u32 comDestroyElement(QnStorage* storage, const char* name) {
  if (!storage) return plat::kErrInvalidParameter;
  if (!safeName(name)) return plat::kErrInvalidName;
  std::error_code ec;
  // remove_all takes a link itself away, never what it points to.
  const auto removed = fs::remove_all(storage->path / name, ec);
  if (ec) return plat::kErrAccessDenied;
  // remove_all reports a missing entry as a count of 0 without an error, so that case is turned
  // into one here.
  return removed == 0 ? plat::kErrFileNotFound : 0;
}
