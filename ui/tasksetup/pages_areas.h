// The areas page (10032) and the exclusions page (10047): a list of drive choices, paths and
// (areas only) mailbox and Exchange areas, edited by buttons, the area pop-up and keys.
#pragma once
#include <QPointer>
#include <QTreeWidget>
#include <functional>

#include "ui/tasksetup/page_values.h"
#include "ui/tasksetup/task_page.h"

#include <QLineEdit>
class QMenu;

namespace tasksetup {

inline constexpr u32 kAreasTemplate = 10032;
inline constexpr u32 kExclusionsTemplate = 10047;

class AreaListPage : public TaskPage {
  Q_OBJECT

 public:
  AreaListPage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  std::string GetTitle() override;

  QTreeWidget* list() const { return list_; }
  static u32 dataOf(const QTreeWidgetItem* item);
  static std::string textOf(const QTreeWidgetItem* item);
  // The area pop-up as it is shown now (the caller owns it).
  QMenu* makeMenu();
  // What a menu command does.
  void menuCommand(u32 id);
  // The in-place editor while one is open.
  QLineEdit* inPlaceEditor() const { return editor_; }

 protected:
  bool onCommand(u32 id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool exceptions() const { return templateId() == kExclusionsTemplate; }
  bool offered(u32 bit) const;
  void fill();
  QTreeWidgetItem* addItem(u32 data, const std::string& text, int at = -1);
  void showItem(QTreeWidgetItem* item);
  std::string specialName(size_t index) const;
  void toggleChoice(u32 bit);
  void toggleSubfolders(QTreeWidgetItem* item);
  void addPath();
  void deleteSelected();
  void browse();
  void editItem(QTreeWidgetItem* item, bool isNew);
  void finishEdit(QTreeWidgetItem* item, bool accepted, const std::string& text, bool isNew);
  void requery(QTreeWidgetItem* item);
  void addExchangeArea();
  bool editSpecial(size_t index);
  void showMenuAt(const QPoint& global);
  static bool isFolder(u32 data);

  QTreeWidget* list_ = nullptr;
  AreaList model_;  // the special texts, hidden entries and kept choices of the task
  u32 packs_ = 0;
  bool memory_ = false;
  QPointer<QLineEdit> editor_;
  std::function<void(bool accepted)> finishEditor_;
};

}  // namespace tasksetup
