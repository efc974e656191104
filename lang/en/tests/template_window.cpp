// Shows one template of a language module in a real window and reports on stdout: "ready <window
// id>" once the window is on the screen, then "menu shown" when the first pop-up of its menu bar
// opens, after which it saves a screenshot of the screen and ends with 0 (1 after 60 seconds).
// Usage: template_window <module.so> <dialog id> <screenshot.png>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "platform/res/resource_module.h"
#include "platform/ui/template_dialog.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  QApplication app(argc, argv);
  std::unique_ptr<plat::ResourceModule> module;
  if (plat::ResourceModule::load(argv[1], plat::ModuleTrust::standard(), module)) return 3;
  plat::ui::ResourceChain chain;
  chain.setPrimary(&module->image());
  plat::ui::TemplateDialog dialog;
  if (dialog.create(QString(argv[2]).toUInt(), chain) || !dialog.menuBar()) return 4;
  const QString shot = argv[3];
  QMenu* first =
      dialog.menuBar()->actions().value(0) ? dialog.menuBar()->actions()[0]->menu() : nullptr;
  if (!first) return 5;
  QObject::connect(first, &QMenu::aboutToShow, [&] {
    std::printf("menu shown\n");
    std::fflush(stdout);
    // Let the menu draw before the picture is taken.
    QTimer::singleShot(500, [&] {
      dialog.screen()->grabWindow(0).save(shot);
      app.exit(0);
    });
  });
  dialog.show();
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [&] {
    if (!dialog.windowHandle() || !dialog.windowHandle()->isExposed()) return;
    poll->stop();
    std::printf("ready %llu\n", static_cast<unsigned long long>(dialog.winId()));
    std::fflush(stdout);
  });
  poll->start(50);
  QTimer::singleShot(60000, [&] { app.exit(1); });
  return app.exec();
}
