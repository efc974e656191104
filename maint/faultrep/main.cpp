// QnFaultRep: collects the suite's data and log files into a problem report and mails it.
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "core/startup.h"
#include "maint/faultrep/bug_report_dialog.h"
#include "maint/faultrep/language.h"
#include "platform/res/locale.h"

namespace {

// Chooses the language, runs the dialog, and ends when it closes.
int FaultReportApp(int argc, char** argv) {
  QApplication app(argc, argv);
  std::unique_ptr<plat::ResourceModule> language;
  u32 error = 0;
  const u32 locale = qn::faultrep::ChooseLanguageModule(language, error);
  if (!language) {
    // Without the module there is no dialog to show; say so plainly.
    QMessageBox::critical(nullptr, "Quarn32 - Bug report",
                          QString("The language module cannot be loaded (error %1).").arg(error));
    return static_cast<int>(error ? error : 1);
  }
  plat::setRuntimeLocale(locale);
  if (u32 rc = qncoreInitialize(nullptr, false, nullptr)) return static_cast<int>(rc);
  qn::faultrep::ReportSources sources = qn::faultrep::defaultSources();
  int rc = 0;
  {
    qn::faultrep::BugReportDialog dialog(*language,
                                         qn::faultrep::readMailSettings(sources.hostName), sources);
    rc = static_cast<int>(dialog.setUp());
    if (rc == 0) dialog.exec();
  }
  qncoreClose(false);
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return FaultReportApp(argc, argv); }
