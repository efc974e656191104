// CMainTabCtrl: the main tab control of the tabbed layouts. Each page is a CTabItem; a page can be
// dragged off the tab strip (or sent with "&Floating sheet") into a CPageWindow of its own, and
// comes back with "&Standard sheet" or when that window closes. Hidden pages (the results
// container) never get a tab. Detached pages and their rectangles are kept per UI kind.
// UI thread only.
#pragma once
#include <QPointer>
#include <QTabBar>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "platform/ui/window_message.h"
#include "ui/console/layout/screen_rect.h"
#include "ui/console/results/results_container.h"

class QMenu;
class QMenuBar;
class QRubberBand;
class QStackedWidget;
class CMainTabCtrl;
class CPageWindow;

class CTabItem {
 public:
  std::string title;      // shown: 16 characters or more cut to 12 and "..."
  std::string fullTitle;  // as the layout names it
  std::string regName;    // "<task id name>@" for a task page, else the full title and "UI"
  QPointer<QWidget> page;
  u32 bitmap = 0, statusMode = 0, tipId = 0, image = 0, helpId = 0;
  int index = 0;      // position among the tabs
  int tabIndex = -1;  // position on the tab strip; -1 while detached or hidden
  CTask* task = nullptr;
  QPointer<CPageWindow> pageWindow;
  bool isHelpPage = false;
  CQuarn32Menu menu;
};

class CPageWindow : public QWidget {
 public:
  CPageWindow(CTabItem* item, CMainTabCtrl* tabs);
  ~CPageWindow() override;
  CTabItem* item() const { return item_; }
  QMenuBar* menuBar() const { return menuBar_; }
  // Submenu of the tab list.
  QMenu* tabMenu() const;
  // Gives the page back and lets go of the item before this window goes: the item's menu leaves
  // the window's, and the help page's rectangle is kept.
  void releasePage();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // F1: the page's help, from the main window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onCommand(u32 id);
  CTabItem* item_;
  CMainTabCtrl* tabs_;
  QMenuBar* menuBar_ = nullptr;
};

class CMainTabCtrl : public QWidget, public ::console::ResultsTabs {
 public:
  explicit CMainTabCtrl(QWidget* parent = nullptr);
  ~CMainTabCtrl() override;

  // Layout element 0: the count, then per tab its title id, help id, bitmap, image, status mode,
  // tip id and page element. False when a page failed with a last error.
  bool BuildTabs(LayoutStream& stream);
  // Makes an item and its page from the stream; position -1 appends. Null when the page failed.
  CTabItem* AddTab(int position, const std::string& title, u32 helpId, u32 bitmap, u32 image,
                   u32 statusMode, u32 tipId, LayoutStream& stream, CTask* task);
  void RemTab(CTabItem* item);
  void ShowTab(int index);
  // Next (+1) or previous (-1) tab on the strip, wrapping around.
  void StepTab(int delta);
  // Detaches the item into a page window at rect (moved onto the desktop), or with null puts it
  // back. False when nothing happened (the last tab stays).
  bool Detach(CTabItem* item, const qn::console::Rect* rect);
  plat::ui::LRESULT RelayToPages(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  void RemoveAll();
  void Enable(bool enable);
  void FirstLayout();
  void RebuildTabMenu();

  const std::vector<std::unique_ptr<CTabItem>>& tabs() const { return tabs_; }
  const std::vector<std::unique_ptr<CTabItem>>& hiddenPages() const { return hidden_; }
  int current() const { return current_; }
  CTabItem* CurrentItem() const;
  QTabBar* bar() const { return bar_; }
  int shownCount() const { return bar_->count(); }
  // The item whose page holds widget (or is it); null when none.
  CTabItem* ItemOf(const QWidget* widget) const;
  // The tab list's menu entries ("&1. title" ... "&0. title") as texts.
  std::vector<std::string> TabMenuTexts() const;
  void FillTabMenu(QMenu* menu);
  // The results container's tabs: one page per task, laid out from the results page table and
  // placed like the container's own tab.
  QWidget* AddPage(const void* templateTab, const std::string& title, int image,
                   CConsoleTask* task) override;
  void RemovePage(QWidget* page) override;
  void SelectPage(QWidget* page) override;
  QWidget* CurrentPage() const override;
  std::vector<QWidget*> Pages() const override;
  bool LayOut(QWidget* page) override;

  // The desktop the page windows go on.
  static qn::console::Desktop desktop();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showItem(CTabItem* item, bool focus);
  void syncTabIndexes();
  int barIndexOf(const CTabItem* item) const;
  void insertTab(CTabItem* item);
  void removeTab(CTabItem* item);
  void close(CTabItem* item);
  void broadcast(plat::ui::WPARAM code, plat::ui::LPARAM value);

  QTabBar* bar_;
  QStackedWidget* stack_;
  std::vector<std::unique_ptr<CTabItem>> tabs_, hidden_;
  int current_ = -1;
  // Dragging a tab off the strip.
  CTabItem* dragItem_ = nullptr;
  QPoint grabOffset_;
  QRect dragRect_;
  QRubberBand* rubber_ = nullptr;
};
