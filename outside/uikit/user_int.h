// CUserInt: the UI framework's user-interface manager; the program's one object (its subclass)
// is g_pUI. It keeps the views by kind (0 the explorer and task lists, 1 views that follow the
// current item, 2 virus views, 3 the virus description, 4 result views), delivers messages to
// them from any thread, keeps the UI kind's stored values, asks the framework's questions and
// opens the settings modules.
//
// Threads: views are added, removed and delivered to on the UI thread. MySendMessage from another
// thread is a blocking queued call into the UI thread: call it holding no lock the UI thread may
// take (no store lock, no comLock*). Posting works from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "outside/shared/qnshared.h"
#include "outside/uikit/config_requests.h"
#include "outside/uikit/task.h"
#include "outside/uikit/ui_values.h"
#include "outside/uikit/view_registry.h"

class QWidget;
namespace plat {
class Module;
}

// A layout table: a stream of words, some of them addresses of texts.
using LayoutStream = const std::uintptr_t*;
// A view class of a layout's pane: makes the view as a child of parent.
using ViewClass = QWidget* (*)(QWidget* parent, CTask* task);

class CUserInt {
 public:
  explicit CUserInt(std::string uiKind = std::string());
  // Becomes g_pUI when there is none yet; stops being it when destroyed.
  virtual ~CUserInt();
  CUserInt(const CUserInt&) = delete;
  CUserInt& operator=(const CUserInt&) = delete;

  // Makes the element at the stream position and moves past it; the kit knows no element of its
  // own: it skips the code and answers null.
  virtual QWidget* Create(LayoutStream& stream, QWidget* parent, CTask* task);
  // The view class of a pane code; the kit has none: it skips the code and answers null.
  virtual ViewClass Create(LayoutStream& stream);
  // False before and true after each modal dialog over the user interface.
  virtual void EnableUI(bool enable);

  void AddView(int kind, QObject* view) { views_.add(kind, view); }
  void RemView(int kind, QObject* view) { views_.remove(kind, view); }
  QObject* GetFirstView(int kind) const { return views_.first(kind); }
  qn::uikit::LRESULT MySendMessage(int kind, u32 message, qn::uikit::WPARAM wParam,
                                   qn::uikit::LPARAM lParam) const {
    return views_.send(kind, message, wParam, lParam);
  }
  // Posts to every view of the kind; task names the task the notice is about (the change bits of
  // a WM_TASK_CHANGED_VIEW are collected by the UI object either way). The number of posts.
  int MyPostMessage(int kind, u32 message, qn::uikit::WPARAM wParam, qn::uikit::LPARAM lParam,
                    CTask* task);
  int MyPostMessageFirst(int kind, u32 message, qn::uikit::WPARAM wParam, qn::uikit::LPARAM lParam,
                         CTask* task);
  // WM_VIEW_BROADCAST (code, value) to every view once.
  void SendGlobalViewBroadcast(u32 code, qn::uikit::LPARAM value) const {
    views_.sendAll(qn::uikit::WM_VIEW_BROADCAST, code, value);
  }
  // For a view of the UI object handling WM_TASK_CHANGED_VIEW: the collected bits, one notice
  // counted down.
  u32 TakeChangedBits() { return changes_.takeOne(); }
  const qn::uikit::ChangeCollector& Changes() const { return changes_; }

  // The current UI kind names the subkey of the stored values.
  void SetUIKind(const std::string& kind) { values_.setKind(kind); }
  const std::string& GetUIKind() const { return values_.kind(); }
  u32 ReadUIDWord(const char* name, u32 fallback) const {
    return values_.readDWord(name, fallback);
  }
  bool WriteUIDWord(const char* name, u32 value) const { return values_.writeDWord(name, value); }
  // False when the value is missing or has another size; the buffer is then untouched.
  bool ReadUIBinary(const char* name, void* buffer, u32 size) const {
    return values_.readBinary(name, buffer, size);
  }
  bool WriteUIBinary(const char* name, const void* data, u32 size) const {
    return values_.writeBinary(name, data, size);
  }
  // "<taskIdName>@<name>", or name alone without a task; false (out emptied) when it does not fit.
  static bool CreateControlName(char* out, u32 size, const char* taskIdName, const char* name) {
    return qn::uikit::createControlName(out, size, taskIdName, name);
  }

  // The owner of the framework's boxes and of the settings dialogs.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  QWidget* MainWindow() const { return mainWindow_; }

  // A question of the framework's own numbering, text filling its %s: 6 (yes) to go on, 7 not.
  // Kinds from 0x100 up are notices: 6 once seen.
  int Confirm(u32 kind, const char* text);
  // QnShared's error box with the main window as owner; 0 and ERROR_QN_CANCELLED show nothing.
  int ErrorMessage(u32 flags, u32 code, u32 stringId, const char* text);
  // QnShared's box of "title TAB text" with Win32 box flags over the main window.
  int Message(u32 flags, const char* text);
  // The question text ("title TAB text") of a kind; empty for an unknown kind.
  static std::string QuestionText(u32 kind, const char* text);

  // QnTaskSetup's cftDoConfig and QnProgSetup's cfpDoConfig, loaded by name from the program
  // folder on first use (kept until Destroy); 5 when the module or an entry point is missing.
  u32 DoTaskConfig(SConfigurationData* data);
  u32 DoProgConf(u32 kind, u32 session);
  // Logs in to every computer of group that is not logged in: anonymously, or as user of
  // groupName with password. 0 when all succeeded, else the last error.
  u32 Login(_GROUP* group, bool anonymous, QWidget* owner, const char* user, const char* groupName,
            const char* password);

  // Forgets the views and frees the settings modules.
  void Destroy();

 protected:
  // Shows one box through QnShared; type 0 a notice (OK), 1 a question (Yes, No: 6 or 7), 2 an
  // error, 3 a warning. Tests may replace it.
  virtual int ShowBox(u32 type, const std::string& title, const std::string& text);

 private:
  struct SettingsModule;
  u32 callSettingsModule(const char* file, const char* prefix, void* request);

  qn::uikit::ViewRegistry views_;
  qn::uikit::ChangeCollector changes_;
  qn::uikit::UiValues values_;
  QWidget* mainWindow_ = nullptr;
  std::unique_ptr<SettingsModule> taskSetup_, progSetup_;
};

// The program's UI object (null before the program makes it and after it is gone).
extern CUserInt* g_pUI;

// The user interface is unavailable while one lives (a modal dialog over it).
class UiUnavailable {
 public:
  UiUnavailable() {
    if (g_pUI) g_pUI->EnableUI(false);
  }
  ~UiUnavailable() {
    if (g_pUI) g_pUI->EnableUI(true);
  }
  UiUnavailable(const UiUnavailable&) = delete;
  UiUnavailable& operator=(const UiUnavailable&) = delete;
};
