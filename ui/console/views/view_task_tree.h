// CViewTaskTree: facts about the explorer's current item as a tree of two groups: "Properties"
// (a task's or special item's settings, a computer's login and system, a group's counts) and
// "Statistics" (a task's run counters). It follows the current item and the tasks' change
// notices; the groups' expansion survives in the UI value InfoTreeExpand. UI thread only.
#pragma once
#include <array>

#include "platform/ui/window_message.h"
#include "ui/console/views/view_prop_rows.h"
#include "ui/forms/quarn_list.h"

namespace qn::console {

class CViewTaskTree : public CQuarnTree {
 public:
  explicit CViewTaskTree(QWidget* parent = nullptr);
  ~CViewTaskTree() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  QTreeWidgetItem* PropertiesItem() const { return properties_; }
  QTreeWidgetItem* StatisticsItem() const { return statistics_; }
  // The line of a slot (0 to 13); null when it is absent.
  QTreeWidgetItem* Line(int slot) const;

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void UpdateProperties(u32 mask);
  void UpdateStatistics(u32 mask);
  void ClearLines(QTreeWidgetItem* top, int first, int last);
  void SetLine(QTreeWidgetItem* top, const InfoLine& line, bool add);
  bool Tcpip() const;

  HeldItem item_;
  QTreeWidgetItem* properties_ = nullptr;
  QTreeWidgetItem* statistics_ = nullptr;
  std::array<QTreeWidgetItem*, kPropSlots> lines_{};
  bool registered_ = false;
};

}  // namespace qn::console
