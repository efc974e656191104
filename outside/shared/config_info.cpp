/*
 * Keeps the user's settings record in memory, moves it to and from one registry key, and passes
 * separate section and key requests on to a settings file. Load fills the words, texts and lists,
 * the setters change only that copy, and nothing reaches the registry again until Save. One
 * non-recursive mutex guards the record, so a method holding it must not call another that takes
 * it. The settings file is this computer's ini when no callbacks are set, and otherwise a server's
 * file reached through them.
 */
#include "outside/shared/config_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/ini.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

CConfigInfo* g_pConfigData = nullptr;

namespace {

constexpr char kSettingsKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\Settings";
constexpr char kWordsValue[] = "Words";

constexpr char kMainIni[] = "Quarn32.ini";
// What the settings file keeps of one value here (the ini reader's own limit).
constexpr size_t kLocalValueLimit = 8192;

const char* valueName(ConfigText t) {
  switch (t) {
    case ConfigText::kAlertRecipients:
      return "AlertRecipients";
    case ConfigText::kUiKind:
      return "UiKind";
    case ConfigText::kRunVirus:
      return "RunVirus";
    case ConfigText::kWarningText:
      return "WarningText";
    case ConfigText::kResidentTask:
      return "ResidentTask";
    case ConfigText::kPrefixedText1:
      return "PrefixedText1";
    case ConfigText::kPrefixedText2:
      return "PrefixedText2";
    default:
      return "RunStop";
  }
}

constexpr ConfigText kPlainTexts[kConfigPlainTexts] = {
    ConfigText::kUiKind, ConfigText::kWarningText, ConfigText::kResidentTask,
    ConfigText::kPrefixedText1, ConfigText::kPrefixedText2};

// The place of a plain text in texts_, or -1 for a list.
int plainIndex(ConfigText t) {
  for (u32 i = 0; i < kConfigPlainTexts; ++i)
    if (kPlainTexts[i] == t) return static_cast<int>(i);
  return -1;
}

// The server pointer is not an address here: it carries the session number, which is cast back and
// must not be dereferenced.
u32 sessionRead(void* server, const char* section, const char* key, char* out, u32 size,
                const char* def, const char* file) {
  return sclGetProfileString(static_cast<u32>(reinterpret_cast<uintptr_t>(server)), section, key,
                             out, size, def, file);
}
u32 sessionWrite(void* server, const char* section, const char* key, const char* value,
                 const char* file) {
  return sclWriteProfileString(static_cast<u32>(reinterpret_cast<uintptr_t>(server)), section,
                               key, value, file);
}

// Asks twice: first for the type and size alone, then for the bytes. A missing value or one of
// another type reads as an empty list. The bytes "a", 0, "b", 0, 0 give the two items "a" and "b".
std::vector<std::string> readList(plat::HKEY key, const char* name) {
  std::vector<std::string> out;
  u32 type = 0, size = 0;
  if (plat::regQueryValue(key, name, &type, nullptr, &size) != 0 || type != plat::kRegMultiSz) {
    return out;
  }
  std::string data(size, '\0');
  if (plat::regQueryValue(key, name, &type, data.data(), &size) != 0) return out;
  // The second query may report fewer bytes than the first, and the surplus zeros must not be
  // parsed.
  data.resize(size);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end == start) break;  // the empty text ends the list
    out.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

u32 writeList(plat::HKEY key, const char* name, const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& i : items) {
    // An empty item would be stored as a lone zero, which readList takes for the end of the list,
    // losing every item after it.
    if (i.empty()) continue;
    data += i;
    data += '\0';
  }
  // With no items this zero is the whole value, and it reads back as an empty list.
  data += '\0';
  return plat::regSetValue(key, name, plat::kRegMultiSz, data.data(),
                           static_cast<u32>(data.size()));
}

std::string lockFilePath() {
  return (std::filesystem::path(plat::userHivePath()).parent_path() / "settings.lock").string();
}

}  // namespace

// A null server leaves both callbacks null, so such a copy works on the local ini, but unlike a
// default-constructed object it has loaded the record.
CConfigInfo::CConfigInfo(void* server)
    : CConfigInfo(server, server ? sessionRead : nullptr, server ? sessionWrite : nullptr) {}

CConfigInfo::CConfigInfo(void* server, ConfigReadProfile read, ConfigWriteProfile write)
    : server_(server), read_(read), write_(write) {
  Load();
}

u32 CConfigInfo::Load() {
  std::lock_guard l(mutex_);
  // Everything is cleared before the key is opened, so a user without the key gets zeros and empty
  // texts, and a second Load keeps nothing of the first.
  std::fill(std::begin(words_), std::end(words_), 0u);
  for (std::string& t : texts_) t.clear();
  alertRecipients_.clear();
  runVirus_.clear();
  runStop_.clear();
  plat::HKEY key;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, kSettingsKey, &key) != 0) return 0;
  u8 raw[kConfigWordCount * 4] = {};
  u32 type = 0, size = sizeof raw;
  if (plat::regQueryValue(key, kWordsValue, &type, raw, &size) == 0 && type == plat::kRegBinary) {
    // A shorter stored value fills only its whole words: 10 bytes set words 0 and 1, and the rest
    // stay 0.
    for (u32 i = 0; i < kConfigWordCount && (i + 1) * 4 <= size; ++i) {
      words_[i] = plat::loadLe32(raw + i * 4);
    }
  }
  for (u32 i = 0; i < kConfigPlainTexts; ++i) {
    std::string text;
    if (plat::regGetString(plat::kHKeyCurrentUser, kSettingsKey, valueName(kPlainTexts[i]),
                           text) == 0)
      texts_[i] = text;
  }
  alertRecipients_ = readList(key, valueName(ConfigText::kAlertRecipients));
  runVirus_ = readList(key, valueName(ConfigText::kRunVirus));
  runStop_ = readList(key, valueName(ConfigText::kRunStop));
  plat::regCloseKey(key);
  return 0;
}

u32 CConfigInfo::Save() {
  std::lock_guard l(mutex_);
  plat::HKEY key;
  if (u32 r = plat::regCreateKey(plat::kHKeyCurrentUser, kSettingsKey, &key)) return r;
  u8 raw[kConfigWordCount * 4];
  for (u32 i = 0; i < kConfigWordCount; ++i) plat::storeLe32(raw + i * 4, words_[i]);
  // The first failing write stops the ones after it, but values already written stay, so a failed
  // Save can leave the stored record partly new.
  u32 r = plat::regSetValue(key, kWordsValue, plat::kRegBinary, raw, sizeof raw);
  for (u32 i = 0; i < kConfigPlainTexts && r == 0; ++i) {
    r = plat::regSetValue(key, valueName(kPlainTexts[i]), plat::kRegSz, texts_[i].c_str(),
                          static_cast<u32>(texts_[i].size() + 1));
  }
  if (r == 0) r = writeList(key, valueName(ConfigText::kAlertRecipients), alertRecipients_);
  if (r == 0) r = writeList(key, valueName(ConfigText::kRunVirus), runVirus_);
  if (r == 0) r = writeList(key, valueName(ConfigText::kRunStop), runStop_);
  plat::regCloseKey(key);
  return r;
}

u32 CConfigInfo::FactorySettings() {
  {
    std::lock_guard l(mutex_);
    plat::HKEY key;
    if (plat::regOpenKey(plat::kHKeyCurrentUser, kSettingsKey, &key) == 0) {
      // Missing values are fine: they read as a new user's anyway.
      plat::regDeleteValue(key, kWordsValue);
      for (u32 i = 0; i < kConfigPlainTexts; ++i) plat::regDeleteValue(key, valueName(kPlainTexts[i]));
      for (ConfigText list :
           {ConfigText::kAlertRecipients, ConfigText::kRunVirus, ConfigText::kRunStop})
        plat::regDeleteValue(key, valueName(list));
      plat::regCloseKey(key);
    }
  }
  // The block above has released the mutex by now; Load takes it again and would deadlock inside
  // that block.
  return Load();
}

// True when at least one bit of mask is set, not only when all of them are.
bool CConfigInfo::IsFlags(u32 field, u32 mask) const { return (GetDWord(field) & mask) != 0; }

u32 CConfigInfo::GetDWord(u32 field) const {
  // Must come before the range check: 0x1000 / 4 is 1024, far past the 64 words. A limit of 0 or
  // below in the ini is replaced by 1000.
  if (field == kConfigResultQueueLimit) {
    int v = qnscfgGetProfileInt("Client", "ResultQueueLimit", 1000);
    return v > 0 ? static_cast<u32>(v) : 1000u;
  }
  std::lock_guard l(mutex_);
  // Fields are byte places: 16 reads words_[4], while 18 (not a multiple of 4) and 256 (past the
  // end) read as 0.
  return field % 4 == 0 && field / 4 < kConfigWordCount ? words_[field / 4] : 0;
}

void CConfigInfo::SetDWord(u32 field, u32 value) { MergeDWord(field, 0xFFFFFFFFu, value); }

void CConfigInfo::MergeDWord(u32 field, u32 mask, u32 value) {
  std::lock_guard l(mutex_);
  // A bad field is ignored without a sign to the caller. That includes kConfigResultQueueLimit,
  // which can be read through GetDWord but not set here.
  if (field % 4 != 0 || field / 4 >= kConfigWordCount) return;
  u32& w = words_[field / 4];
  // With w = 0x60, mask = 0x20 and value = 0 the result is 0x40: bits outside the mask survive.
  w = (w & ~mask) | (value & mask);
}

void CConfigInfo::ProcessDWord(u32 field, u32 mask, bool set) {
  MergeDWord(field, mask, set ? mask : 0);
}

std::string CConfigInfo::GetString(ConfigText text) const {
  if (plainIndex(text) < 0) {
    std::string joined;
    // GetList locks for itself, so the mutex is taken only further down, for the plain texts.
    for (const std::string& i : GetList(text)) joined += (joined.empty() ? "" : "\t") + i;
    return joined;
  }
  std::lock_guard l(mutex_);
  return texts_[plainIndex(text)];
}

void CConfigInfo::SetString(ConfigText text, std::string_view value) {
  if (plainIndex(text) < 0) {
    std::vector<std::string> items;
    size_t start = 0;
    // Splits at tabs and drops empty pieces: "a\t\tb" gives "a" and "b", and an empty value
    // empties the list. Start may equal the size after a trailing tab; that last round adds
    // nothing and ends the loop.
    while (start <= value.size()) {
      size_t tab = value.find('\t', start);
      if (tab == std::string_view::npos) tab = value.size();
      if (tab > start) items.emplace_back(value.substr(start, tab - start));
      start = tab + 1;
    }
    SetList(text, items);
    return;
  }
  std::lock_guard l(mutex_);
  texts_[plainIndex(text)] = value;
}

std::vector<std::string> CConfigInfo::GetList(ConfigText list) const {
  std::lock_guard l(mutex_);
  switch (list) {
    case ConfigText::kAlertRecipients:
      return alertRecipients_;
    case ConfigText::kRunVirus:
      return runVirus_;
    case ConfigText::kRunStop:
      return runStop_;
    default: {
      // A plain text reads as a list of one item, or of none when empty. The max keeps the index
      // valid for a value outside the enum, which then falls to the first text.
      const std::string& t = texts_[std::max(plainIndex(list), 0)];
      return t.empty() ? std::vector<std::string>{} : std::vector<std::string>{t};
    }
  }
}

void CConfigInfo::SetList(ConfigText list, const std::vector<std::string>& items) {
  std::lock_guard l(mutex_);
  switch (list) {
    case ConfigText::kAlertRecipients:
      alertRecipients_ = items;
      break;
    case ConfigText::kRunVirus:
      runVirus_ = items;
      break;
    case ConfigText::kRunStop:
      runStop_ = items;
      break;
    default:
      // A plain text has room for one item, so those after the first are dropped.
      texts_[std::max(plainIndex(list), 0)] = items.empty() ? std::string() : items.front();
  }
}

u32 CConfigInfo::ReadProfile(const char* section, const char* key, std::string* value) const {
  // Cleared first, so the caller sees an empty value after every failure. The pointer itself must
  // not be null.
  value->clear();
  if (!section || !key) return plat::kErrInvalidParameter;
  std::vector<char> buf(kLocalValueLimit + 1, '\0');
  if (!read_) {
    qnscfgGetProfileString(section, key, "", buf.data(), static_cast<u32>(buf.size()));
    *value = buf.data();
    return 0;
  }
  const u32 r = read_(server_, section, key, buf.data(), static_cast<u32>(buf.size()), "",
                      kMainIni);
  // Ends the text whatever the callback wrote into the buffer.
  buf.back() = '\0';
  if (r == 0) *value = buf.data();
  return r;
}

u32 CConfigInfo::WriteProfile(const char* section, const char* key, const char* value) {
  if (!section || !key) return plat::kErrInvalidParameter;
  // A null value skips the length check and is handed to the writer as it is.
  if (value && std::strlen(value) >= ProfileValueLimit()) return plat::kErrInvalidParameter;
  if (!write_) return qnscfgWriteProfileString(section, key, value) ? 0 : plat::kErrWriteFault;
  return write_(server_, section, key, value, kMainIni);
}

size_t CConfigInfo::ProfileValueLimit() const {
  return write_ ? kProfileValueSize : kLocalValueLimit;
}

u32 CConfigInfo::GetMode() const {
  std::lock_guard l(mutex_);
  return mode_;
}

void CConfigInfo::SetMode(u32 mode) {
  std::lock_guard l(mutex_);
  mode_ = mode;
}

bool CConfigInfo::LockEdit(void*) {
  std::lock_guard l(mutex_);
  // The lock is not counted: repeated calls on one object succeed, and a single UnlockEdit gives
  // it up.
  if (editLock_ >= 0) return true;
  const std::string path = lockFilePath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Close-on-exec keeps a program started from here from inheriting the descriptor and holding the
  // lock after this process has let go.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The lock belongs to this open descriptor, so a second CConfigInfo in the same process is
  // refused too. LOCK_NB makes the call fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  editLock_ = fd;
  return true;
}

void CConfigInfo::UnlockEdit() {
  std::lock_guard l(mutex_);
  // Closing the descriptor releases the lock; the file stays for the next editor.
  if (editLock_ >= 0) ::close(editLock_);
  editLock_ = -1;
}

// Read from the registry at each call, so neither Load nor FactorySettings affects it and the
// mutex is not needed.
std::string CConfigInfo::GetHelpDir() const {
  std::string folder;
  plat::regGetString(plat::kHKeyCurrentUser, kSettingsKey, "HelpDir", folder);
  return folder;
}
