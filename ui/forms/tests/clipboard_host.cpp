// Copies two selected rows of a results list to the clipboard of a real X display and keeps
// serving them until a line arrives on standard input (or a minute passes).
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "ui/forms/process_operation.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTreeWidget list;
  list.setColumnCount(2);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const char* name : {"a.exe", "b.com", "c.doc"}) {
    auto* row = new QTreeWidgetItem(&list);
    row->setText(0, name);
    row->setText(1, QString("Virus ") + name[0]);
  }
  list.topLevelItem(0)->setSelected(true);
  list.topLevelItem(2)->setSelected(true);
  const ProcessOperationRequest r{PO_CLIPBOARD, PO_SELECTED_ONLY, &list, nullptr, nullptr, 2, -1};
  std::printf("copied %u\n", dlgProcessOperation(&r));
  std::fflush(stdout);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, &QApplication::quit);
  QTimer::singleShot(60000, &app, &QApplication::quit);
  return app.exec();
}
