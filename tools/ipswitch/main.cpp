// QnIpSwitch: a tray icon that turns [Server] UseIPProtocolAuto on and off, restarting the suite
// around the change.
#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>

#include "client/sync/qnsynclink.h"
#include "core/exit_status.h"
#include "core/folders.h"
#include "platform/res/resource_module.h"
#include "platform/ui/display.h"
#include "tools/ipswitch/about.h"
#include "tools/ipswitch/suite_control.h"
#include "tools/ipswitch/tray_window.h"

int main(int argc, char** argv) {
  if (!plat::ui::displayAvailable()) {
    std::fprintf(stderr, "QnIpSwitch: no display to show the tray icon on\n");
    return 1;
  }
  ipswitch::ProcessSuiteControl control;
  // A client library that does not start ends the program without a word.
  if (u32 rc = control.start()) return qnExitStatus(rc);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  ipswitch::IpSwitchController controller(control);
  plat::ui::ResourceChain chain;
  if (const plat::ResourceModule* language = sclGetLanguageModule())
    chain.setPrimary(&language->image());
  ipswitch::TrayWindow window(
      controller, chain,
      [](QWidget* owner) { return ipswitch::showAbout(orxGetROFolder(), owner); },
      QSystemTrayIcon::isSystemTrayAvailable());
  chain.clear();  // a change reloads the language module; the window keeps copies
  QObject::connect(&window, &QDialog::finished, &app,
                   [](int result) { QApplication::exit(result); });
  window.start();
  return QApplication::exec();
}
