// CViewProp: the properties of the explorer's current item as a two-column list without header:
// right-aligned labels and their values. It follows the current item and the tasks' change
// notices; rows change only with the item, values with every notice. UI thread only.
#pragma once
#include <array>

#include "platform/ui/window_message.h"
#include "ui/console/views/view_prop_rows.h"
#include "ui/forms/quarn_list.h"

namespace qn::console {

class CViewProp : public CQuarnList {
 public:
  explicit CViewProp(QWidget* parent = nullptr);
  ~CViewProp() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  // The row of a slot, -1 when it is not shown.
  int RowOf(int slot) const { return slot >= 0 && slot < kPropSlots ? rowIndex_[slot] : -1; }
  const HeldItem& Item() const { return item_; }

 protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Rebuild();
  void Fill(u32 mask);
  void FitValueColumn();
  bool Tcpip() const;

  HeldItem item_;
  std::array<int, kPropSlots> rowIndex_;
  int labelWidth_ = 0, valueWidth_ = 0;
};

}  // namespace qn::console
