// The client settings record of the user: 64 words named by their byte place (+0, +4, ... +252),
// a few texts and lists, and words the settings take from the ini. Kept in the user hive under
// "Software\Orlex Software\Quarn32\3.0\Settings". One object per process, g_pConfigData, made by
// comInitLibrary; any thread (each call is atomic).
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/export.h"
#include "platform/win/types.h"

// Words of the record that the library itself reads.
inline constexpr u32 kConfigFlags = 16;            // login and interface switches
inline constexpr u32 kConfigAutologin = 0x20;      // +16: log in with stored credentials
inline constexpr u32 kConfigAutologinLast = 0x40;  // +16: ... with those of the last login
inline constexpr u32 kConfigWordCount = 64;
// Values that live in the ini, not in the record: [Client] ResultQueueLimit (default 1000), the
// most results a program lets wait before it pauses a task.
inline constexpr u32 kConfigResultQueueLimit = 0x1000;

// Texts and lists of the record.
enum class ConfigText : u32 {
  kAlertRecipients,  // network alert recipients (list)
  kUiKind,           // "_Enhanced30" and the like
  kRunVirus,         // command lines run for every infected object (list)
  kRunStop,          // command lines run when a task stops (list)
  kWarningText,      // shown with a virus warning
  kResidentTask,     // the task the simple console runs as its resident one
  kPrefixedText1,    // two texts stored as '+' or '-' and the text
  kPrefixedText2,
};
inline constexpr u32 kConfigPlainTexts = 5;  // kUiKind and the four texts after kRunStop

// Bits of the object's mode word.
inline constexpr u32 kConfigModeAdministrator = 0x1;  // the editor may change the server's settings
inline constexpr u32 kConfigModeThreeState = 0x2;     // check boxes may stay undecided

// The settings file of a copy, reached through its caller: (server, section, key, buffer, size,
// default, file name) and (server, section, key, value, file name); 0 or the error.
using ConfigReadProfile = u32 (*)(void* server, const char* section, const char* key, char* out,
                                  u32 size, const char* def, const char* file);
using ConfigWriteProfile = u32 (*)(void* server, const char* section, const char* key,
                                   const char* value, const char* file);

class CConfigInfo {
 public:
  // The settings of this computer: its own settings file.
  CConfigInfo() = default;
  // A copy for one server (its session): the user's record, loaded now, and that server's
  // settings file, read and written over the session.
  explicit CConfigInfo(void* server);
  // A copy whose settings file is reached through the two callbacks (given the server value).
  CConfigInfo(void* server, ConfigReadProfile read, ConfigWriteProfile write);
  CConfigInfo(const CConfigInfo&) = delete;
  CConfigInfo& operator=(const CConfigInfo&) = delete;

  // Reads the user's record (missing values are 0 or empty).
  u32 Load();
  // Writes the record back. 0 or the registry's error.
  u32 Save();
  // Back to a new user's settings: the record's stored values are deleted and the record read
  // again (words 0, texts and lists empty). 0 or the error of the reading.
  u32 FactorySettings();

  bool IsFlags(u32 field, u32 mask) const;
  u32 GetDWord(u32 field) const;
  void SetDWord(u32 field, u32 value);
  // field = (field & ~mask) | (value & mask).
  void MergeDWord(u32 field, u32 mask, u32 value);
  // Sets (set true) or clears the bits of mask.
  void ProcessDWord(u32 field, u32 mask, bool set);

  std::string GetString(ConfigText text) const;
  void SetString(ConfigText text, std::string_view value);
  std::vector<std::string> GetList(ConfigText list) const;
  void SetList(ConfigText list, const std::vector<std::string>& items);
  std::vector<std::string> GetRunVirus() const { return GetList(ConfigText::kRunVirus); }
  std::vector<std::string> GetRunStop() const { return GetList(ConfigText::kRunStop); }
  // The folder of the help pages ("HelpDir" of the settings key, may be a "file:///" address);
  // empty when not set, and the help then lies in the program folder.
  std::string GetHelpDir() const;

  // A key of the settings file (empty when missing). 0 or the error of the read.
  u32 ReadProfile(const char* section, const char* key, std::string* value) const;
  // 0 or the error; a value of ProfileValueLimit() bytes or more is refused, never cut.
  u32 WriteProfile(const char* section, const char* key, const char* value);
  // The longest value the settings file of this object takes (a copy's travels in a message).
  size_t ProfileValueLimit() const;
  void* server() const { return server_; }

  u32 GetMode() const;
  void SetMode(u32 mode);

  // Only one editor of the settings at a time, across the user's processes: false while another
  // holds them. UnlockEdit gives them back (also at the end of the process).
  bool LockEdit(void* window);
  void UnlockEdit();

 private:
  mutable std::mutex mutex_;
  u32 words_[kConfigWordCount] = {};
  u32 mode_ = 0;
  void* server_ = nullptr;
  ConfigReadProfile read_ = nullptr;
  ConfigWriteProfile write_ = nullptr;
  std::string texts_[kConfigPlainTexts];  // kUiKind, then kWarningText ...
  std::vector<std::string> alertRecipients_, runVirus_, runStop_;
  int editLock_ = -1;
};

// The process's settings object (null outside comInitLibrary ... comFreeLibrary).
extern "C" __attribute__((visibility("default"))) CConfigInfo* g_pConfigData;
