/*
 * Connects template numbers to the code that builds their pages, and fills the table of dialogs
 * that other pages open. registerScanPages has to run before the factory is asked for one of these
 * numbers or a page uses the dialog table.
 */
#include "ui/tasksetup/aux_dialogs.h"
#include "ui/tasksetup/page_server.h"
#include "ui/tasksetup/pages_alerts.h"
#include "ui/tasksetup/pages_areas.h"
#include "ui/tasksetup/pages_options.h"
#include "ui/tasksetup/task_pages.h"

namespace tasksetup {

void registerScanPages() {
  for (u32 id : {kAreasTemplate, kExclusionsTemplate}) {
    // The id is captured by value because the stored function outlives the loop; AreaListPage
    // serves both templates and needs to know which one it is.
    TaskPageFactory::Register(id, [id](TaskConfig& c, QWidget* d, QWidget* a) {
      return new AreaListPage(c, id, d, a);
    });
  }
  TaskPageFactory::Register(kAlertsTemplate, [](TaskConfig& c, QWidget* d, QWidget* a) {
    return new AlertsPage(c, d, a);
  });
  TaskPageFactory::Register(
      10034, [](TaskConfig& c, QWidget* d, QWidget* a) { return new RunOptionsPage(c, d, a); });
  TaskPageFactory::Register(
      10051, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ArchivesPage(c, d, a); });
  TaskPageFactory::Register(
      10043, [](TaskConfig& c, QWidget* d, QWidget* a) { return new PriorityPage(c, d, a); });
  TaskPageFactory::Register(
      10041, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ReportPage(c, d, a); });

  // The dialogs the engines and icons pages open.
  TaskPageDialogs& dialogs = taskPageDialogs();
  dialogs.engines = StandardEnginesDialog;
  dialogs.macro = MacroEngineDialog;
  dialogs.integrity = IntegrityDialog;
  // Adapts a byte to the u32 that IconDialog edits. The byte is written only when the dialog
  // returns 0; otherwise it keeps its old value and the result is false.
  dialogs.icon = [](QWidget* owner, u8* icon) {
    u32 number = *icon;
    if (IconDialog(owner, &number) != 0) return false;
    *icon = static_cast<u8>(number);
    return true;
  };
}

}  // namespace tasksetup
