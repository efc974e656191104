// The page framework of the task settings dialog: the table of pages by task type, the factory
// that makes a page for a template, the page base, and the window messages between the dialog
// and its pages (posted Qt events). UI thread only.
#pragma once
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/template_dialog.h"
#include "platform/ui/window_message.h"
#include "ui/tasksetup/task_config.h"

namespace tasksetup {

// Window messages of the framework (WM_SHOW_HELP, wParam 1 and lParam the help id, is QnShared's).
inline constexpr u32 WM_TASK_TYPE_CHANGED = 0x532;  // page -> dialog; wParam 1: save pages first
inline constexpr u32 WM_PAGE_SHOWN = 0x537;         // dialog -> the page just shown
inline constexpr u32 WM_COMMAND = 0x111;            // wParam IDOK or IDCANCEL
// Accelerator commands of table 253.
inline constexpr u32 kCmdNextPage = 32844;
inline constexpr u32 kCmdPreviousPage = 32845;
inline constexpr u32 kAcceleratorTable = 253;
inline constexpr u32 kDefaultHelpId = 4096;
inline constexpr int kDefaultImage = 11;

using WindowMessage = plat::ui::WindowMessage;
inline void postMessage(QObject* to, u32 message, uintptr_t wParam = 0, uintptr_t lParam = 0) {
  plat::ui::postWindowMessage(to, message, wParam, lParam);
}

struct TaskPageEntry {
  u32 templateId;
  u32 mask;   // the page is used when this shares a bit with the type word
  u32 level;  // 1 a top item, 2 under the last top item (tree style)
};
inline constexpr int kPageRows = 18;
inline constexpr int kBasicPageRows = 9;  // rows past these only while all pages are shown
extern const TaskPageEntry TaskPageTable[kPageRows];

class TaskPage : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  // Made as a child of the dialog's page area and built from its template at once; a template
  // the language modules lack leaves an empty page.
  TaskPage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area);
  ~TaskPage() override;

  virtual bool Validate() = 0;
  // Copies the controls into the task and marks it modified.
  virtual void Save() = 0;
  virtual std::string GetTitle() = 0;
  virtual int GetImage() { return image_; }
  virtual u32 GetHelpId() { return helpId_; }
  // Lets the page add tools to the dialog's tooltips; 0.
  virtual int SetToolTipWindow(QObject* tooltips, QWidget* dialog);
  // Text for a tool (control id) of the page; empty for none.
  virtual void GetToolTipText(u32 controlId, std::string* text);

  u32 templateId() const { return templateId_; }
  TaskConfig& config() { return config_; }
  QWidget* dialog() const { return dialog_; }
  QObject* toolTipWindow() const { return tooltips_; }

 protected:
  // The page became the visible one.
  virtual void onShown() {}
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  u32 helpId_ = kDefaultHelpId;
  int image_ = kDefaultImage;
  QPointer<QObject> tooltips_;

 private:
  TaskConfig& config_;
  u32 templateId_;
  QPointer<QWidget> dialog_;
};

// Makes the page object of a template. The pages register their makers; a template in the
// table without one gets a page that only shows its template.
class TaskPageFactory {
 public:
  using Maker = std::function<TaskPage*(TaskConfig&, QWidget* dialog, QWidget* area)>;
  struct PageInfo {
    u32 templateId, titleId, helpId;
    int image;
  };
  // Null for a template that is no task page.
  static TaskPage* Create(u32 templateId, TaskConfig& config, QWidget* dialog, QWidget* area);
  static const PageInfo* Info(u32 templateId);
  // Replaces the maker of a template (null: back to the plain page).
  static void Register(u32 templateId, Maker maker);

  // The pages of a resident task's providers: the maker hands each page to insert, an
  // information page with no parent and its provider's pages with it as parent. The dialog owns
  // them and destroys them before the table's pages (the providers page among them).
  using Insert = std::function<void(TaskPage* page, TaskPage* parent)>;
  using ProviderMaker =
      std::function<void(TaskConfig&, QWidget* dialog, QWidget* area, const Insert& insert)>;
  static void CreateProviderPages(TaskConfig& config, QWidget* dialog, QWidget* area,
                                  const Insert& insert);
  static void RegisterProviderPages(ProviderMaker maker);
};

// A page of the table with its title, help id and image and nothing to check or save.
class PlainTaskPage : public TaskPage {
  Q_OBJECT

 public:
  PlainTaskPage(TaskConfig& config, const TaskPageFactory::PageInfo& info, QWidget* dialog,
                QWidget* area);
  bool Validate() override { return true; }
  void Save() override {}
  std::string GetTitle() override;

 private:
  u32 titleId_;
};

}  // namespace tasksetup
