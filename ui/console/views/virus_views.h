// The virus views: CViewVirusesTree (the fixed filters and the user's own), CViewVirusesList (the
// viruses that pass the selected filter, with print, copy and save) and CAddFilterDlg (a user
// filter's name, name mask and attributes). Filters travel between the views as values (see
// filterHandle); the list holds copies of the published records. UI thread only.
#pragma once
#include <QTreeWidget>
#include <list>
#include <string>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/ui/window_message.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/virus_filters.h"
#include "ui/forms/quarn_list.h"

class CQuarn32Menu;

namespace qn::console {

// Commands of the virus list (menu 10, popup 6) and of the tree (menu 9, popup 5).
inline constexpr u32 kCmdVirusSave = 4192, kCmdVirusPrint = 4193, kCmdVirusCopy = 4194,
                     kCmdVirusSelectAll = 4195, kCmdVirusSelectNone = 4196,
                     kCmdVirusInvert = 4197;
inline constexpr u32 kCmdFilterAdd = 4208, kCmdFilterRemove = 4209, kCmdFilterEdit = 4210;

class CAddFilterDlg : public CQuarnDlg {
 public:
  // record: the filter edited (filled on OK); others: the names of the other filters.
  CAddFilterDlg(VirusFilterRecord* record, bool isNew, std::vector<std::string> others,
                QWidget* owner);
  bool OnInitDialog() override;

  // Modal between EnableUI(false) and EnableUI(true): 0 for OK, else ERROR_QN_CANCELLED.
  static u32 RunFilterDialog(VirusFilterRecord* record, bool isNew,
                             std::vector<std::string> others);

 protected:
  bool onCommand(u32 id) override;

 private:
  VirusFilterRecord* record_;
  bool isNew_;
  std::vector<std::string> others_;
};

class CViewVirusesTree : public CQuarnTree {
 public:
  explicit CViewVirusesTree(QWidget* parent = nullptr);
  ~CViewVirusesTree() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  bool OnCommand(u32 command);
  // The root item of a fixed filter value or of a user filter's name; null when none.
  QTreeWidgetItem* FixedItem(u32 code) const;
  QTreeWidgetItem* FilterItem(const std::string& name) const;
  // The filter value the item stands for (a handle for a user filter).
  static u32 ValueOf(const QTreeWidgetItem* item);
  static VirusFilterRecord* RecordOf(const QTreeWidgetItem* item);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void LoadFilters();
  void SortRoots();
  QTreeWidgetItem* AddRoot(const QString& text, u32 code, VirusFilterRecord* record);
  void Selected(QTreeWidgetItem* item);
  void AddFilter();
  void EditFilter();
  void RemoveFilter();
  std::vector<std::string> FilterNames(const QTreeWidgetItem* except) const;
  void ContextMenuAt(const QPoint& point);
  void ShowError(u32 code, u32 stringId, const std::string& name);

  std::list<VirusFilterRecord> records_;  // the user filters' records, one per item
  VirusFilterStore store_;
  CQuarn32Menu* menu_ = nullptr;
  bool quiet_ = false;  // selection changes made here tell nobody
};

class CViewVirusesList : public CQuarnList {
 public:
  explicit CViewVirusesList(QWidget* parent = nullptr);
  ~CViewVirusesList() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  bool OnCommand(u32 command);
  void FillList();
  void SortBy(u32 key);
  const std::vector<_SVirusInfo>& Rows() const { return rows_; }
  u32 Filter() const { return filter_; }
  int MinColumnWidth() const { return minColumnWidth_; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void ShowRows();
  void HeaderClicked(int column);
  void ContextMenuAt(const QPoint& point);
  void RunOperation(u32 operation);
  void SelectRows(int how);
  void SetWidths();
  void StoreWidths();
  void StatusText(const std::string& text);

  std::vector<_SVirusInfo> rows_;
  u32 filter_ = 0;
  u32 sortKey_ = 0;
  int minColumnWidth_ = 0;
  bool useDefaultWidths_ = false;
  bool widthsWhenShown_ = false;  // default widths wait for the list's laid-out width
  std::string controlName_;
  CQuarn32Menu* menu_ = nullptr;
};

}  // namespace qn::console
