// Pictures the explorer on the display it is given: the tree with a group inside a group, the
// computers (this one logged in with its bold special items and a task, one in the inner group,
// one known only by its address), the tree's context menu open over this computer, the group
// dialog (423) as a new group opens it and the server popup (161). Saves "<name>.png" into the
// folder named by its first argument, prints "shot <name>" for each and "done <failures>" at the
// end. The second argument is the program folder (the language module).
#include <QApplication>
#include <QMainWindow>
#include <QMenu>

#include "outside/shared/qnshared.h"
#include "outside/uikit/quarn32_menu.h"
#include "platform/ui/tests/next_modal.h"
#include "ui/console/explorer/group_dialogs.h"
#include "ui/console/explorer/task_tree.h"
#include "ui/console/layout/tests/shots.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/fake_task_server.h"

namespace {

using consoletest::shoot;
using namespace qn::console;

// The settings that show everything; the context menu is pictured while it is open.
class ShotHost : public TaskTreeHost {
 public:
  QString folder;
  bool menuShot = false;
  bool networkView() override { return true; }
  bool specialItems() override { return true; }
  bool tcpip() override { return true; }
  bool osAdmin() override { return true; }
  bool memoryTestAvailable() override { return true; }
  void setCurrentItem(TaskTreeItem* item) override { current_ = item; }
  const TaskTreeItem* currentItem() override { return current_; }
  QAction* trackMenu(QMenu* menu, const QPoint& at) override {
    menu->popup(at);
    menuShot = shoot(nullptr, folder, "ExplorerMenu");
    menu->close();
    return nullptr;
  }

 private:
  TaskTreeItem* current_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString folder = argv[1];
  consoletest::ShotLibraries libraries;
  if (const int rc = libraries.open(argv[2])) return rc;

  _SComputer* home = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
  home->connection = 7;
  home->accountFlags = COMPUTER_RIGHT_ADMIN;
  _SComputer* far = qn::shared::addServer(0x0200000A, 0, "FAR");
  qn::shared::addServer(0x0300000A, 0, "");
  _GROUP* office = comNewGroup();
  office->name = "Office";
  _GROUP* lab = comNewGroup();
  lab->name = "Lab";
  lab->parent = office;
  if (comGroupOperation(0, office, nullptr) != 0 || comGroupOperation(0, lab, nullptr) != 0)
    return 5;
  far->owner = lab;
  lab->members["FAR"] = far;

  consoletest::FakeServer server;
  CConsoleTask::SetServer(&server);
  consoletest::PlainTask nightly(41, 7, "Nightly scan", home);

  int failures = 0;
  {
    QMainWindow main;
    main.setWindowTitle("Quarn32");
    ShotHost host;
    host.folder = folder;
    auto* tree = new CTaskTree(&main, &host);
    main.setCentralWidget(tree);
    main.resize(360, 420);
    main.move(20, 20);
    if (tree->Create() != 0) return 6;
    tree->AddTask(&nightly.task);
    tree->expandAll();
    main.show();
    CQuarn32Menu menu;
    tree->OnViewBroadcast(10, reinterpret_cast<plat::ui::LPARAM>(&menu));
    if (!shoot(main, folder, "Explorer")) ++failures;

    QTreeWidgetItem* computer = tree->FindItemDeep(TI_COMPUTER, home);
    tree->TrackContextMenu(tree->viewport()->mapToGlobal(tree->visualItemRect(computer).center()));
    if (!host.menuShot) ++failures;
    tree->OnViewBroadcast(11, reinterpret_cast<plat::ui::LPARAM>(&menu));

    // A new group: the dialog with its defaults, then cancelled.
    _GROUP* fresh = comNewGroup();
    bool dialogShot = false;
    plat::ui::testing::onNextModal([&](QWidget* dialog) {
      dialogShot = shoot(*dialog, folder, "GroupDialog423", true);
      static_cast<plat::ui::TemplateDialog*>(dialog)->dispatchCommand(2);
    });
    GroupDialog(fresh, true, &main);
    comDiscardGroup(fresh);
    if (!dialogShot) ++failures;

    CServerPopupDlg popup(&main);
    if (!popup.OnInitDialog()) {
      ++failures;
    } else {
      popup.move(main.geometry().bottomLeft() - QPoint(0, 160));
      popup.show();
      if (!shoot(popup, folder, "ServerPopup161", true)) ++failures;
      popup.hide();
    }
    tree->DeleteItem(nullptr);
  }
  CConsoleTask::SetServer(nullptr);
  std::printf("done %d\n", failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
