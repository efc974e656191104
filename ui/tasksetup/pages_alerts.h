// The alert recipients page (10050): a tree of four roots (internal, Internet, Microsoft, raw)
// with their addresses, the mail profile on the Internet root, and test messages.
#pragma once
#include <QTreeWidget>
#include <string>

#include "ui/tasksetup/page_values.h"
#include "ui/tasksetup/task_page.h"

namespace tasksetup {

inline constexpr u32 kAlertsTemplate = 10050;

class AlertsPage : public TaskPage {
  Q_OBJECT

 public:
  enum Kind { kInternal = 0, kInternet = 1, kMicrosoft = 2, kRaw = 3 };

  AlertsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  std::string GetTitle() override;

  QTreeWidget* tree() const { return tree_; }
  QTreeWidgetItem* root(Kind kind) const { return roots_[kind]; }
  // The list the page would save.
  progsetup::AlertList collect() const;
  const std::string& password() const { return password_; }

 protected:
  bool onCommand(u32 id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addRoot(Kind kind, u32 nameId, int picture);
  void renameInternet();
  QTreeWidgetItem* addAddress(Kind kind, const std::string& address);
  QTreeWidgetItem* addSpecial(u32 which);
  QTreeWidgetItem* find(Kind kind, const std::string& address) const;
  Kind kindOf(const QTreeWidgetItem* item) const;
  bool isRoot(const QTreeWidgetItem* item) const;
  bool isSpecial(const QTreeWidgetItem* item) const;
  void add();
  void edit();
  void remove();
  void test(bool all);
  void follow();

  QTreeWidget* tree_ = nullptr;
  QTreeWidgetItem* roots_[4] = {};
  std::string profile_, password_;
  bool passwordChanged_ = false;
};

}  // namespace tasksetup
