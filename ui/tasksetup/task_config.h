// TaskConfig: the working copy of one scanning task while its settings dialog is open. Open finds
// or creates the task on its server and locks it, Load reads the named properties into fields and
// derives the type word, the pages change the fields, Commit writes them back and releases the
// task. One object per dialog, on the user-interface thread; the destructor unlocks a task that
// is still locked.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"
#include "ui/tasksetup/qntasksetup.h"
#include "ui/tasksetup/task_host.h"

namespace tasksetup {

// Type word bits: which pages the dialog shows.
inline constexpr u32 TT_ORDINARY = 0x1;
inline constexpr u32 TT_RESIDENT = 0x2;
inline constexpr u32 TT_SCREEN_SAVER = 0x4;
inline constexpr u32 TT_FAST_SCANNER = 0x8;
inline constexpr u32 TT_SIMPLE_UI = 0x10;
inline constexpr u32 TT_BATCH = 0x20;
inline constexpr u32 TT_SCANNING = 0x1000;
inline constexpr u32 TT_INTEGRITY = 0x2000;
inline constexpr u32 TT_PROVIDER_ACTIONS = 0x4000;
inline constexpr u32 TT_SCREEN_SAVER_SCAN = 0x10000;

// Texts of the language modules used here.
inline constexpr u32 kStrNotSpecified = 22;
inline constexpr u32 kStrVirusMessage = 24;
inline constexpr u32 kStrScreenSaver = 30024;
inline constexpr u32 kStrExplorerExtension = 8562;
inline constexpr u32 kStrSimpleInterface = 8564;
inline constexpr u32 kStrCantChangeTask = 22233;
inline constexpr u32 kStrCantFindTask = 22237;
inline constexpr u32 kStrCantCreateTask = 22238;
inline constexpr u32 kStrTaskSettings = 41603;
inline constexpr u32 kStrNewTask = 41604;

// A resident provider's settings library, shared by the entries and pages that use it; the
// library is unloaded when the last holder lets go.
class ProviderLibrary {
 public:
  virtual ~ProviderLibrary() = default;
  // An entry point of the library, or null.
  virtual void* symbol(const char* name) = 0;
};

// One resident provider of the task and its configuration block.
struct ProviderEntry {
  std::string id;
  std::shared_ptr<ProviderLibrary> library;  // null until the providers page loads it
  void* pageContext = nullptr;               // the providers page's context of the provider
  std::vector<u8> block;
  bool removed = false;
  std::string displayName;
};

class TaskConfig {
 public:
  TaskConfig(TaskHost& host, u32 session);
  ~TaskConfig();
  TaskConfig(const TaskConfig&) = delete;
  TaskConfig& operator=(const TaskConfig&) = delete;

  // Finds or creates (in memory) the task of the request, locks and loads it. 0 or the error,
  // shown already (5 without a message when there is no session).
  u32 Open(SConfigurationData* request);
  // Reads every property of the locked task. 0, or the status of the first read that failed
  // (the fields are then incomplete and must not be written back).
  u32 Load();
  // Creates the task when needed, writes every field and releases the task. 0 or the error,
  // shown already; ERROR_QN_CANCELLED (not shown) when a write was cancelled.
  u32 Commit();
  // Writes every field; 0 or the status of the first write that failed.
  u32 WriteProperties();
  void ResetDefaults();
  void ApplySpecialDefaults(u32 type);
  // The rename check of the general page.
  bool IsNameFree(const std::string& name);
  bool IsNewOrdinaryTask() const;
  std::string GetDisplayName();
  std::string GetDialogTitle();
  void SetDialogTitle(void* window);
  std::string GetEventText();

  TaskHost& host() { return host_; }

  // Providers of a resident task. The entry with that id that is not removed takes the library,
  // context and name; false when there is none.
  bool SetProviderModule(const std::string& id, const std::string& name,
                         std::shared_ptr<ProviderLibrary> library, void* context);
  // Makes the provider active again, or adds it with the block its library initialises. The
  // entry's block, or null with *error 13 when the library or its length entry lacks.
  std::vector<u8>* AddProvider(const std::string& id, const std::string& name,
                               std::shared_ptr<ProviderLibrary> library, void* context,
                               u32* error);
  void RemoveProvider(const std::string& id);
  // An upper bound of the provider pages: one per entry and the pages of the active ones.
  size_t CountProviderPages();

  u32 session;
  u32 task = 0;
  SConfigurationData* request = nullptr;
  i32 priority = 0;
  bool modified = false;
  bool writeOwner = false;
  bool existing = false;
  bool madeResident = false;
  u32 flagsEngine = 0, flagsGui = 0, flagsScan = 0, flagsFile = 0, flagsArea = 0, flagsType = 0;
  u32 ssTimer = 0;
  u32 taskType = 0;
  i32 statSendCount = 0;
  u32 flagsExcept = 0;
  u32 icons = 0;
  std::string taskName, reportFile, realSS, virusMessage, continueTask, comment, moveFolder,
      virusAction, secOwnerName, secGroupName, providerList;
  std::vector<std::string> inclFileTypes, exclFileTypesR, inclAreas, inclInteractive, netAlert,
      testException, runVirus, runStop;
  std::vector<ProviderEntry> providers;
  // Ids whose stored configuration could not be read: they have no entry and their stored parts
  // are left alone.
  std::vector<std::string> damagedProviders;
  bool hasConnection = false;
  ConnectionInfo connection;
  std::string openedName;

 private:
  u32 readText(const char* name, std::string* out);
  u32 readWord(const char* name, u32* out);
  u32 readList(const char* name, char separator, std::vector<std::string>* out);
  u32 readParts(const std::string& prefix, std::vector<std::string>* parts);
  // Writes parts under prefix0, prefix1, ... and then removes the old parts past them.
  u32 writeParts(const std::string& prefix, const std::vector<std::string>& parts, size_t oldCount);
  u32 readProviders();
  u32 writeProviders();
  u32 deleteProviders();
  u32 set(const char* name, const std::string& value);
  void showError(u32 code, u32 stringId, const std::string& text);
  void unlock();

  TaskHost& host_;
  size_t loadedExceptionParts_ = 0;
  std::vector<std::pair<std::string, size_t>> loadedProviderParts_;
};

}  // namespace tasksetup
