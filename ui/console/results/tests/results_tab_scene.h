// A results tab as the 3.0 layout builds it: the task's folder tree and list side by side over its
// progress, filled as a run finds a virus in a file, one in an archive and a changed file. Used
// by the offscreen test and by the program that takes its pictures on a real X display.
#pragma once
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>
#include <mutex>
#include <string>

#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/progress_texts.h"
#include "ui/console/results/progress_view.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/result_tree_view.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/object_result.h"

namespace console::test {

class ResultsTabScene {
 public:
  ResultsTabScene(CFoundFiles& store, CConsoleTask& task, _STask& record)
      : store_(store), task_(task), record_(record) {
    record_.flags = TASKREC_RUNNING;
    tab.resize(760, 520);
    auto* layout = new QVBoxLayout(&tab);
    auto* split = new QSplitter(Qt::Horizontal);
    tree = new CViewResultTreeEx(&task_);
    list = new CViewResultList30(&task_);
    split->addWidget(tree);
    split->addWidget(list);
    layout->addWidget(split, 1);
    progress = new CViewProgress(&task_);
    layout->addWidget(progress);
    tab.show();
    list->OnMessage(qn::uikit::WM_VIEW_BROADCAST, 3, 0);  // the default column widths
  }

  // Two viruses found, the counters of a run under way.
  void midRun() {
    found("/srv/data/eicar.com", RC_VIRUS_FOUND, 0);
    found("/srv/data/a.zip\\inner\\eicar.txt", RC_VIRUS_FOUND, 0);
    {
      std::lock_guard<std::mutex> hold(task_.RunLock());
      task_.stats[0] = 120;
      task_.stats[1] = 118;
      task_.stats[2] = 9;
      task_.extraStats[0] = 5 << 20;
    }
    progress->Update(0xFFFFFFFF);
    tree->expandAll();
  }

  // A changed file more, and the run has ended.
  void end() {
    found("/srv/conf/hosts", RC_CHANGED, 0x100 | 0x10);
    record_.flags = 0;
    progress->Update(0xFFFFFFFF);
    tree->expandAll();
  }

  QWidget tab;
  CViewResultTreeEx* tree;
  CViewResultList30* list;
  CViewProgress* progress;

 private:
  void found(const std::string& name, u32 status, u32 value) {
    const MessageBody b = objectResult(name, status, value);
    const u32 id = store_.AddResult(&b, &task_);
    task_.MySendMessage(0, qn::console::WM_FOUND_ADDED, 0, id);
  }

  CFoundFiles& store_;
  CConsoleTask& task_;
  _STask& record_;
};

}  // namespace console::test
