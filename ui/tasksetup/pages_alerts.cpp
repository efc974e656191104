/*
 * Hands the task's alert entries to a recipient tree and packs the tree's list back into the task.
 * Validate is a dry run of Save: both go through writeAlerts, but Validate passes copies, so the
 * task stays unchanged until Save.
 */
#include "ui/tasksetup/pages_alerts.h"

#include "outside/shared/ui/qnshared_ui.h"
#include "ui/tasksetup/page_strings.h"

namespace tasksetup {

AlertsPage::AlertsPage(TaskConfig& config, QWidget* dialog, QWidget* area)
    : TaskPage(config, kAlertsTemplate, dialog, area) {
  helpId_ = 4099;
  image_ = 29;
  if (auto* tree = control<QTreeWidget>(1000))
    alerts_ = new qnui::AlertTree(this, tree, readAlerts(config.netAlert));
}

std::string AlertsPage::GetTitle() { return pageString(41545); }

progsetup::AlertList AlertsPage::collect() const {
  return alerts_ ? alerts_->collect() : progsetup::AlertList{};
}

bool AlertsPage::Validate() {
  std::vector<std::string> entries = config().netAlert;
  u32 gui = config().flagsGui;
  if (!writeAlerts(collect(), &entries, &gui)) {
    InfoWindow(41512, this, "");
    return false;
  }
  return true;
}

void AlertsPage::Save() {
  // Without a tree, collect() gives an empty list, and writing that would wipe the stored
  // recipients.
  if (!alerts_) return;
  TaskConfig& c = config();
  if (!writeAlerts(collect(), &c.netAlert, &c.flagsGui)) return;  // Validate refused it already
  alerts_->savePassword();
  c.modified = true;
}

bool AlertsPage::onCommand(u32 id) {
  // The tree sees the command first; only what it declines goes to the base page.
  if (alerts_ && alerts_->command(id)) return true;
  return TaskPage::onCommand(id);
}

}  // namespace tasksetup
