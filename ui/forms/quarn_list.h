// CQuarnList: the consoles' report list. Column widths are kept in the user hive (one binary value
// per list) and, while the option of proportional columns is set, follow the list's width in the
// proportions the user gave them by dragging. CQuarnTree: a tree that remembers its current and
// previous selection. Both answer the views' broadcast (WM_VIEW_BROADCAST) through
// OnViewBroadcast. UI thread only.
#pragma once
#include <QTreeWidget>
#include <string>

#include "outside/uikit/view_registry.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"
#include "ui/forms/column_layout.h"

using qn::uikit::WM_VIEW_BROADCAST;
inline constexpr u32 VIEW_SETTINGS_CHANGED = 1;
inline constexpr u32 VIEW_STORE_WIDTHS = 2;
inline constexpr u32 VIEW_EQUAL_WIDTHS = 3;
// Settings word +24 bit 4: columns follow the list's width.
inline constexpr u32 kConfigInterface = 24;
inline constexpr u32 kConfigProportionalColumns = 0x10;

class __attribute__((visibility("default"))) CQuarnList : public QTreeWidget {
 public:
  explicit CQuarnList(QWidget* parent = nullptr);
  ~CQuarnList() override;

  // count columns titled by the strings firstTitleId... of the current resource chain, 50 pixels
  // wide until widths stored under key/valueName load. An empty value name never stores.
  void AddColumns(u32 firstTitleId, int count, plat::HKEY key, const char* valueName);
  // The first selected row; -1 when none.
  int GetSelectedItem() const;
  // Rows from index on are drawn on the special colour (RGB 255, 200, 200).
  void SetSpecialEnd(int index);
  // A view broadcast; always 0.
  u32 OnViewBroadcast(u32 code);

  static bool proportional();
  const forms::ColumnLayout& layout() const { return layout_; }

 protected:
  bool LoadColumns();
  void resizeEvent(QResizeEvent* e) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void readHeader();
  void writeHeader();
  void sectionResized(int column, int oldSize, int newSize);
  void followSettings();

  bool specialEnd_ = false;
  int specialIndex_ = 0;
  bool resizing_ = true;
  int lastWidth_ = 0;
  forms::ColumnLayout layout_;
  plat::HKEY key_ = 0;
  std::string valueName_;
};

class __attribute__((visibility("default"))) CQuarnTree : public QTreeWidget {
 public:
  explicit CQuarnTree(QWidget* parent = nullptr);
  QTreeWidgetItem* GetSelectedItem() const { return current_; }
  QTreeWidgetItem* GetPreviousSelectedItem() const { return previous_; }
  // Deletes the children of parent (the top level for null).
  void DeleteAllItems(QTreeWidgetItem* parent);

 private:
  QTreeWidgetItem* current_ = nullptr;
  QTreeWidgetItem* previous_ = nullptr;
};
