// The problem-report dialog: says how the report will go, collects its files and lists them, and
// on "Edit and send" mails them. The outcome is shown in the dialog, which stays open until the
// user closes it, so a report that could not be sent can still be mailed by hand from the list.
// UI thread only.
#pragma once
#include <string>

#include "maint/faultrep/report_files.h"
#include "maint/faultrep/report_mail.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/template_dialog.h"

class QPlainTextEdit;

namespace qn::faultrep {

inline constexpr u32 kReportTemplate = 422;
inline constexpr u32 kReportIcon = 129;
inline constexpr u32 kMessageControl = 1373;
inline constexpr u32 kListControl = 1084;

class BugReportDialog : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  BugReportDialog(const plat::ResourceModule& language, MailSettings settings,
                  ReportSources sources, QWidget* parent = nullptr);

  // Builds the template, chooses the mail path and collects the files: 0 or the template's
  // lookup error (the dialog is then unusable).
  u32 setUp();

  MailPath mailPath() const { return path_; }
  const ReportSet& reportSet() const { return set_; }
  // Where the SMTP mail's description is typed; null on the other paths.
  QPlainTextEdit* descriptionBox() const { return description_; }
  // The last send's result: -1 before any, else 0 or the error.
  long lastResult() const { return lastResult_; }

 protected:
  bool onCommand(u32 id) override;

 private:
  void addDescriptionBox();
  void send();

  plat::ui::ResourceChain chain_;
  const plat::ResourceModule& language_;
  MailSettings settings_;
  ReportSources sources_;
  MailPath path_ = MailPath::kNone;
  ReportSet set_;
  QPlainTextEdit* description_ = nullptr;
  long lastResult_ = -1;
};

}  // namespace qn::faultrep
