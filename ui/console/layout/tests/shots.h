// For the picture programs of the console's Xvfb tests: let a window settle, save its picture.
#pragma once
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "client/sync/qnsynclink.h"
#include "core/tests/poll_until.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"

namespace consoletest {

// Until the window shows on the screen: its events handled, the display caught up with what was
// sent to it (sync) and the window exposed.
inline bool settle(QWidget* window) {
  return qn::test::pollUntil(
      [window] {
        QApplication::processEvents();
        QGuiApplication::sync();
        QApplication::processEvents();
        const QWindow* handle = window ? window->window()->windowHandle() : nullptr;
        return !window || (handle && handle->isExposed());
      },
      qn::test::kWaitDeadline);
}

// Saves "<folder>/<name>.png" of window (drawn: from its widgets; else from the screen, which
// shows what lies over it too; null window: the whole screen) and prints "shot <name>".
inline bool shoot(QWidget* window, const QString& folder, const char* name, bool drawn = false) {
  if (!settle(window)) return false;
  // A dialog is drawn from its widgets: the screen may still lag behind its resize.
  QScreen* screen = window ? window->screen() : QApplication::primaryScreen();
  const QPixmap picture = drawn    ? window->grab()
                          : screen ? screen->grabWindow(window ? window->winId() : 0)
                                   : QPixmap();
  if (picture.isNull() || !picture.save(folder + "/" + name + ".png")) return false;
  std::printf("shot %s\n", name);
  std::fflush(stdout);
  return true;
}
inline bool shoot(QWidget& window, const QString& folder, const char* name, bool drawn = false) {
  return shoot(&window, folder, name, drawn);
}

// The client and shared libraries with the English module of the program folder on the resource
// chain, for a picture program's life.
class ShotLibraries {
 public:
  // 0, or the exit status of a program that cannot start: 3 without the libraries, 4 without
  // the module.
  int open(const std::string& programFolder) {
    if (sclInitLibrary(true) != 0 || comInitLibrary() != 0) return 3;
    opened_ = true;
    if (plat::ResourceModule::load(programFolder + "/QnLangEn.so", plat::ModuleTrust::standard(),
                                   module_) != 0)
      return 4;
    chain_.setPrimary(&module_->image());
    scope_ = std::make_unique<plat::ui::ChainScope>(chain_);
    return 0;
  }
  ~ShotLibraries() {
    scope_.reset();
    if (opened_) {
      comFreeLibrary();
      sclFreeLibrary();
    }
  }

 private:
  bool opened_ = false;
  std::unique_ptr<plat::ResourceModule> module_;
  plat::ui::ResourceChain chain_;
  std::unique_ptr<plat::ui::ChainScope> scope_;
};

}  // namespace consoletest
