// The alert recipients page (10050): the shared recipient tree over the task's NetAlert list.
#pragma once
#include <QTreeWidget>
#include <string>

#include "ui/common/alert_tree.h"
#include "ui/tasksetup/page_values.h"
#include "ui/tasksetup/task_page.h"

namespace tasksetup {

inline constexpr u32 kAlertsTemplate = 10050;

class AlertsPage : public TaskPage {
  Q_OBJECT

 public:
  using Kind = qnui::AlertTree::Kind;
  // The tree's kinds are repeated under the page's own name, so a caller can pass AlertsPage::kRaw
  // to root() without naming the tree class.
  static constexpr Kind kInternal = qnui::AlertTree::kInternal;
  static constexpr Kind kInternet = qnui::AlertTree::kInternet;
  static constexpr Kind kMicrosoft = qnui::AlertTree::kMicrosoft;
  static constexpr Kind kRaw = qnui::AlertTree::kRaw;

  AlertsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  std::string GetTitle() override;

  // Null when the page has no tree, so a caller has to test it.
  QTreeWidget* tree() const { return alerts_ ? alerts_->tree() : nullptr; }
  QTreeWidgetItem* root(Kind kind) const { return alerts_->root(kind); }
  // The list the page would save.
  progsetup::AlertList collect() const;
  const std::string& password() const { return alerts_->password(); }

 protected:
  bool onCommand(u32 id) override;

 private:
  // Stays null when the template has no control 1000. In that case collect() returns an empty list
  // and Save leaves the task untouched.
  qnui::AlertTree* alerts_ = nullptr;
};

}  // namespace tasksetup
