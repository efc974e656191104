// CSimpleResultList: the panel's list of findings (template 347): three columns filled from the
// found-item store, tooltips, sorting by column, striped rows, a context menu, and the buttons
// that hand the selected findings to QnForms. Every row's texts are copied from the store under
// its lock; the list never reads a record outside it. UI thread only.
#pragma once
#include <QPointer>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/registry.h"
#include "ui/lite/app_pictures.h"
#include "ui/lite/found_list.h"
#include "ui/lite/result_texts.h"

class CSimpleTaskControl;
class ProportionalListCtrl;
class QMenu;
class QTreeWidget;

// Control and command ids of the list.
inline constexpr u32 kResultListTemplate = 347;
inline constexpr u32 kResultListControl = 1140, kResultHeader = 1141;
inline constexpr u32 kResultSummary = 1316, kResultRepair = 1215, kResultDelete = 1005,
                     kResultMove = 1217;
inline constexpr u32 kCmdIgnore = 4129, kCmdDelete = 4130, kCmdRepair = 4131, kCmdMove = 4132,
                     kCmdSaveAs = 4134, kCmdCopy = 4135, kCmdPrint = 4136, kCmdDetails = 4137,
                     kCmdSelectAll = 4139, kCmdSelectNone = 4140, kCmdInvert = 4141;
inline constexpr int kDefaultColumnWidth = 106;
// The list's settings key in the user hive, with the value ListCols (three 32-bit widths).
inline constexpr char kSimpleKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\_Simple30";

// What the list needs of the program around it; the defaults are the real ones. Tests replace
// them.
class ResultListHost {
 public:
  virtual ~ResultListHost() = default;
  // The logged-in user's rights word (kRight* bits).
  virtual u32 rights();
  virtual bool scanRunning();
  // Nothing is left to handle: the all-handled notice to the main window, through the list's
  // panel.
  virtual void allHandled(QWidget* list);
  // "Summary...": the panel shows the statistics view.
  virtual void showStatistics(QWidget* list);
  // QnForms: an action on the items (kind 1 delete, 2 move, 3 repair), details, and print,
  // copy or save of the list.
  virtual u32 processResults(std::vector<FoundItem*>& items, u32 kind, u32 action, QWidget* owner);
  virtual void fileDetails(std::vector<FoundItem*>& items, QWidget* owner);
  virtual u32 processOperation(u32 operation, u32 options, QTreeWidget* list,
                               std::vector<FoundItem*>& items);
  // Settings word +16 bit 4, +20 bit 6, +24 bit 1 and bit 4.
  virtual bool noPageHeader();
  virtual bool noTooltips();
  virtual bool followNewFindings();
  virtual bool proportionalColumns();
};

// The name column: the path gives up middle folders for "..." until it fits its cell less 5
// pixels, so the file name stays whole.
class FittedNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class CSimpleResultList : public CQuarnDlg {
 public:
  CSimpleResultList(CSimpleFoundList& store, CSimpleTaskControl* control, ResultListHost& host,
                    const ResultTextSource& texts, QWidget* parent);
  ~CSimpleResultList() override;

  bool OnInitDialog() override;

  // The window's messages: a finding was stored at index, a row changed, clear everything.
  void OnResultStored(size_t index);
  void OnRowChanged(size_t index);
  void OnClear();
  // The texts again (after a language change).
  void SetTexts();
  // The panel's pictures behind the view, which sits at offset in the panel.
  void SetBackground(const LitePictures* pictures, QPoint offset) {
    pictures_ = pictures;
    offset_ = offset;
  }

  // The columns' widths are for the view's present width (the panel's at set-up), even while
  // it is hidden; without this, for the width it first shows with.
  void ColumnsForPresentWidth() { fittedWidth_ = width(); }

  // Selection commands and what they offer.
  u32 ActionMask() const { return mask_; }
  void SortBy(int column);
  int SortState() const { return sort_; }
  // The context menu of the current selection (the caller owns it); each action's data is its
  // command id.
  std::unique_ptr<QMenu> ContextMenu();
  QTreeWidget* List() const { return list_; }
  std::vector<size_t> SelectedRows() const;

 protected:
  bool onCommand(u32 id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void fillRow(size_t index);
  void syncRowCount();
  void recomputeButtons();
  void act(u32 kind);
  void ignoreSelected();
  void afterAction();
  void details();
  void output(u32 operation);
  void select(int how);  // 0 all, 1 none, 2 invert
  void showMenu(const QPoint& global);
  void layoutButtons();
  void fitColumns();

  CSimpleFoundList& store_;
  CSimpleTaskControl* control_;
  ResultListHost& host_;
  const ResultTextSource& texts_;
  QTreeWidget* list_ = nullptr;
  ProportionalListCtrl* columns_ = nullptr;
  u32 mask_ = 0;
  int sort_ = -1;
  bool massChange_ = false;
  plat::HKEY key_ = 0;
  // The view's width the column widths were last fitted to; 0 until it first shows. The widths
  // are doubled while it is wider than at first.
  int fittedWidth_ = 0;
  bool doubled_ = false;
  const LitePictures* pictures_ = nullptr;
  QPoint offset_;
};
