// A host that knows QnAssist only by its name, as the consoles do. F1 in its window opens the help
// on a help id; every modal window that comes up afterwards is reported ("modal <title>") and
// closed, and the host ends. Arguments: the program folder and the help folder.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <string>

#include "client/sync/qnsynclink.h"
#include "platform/win/module.h"
#include "platform/win/registry.h"

namespace {

using InitFn = uint32_t (*)();
using CreateFn = void* (*)(QWidget*);
using ShowHelpFn = uint32_t (*)(void*, uint32_t);
using HwndFn = uintptr_t (*)(void*);
using DestroyFn = void (*)(void*);

struct Assist {
  InitFn init, freeLibrary;
  CreateFn create;
  ShowHelpFn showHelp;
  HwndFn hwnd;
  DestroyFn destroy;
};

class HostWindow : public QWidget {
 public:
  explicit HostWindow(const Assist& assist) : assist_(assist) {}
  void* frame() const { return frame_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_F1) return QWidget::keyPressEvent(event);
    if (frame_ == nullptr) frame_ = assist_.create(this);
    auto* help = reinterpret_cast<QWidget*>(assist_.hwnd(frame_));
    if (help == nullptr) return;
    assist_.showHelp(frame_, 0x42);
    // The help is a window of its own, not drawn inside the host.
    std::printf("help shown %s %llu\n", help->isWindow() && help->isVisible() ? "window" : "child",
                static_cast<unsigned long long>(help->winId()));
    std::fflush(stdout);
  }

 private:
  const Assist& assist_;
  void* frame_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  // An English installation with its help in the given folder.
  plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0", "Locale",
                    1033);
  plat::regSetString(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0\\Settings",
                     "HelpDir", argv[2]);
  // As a console does: the client library with its language module first, help when asked.
  if (sclInitLibrary(true) != 0) return 6;
  plat::Module module(std::string(argv[1]) + "/QnAssist.so");
  if (!module.loaded()) {
    std::fprintf(stderr, "%s\n", module.error().c_str());
    return 3;
  }
  Assist assist{reinterpret_cast<InitFn>(module.symbol("hlpInitLibrary")),
                reinterpret_cast<InitFn>(module.symbol("hlpFreeLibrary")),
                reinterpret_cast<CreateFn>(module.symbol("CreateHelp")),
                reinterpret_cast<ShowHelpFn>(module.symbol("ShowHelp")),
                reinterpret_cast<HwndFn>(module.symbol("GetHWND")),
                reinterpret_cast<DestroyFn>(module.symbol("DestroyHelp"))};
  if (!assist.init || !assist.freeLibrary || !assist.create || !assist.showHelp || !assist.hwnd ||
      !assist.destroy)
    return 4;
  if (assist.init() != 0) return 5;
  HostWindow window(assist);
  window.resize(640, 480);
  window.show();
  std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);

  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || window.frame() == nullptr) return;
    std::printf("modal %s\n", modal->windowTitle().toLocal8Bit().constData());
    std::fflush(stdout);
    watch.stop();
    modal->close();
    QTimer::singleShot(0, &app, &QApplication::quit);
  });
  watch.start(20);
  const int rc = app.exec();
  assist.destroy(window.frame());
  assist.freeLibrary();
  sclFreeLibrary();
  return rc;
}
