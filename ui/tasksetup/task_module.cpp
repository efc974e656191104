/*
 * Carries one settings request from opening the task to saving it: a dialog of the chosen style
 * runs modally in between, and nothing is committed unless it ends with OK. The dialog and its
 * pages work on a TaskConfig that lives on runConfig's stack, so they must not outlive that call.
 * Each failing step ends the run with its status code.
 */
#include "ui/tasksetup/task_module.h"

#include <QApplication>

#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace tasksetup {

namespace {

constexpr u32 kEventCreated = 0x42002823;
constexpr u32 kEventModified = 0x42002822;
constexpr u32 kStrCantShowDialog = 22246;
// Dialog word bits that choose the style: for a new ordinary task, and for any other request.
constexpr u32 kNewWizard = 0x8000, kNewTabs = 0x4000, kOtherWizard = 0x2000, kOtherTabs = 0x1000;

// Shows the wait cursor while it lives.
class WaitCursor {
 public:
  // Qt stacks override cursors, so each set needs exactly one restore; tying both to a scope keeps
  // them paired on early exits.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Within a pair the wizard bit wins over the tabs bit. For example, 0xC000 gives the wizard for a
// new ordinary task but the tree for an existing one, since neither 0x2000 nor 0x1000 is set.
DialogStyle chooseStyle(const SConfigurationData& request, u32 dialogWord) {
  if (!request.task && request.kind == CFT_KIND_ORDINARY) {
    return (dialogWord & kNewWizard) ? DialogStyle::kWizard
           : (dialogWord & kNewTabs) ? DialogStyle::kTabs
                                     : DialogStyle::kTree;
  }
  return (dialogWord & kOtherWizard) ? DialogStyle::kWizard
         : (dialogWord & kOtherTabs) ? DialogStyle::kTabs
                                     : DialogStyle::kTree;
}

std::unique_ptr<TaskDialog> makeDialog(DialogStyle style, TaskConfig& config, QWidget* owner) {
  switch (style) {
    case DialogStyle::kWizard:
      return std::make_unique<TaskWizardDlg>(config, owner);
    case DialogStyle::kTabs:
      return std::make_unique<TaskTabDlg>(config, owner);
    default:
      return std::make_unique<TaskConfigDlg>(config, owner);
  }
}

u32 runConfig(TaskHost& host, SConfigurationData* request, CLog* log) {
  if (!request) return plat::kErrInvalidParameter;
  TaskConfig config(host, request->session);
  u32 r;
  {
    WaitCursor wait;
    r = config.Open(request);
  }
  if (r) return r;
  const u32 word = g_pConfigData ? g_pConfigData->GetDWord(kDialogWord) : 0;
  auto* owner = static_cast<QWidget*>(request->owner);
  std::unique_ptr<TaskDialog> dialog = makeDialog(chooseStyle(*request, word), config, owner);
  if (u32 e = dialog->setUp()) {
    host.errorMessage(0x20000, e, kStrCantShowDialog, owner, config.GetDisplayName());
    return e;
  }
  const int ended = dialog->exec();
  // The dialog and its pages hold references to config, so they are destroyed before the commit
  // changes it.
  dialog.reset();
  if (ended != QDialog::Accepted) return ERROR_QN_CANCELLED;
  // Read before Commit, so the logged event reflects whether the task was new before it was saved.
  const bool created = config.IsNewOrdinaryTask();
  {
    WaitCursor wait;
    r = config.Commit();
  }
  if (r == 0 && log) {
    const std::string text = "\"" + config.GetEventText() + "\"";
    log->LogEvent(created ? kEventCreated : kEventModified, text.c_str(), nullptr);
  }
  return r;
}

}  // namespace tasksetup
