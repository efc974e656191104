#include "outside/shared/config_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "core/ini.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"

CConfigInfo* g_pConfigData = nullptr;

namespace {

constexpr char kSettingsKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\Settings";
constexpr char kWordsValue[] = "Words";

const char* valueName(ConfigText t) {
  switch (t) {
    case ConfigText::kAlertRecipients:
      return "AlertRecipients";
    case ConfigText::kUiKind:
      return "UiKind";
    case ConfigText::kRunVirus:
      return "RunVirus";
    default:
      return "RunStop";
  }
}

std::vector<std::string> readList(plat::HKEY key, const char* name) {
  std::vector<std::string> out;
  u32 type = 0, size = 0;
  if (plat::regQueryValue(key, name, &type, nullptr, &size) != 0 || type != plat::kRegMultiSz) {
    return out;
  }
  std::string data(size, '\0');
  if (plat::regQueryValue(key, name, &type, data.data(), &size) != 0) return out;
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
    if (i.empty()) continue;
    data += i;
    data += '\0';
  }
  data += '\0';
  return plat::regSetValue(key, name, plat::kRegMultiSz, data.data(),
                           static_cast<u32>(data.size()));
}

std::string lockFilePath() {
  return (std::filesystem::path(plat::userHivePath()).parent_path() / "settings.lock").string();
}

}  // namespace

u32 CConfigInfo::Load() {
  std::lock_guard l(mutex_);
  std::fill(std::begin(words_), std::end(words_), 0u);
  uiKind_.clear();
  alertRecipients_.clear();
  runVirus_.clear();
  runStop_.clear();
  plat::HKEY key;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, kSettingsKey, &key) != 0) return 0;
  u8 raw[kConfigWordCount * 4] = {};
  u32 type = 0, size = sizeof raw;
  if (plat::regQueryValue(key, kWordsValue, &type, raw, &size) == 0 && type == plat::kRegBinary) {
    for (u32 i = 0; i < kConfigWordCount && (i + 1) * 4 <= size; ++i) {
      words_[i] = plat::loadLe32(raw + i * 4);
    }
  }
  std::string kind;
  if (plat::regGetString(plat::kHKeyCurrentUser, kSettingsKey, valueName(ConfigText::kUiKind),
                         kind) == 0) {
    uiKind_ = kind;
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
  u32 r = plat::regSetValue(key, kWordsValue, plat::kRegBinary, raw, sizeof raw);
  if (r == 0) {
    r = plat::regSetValue(key, valueName(ConfigText::kUiKind), plat::kRegSz, uiKind_.c_str(),
                          static_cast<u32>(uiKind_.size() + 1));
  }
  if (r == 0) r = writeList(key, valueName(ConfigText::kAlertRecipients), alertRecipients_);
  if (r == 0) r = writeList(key, valueName(ConfigText::kRunVirus), runVirus_);
  if (r == 0) r = writeList(key, valueName(ConfigText::kRunStop), runStop_);
  plat::regCloseKey(key);
  return r;
}

bool CConfigInfo::IsFlags(u32 field, u32 mask) const { return (GetDWord(field) & mask) != 0; }

u32 CConfigInfo::GetDWord(u32 field) const {
  if (field == kConfigResultQueueLimit) {
    int v = qnscfgGetProfileInt("Client", "ResultQueueLimit", 1000);
    return v > 0 ? static_cast<u32>(v) : 1000u;
  }
  std::lock_guard l(mutex_);
  return field % 4 == 0 && field / 4 < kConfigWordCount ? words_[field / 4] : 0;
}

void CConfigInfo::SetDWord(u32 field, u32 value) { MergeDWord(field, 0xFFFFFFFFu, value); }

void CConfigInfo::MergeDWord(u32 field, u32 mask, u32 value) {
  std::lock_guard l(mutex_);
  if (field % 4 != 0 || field / 4 >= kConfigWordCount) return;
  u32& w = words_[field / 4];
  w = (w & ~mask) | (value & mask);
}

void CConfigInfo::ProcessDWord(u32 field, u32 mask, bool set) {
  MergeDWord(field, mask, set ? mask : 0);
}

std::string CConfigInfo::GetString(ConfigText text) const {
  if (text != ConfigText::kUiKind) {
    std::string joined;
    for (const std::string& i : GetList(text)) joined += (joined.empty() ? "" : "\t") + i;
    return joined;
  }
  std::lock_guard l(mutex_);
  return uiKind_;
}

void CConfigInfo::SetString(ConfigText text, std::string_view value) {
  if (text != ConfigText::kUiKind) {
    std::vector<std::string> items;
    size_t start = 0;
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
  uiKind_ = value;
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
    default:
      return uiKind_.empty() ? std::vector<std::string>{} : std::vector<std::string>{uiKind_};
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
      uiKind_ = items.empty() ? std::string() : items.front();
  }
}

bool CConfigInfo::LockEdit(void*) {
  std::lock_guard l(mutex_);
  if (editLock_ >= 0) return true;
  const std::string path = lockFilePath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  editLock_ = fd;
  return true;
}

void CConfigInfo::UnlockEdit() {
  std::lock_guard l(mutex_);
  if (editLock_ >= 0) ::close(editLock_);
  editLock_ = -1;
}

std::string CConfigInfo::GetHelpDir() const {
  std::string folder;
  plat::regGetString(plat::kHKeyCurrentUser, kSettingsKey, "HelpDir", folder);
  return folder;
}
