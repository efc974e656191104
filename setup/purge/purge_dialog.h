// QnPurge's windows: the choice dialog (its own template, in no language module) and the message
// boxes of a run.
#pragma once
#include "platform/res/ui_resource.h"
#include "platform/ui/template_dialog.h"
#include "setup/purge/purge.h"

namespace qn::purge {

inline constexpr u32 kPurgeDialogId = 102;
inline constexpr u32 kCtlExplanation = 101;
inline constexpr u32 kCtlRegistry = 1001;
inline constexpr u32 kCtlFiles = 1002;

// The dialog's template with its texts in the user's language.
plat::DialogTemplate PurgeDialogTemplate();

class PurgeDialog : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  explicit PurgeDialog(QWidget* parent = nullptr);
  // 0, or why the template could not be built.
  u32 built() const { return built_; }
  // The boxes' states as options (meaningful after OK).
  PurgeOptions options();

 private:
  u32 built_ = 0;
  int registry_ = 1;
  int files_ = 0;
};

// Message boxes over the dialog's place; every box carries the program's caption.
class DialogUi final : public PurgeUi {
 public:
  void refuse(const std::string& text) override;
  bool confirm(const std::string& question) override;
  void finish(const removal::Outcome& outcome, bool registryKept) override;
};

// The windowed run: the dialog, then the removal. Exit codes as the terminal run's; 0 on Cancel.
int PurgeGuiMain();

}  // namespace qn::purge
