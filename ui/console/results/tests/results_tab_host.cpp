// Shows a results tab on the display and saves a picture of it while the task runs and when it
// has ended: results_tab_host <picture while running> <picture at the end>. The language module
// comes from the folders the environment names (as the console finds it) and QN_BIN_DIR.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/console/results/tests/results_tab_scene.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* bin = std::getenv("QN_BIN_DIR");
  if (argc < 3 || !bin) return 2;
  if (sclInitLibrary(true) != 0 || comInitLibrary() != 0) return 3;
  std::unique_ptr<plat::ResourceModule> module;
  if (plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so", plat::ModuleTrust::standard(),
                                 module) != 0)
    return 4;
  plat::ui::ResourceChain chain;
  chain.setPrimary(&module->image());
  plat::ui::ChainScope scope(chain);

  CFoundFiles store;
  g_pFoundFiles = &store;
  _STask record;
  record.task = 1;
  record.session = 7;
  CConsoleTask task;
  task.SetRecord(&record);
  bool saved = false;
  {
    console::test::ResultsTabScene scene(store, task, record);
    scene.midRun();
    QApplication::processEvents();
    saved = scene.tab.grab().save(argv[1]);
    scene.end();
    QApplication::processEvents();
    // Every finding reached the list and the progress through the task's notices.
    saved = scene.tab.grab().save(argv[2]) && saved && scene.list->topLevelItemCount() == 3 &&
            scene.progress->Value(console::kProgressResults) == "3";
  }
  store.RemoveTaskResults(&task, false);
  g_pFoundFiles = nullptr;
  task.SetRecord(nullptr);
  comFreeLibrary();
  sclFreeLibrary();
  std::puts(saved ? "saved" : "not saved");
  return saved ? 0 : 1;
}
