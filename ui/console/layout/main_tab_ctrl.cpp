/*
 * Runs the pages of the console's main window: it makes them from a layout stream, shows them in a
 * stack under a tab strip, and moves them into windows of their own and back. The control owns a
 * CTabItem for each page, in tabs_ or hidden_, while the strip keeps bare pointers to items in its
 * tab data, so a tab must go before its item. A detached item stays in tabs_ without a tab, which
 * is why positions in tabs_ and on the strip differ and syncTabIndexes renews both after a change.
 * Views are reached by window messages, above all the view broadcast that saves, restores and
 * measures them.
 */
#include "ui/console/layout/main_tab_ctrl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "client/sync/client_text.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/size_info.h"
#include "platform/res/format_text.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/layout_tables.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"

using namespace qn::console;
using plat::ui::LPARAM;
using plat::ui::LRESULT;
using plat::ui::WPARAM;

namespace {

constexpr u32 kMainTabCtrlMenuMain = 134;
constexpr int kTabMenuSize = 10;

// In Rect, right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. The way back therefore adds the width: left 100 and width 50 give 150, where
// QRect::right() would give 149.
QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
Rect fromQRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Null for a missing bar, an index out of range or an entry without a submenu. Callers rely on
// this: RebuildTabMenu passes the count minus 2, which can be negative, and FillTabMenu ignores
// null.
QMenu* submenu(QWidget* bar, int index) {
  if (bar == nullptr) return nullptr;
  const QList<QAction*> actions = bar->actions();
  if (index < 0 || index >= actions.size()) return nullptr;
  return actions[index]->menu();
}

}  // namespace

// --- CPageWindow ---

CPageWindow::CPageWindow(CTabItem* item, CMainTabCtrl* tabs)
    : QWidget(nullptr, Qt::Window), item_(item), tabs_(tabs) {
  setObjectName("CPageWindow");
  // A close must not delete the window: closeEvent refuses it, and the tab control ends the
  // window's life when the page goes back or is closed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromStdString(plat::formatText("Quarn32 - %s", {item->title})));
  // Set before the window is shown, because Qt hides a visible window when its flags change.
  if (item->isHelpPage) setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Menu 134 without its first two submenus: the tab list and the page's own items.
  plat::MenuTemplate tmpl;
  // Zero means the template was found. Without it the window simply has no menu bar, which tabMenu
  // and releasePage allow for.
  if (plat::ui::currentChain().menu(kMainTabCtrlMenuMain, tmpl) == 0) {
    menuBar_ = plat::ui::buildMenuBar(tmpl, this, [this](u32 id) { onCommand(id); });
    // The list is a copy, so removing the first entry does not shift the second.
    const QList<QAction*> actions = menuBar_->actions();
    for (int i = 0; i < 2 && i < actions.size(); ++i) menuBar_->removeAction(actions[i]);
    layout->setMenuBar(menuBar_);
    // tabMenu takes the submenu at position 0, which is the tab list only after the two removals
    // above.
    if (QMenu* list = tabMenu()) tabs->FillTabMenu(list);
    // releasePage clears with the same 0 and 3; the main menu is worked with 2 and 4. Each pair
    // must stay the same in RebuildMenu and ClearMenu.
    item->menu.RebuildMenu(menuBar_, 0, 3);
    if (CConsoleUI* ui = consoleUI()) ui->UpdateServiceCommand(menuBar_);
  }
  if (item->page) {
    // The layout makes the page a child of this window, so it has to be taken out again before the
    // window is deleted.
    layout->addWidget(item->page);
    item->page->show();
  }
}

CPageWindow::~CPageWindow() {
  // Does nothing when the tab control has released the page already, which is the usual way.
  releasePage();
  if (CConsoleUI* ui = consoleUI();
      ui != nullptr && (ui->uiFlags() & UI_DISABLED) && ui->MainWindow() != nullptr)
    plat::ui::postWindowMessage(ui->MainWindow(), WM_DISABLE_MAIN, 0, 0);
}

QMenu* CPageWindow::tabMenu() const { return submenu(menuBar_, 0); }

// Frees the page from the window, which would otherwise delete it as its child. The menu is
// cleared first, while the item is still known. Setting item_ to null at the end makes a second
// call harmless and turns a late close, F1 or standard sheet command into nothing.
void CPageWindow::releasePage() {
  if (item_ == nullptr) return;
  if (menuBar_ != nullptr) item_->menu.ClearMenu(menuBar_, 0, 3);
  if (item_->isHelpPage) {
    // The help window's outer rectangle, border included, goes into the registry as four 32-bit
    // words: left, top, right, bottom.
    const Rect r = fromQRect(frameGeometry());
    const i32 words[4] = {r.left, r.top, r.right, r.bottom};
    plat::HKEY key = 0;
    if (plat::regCreateKey(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                           &key) == 0) {
      plat::regSetValue(key, "FlowHelp", plat::kRegBinary, words, sizeof words);
      plat::regCloseKey(key);
    }
  }
  if (item_->page && item_->page->parentWidget() == this) item_->page->setParent(nullptr);
  item_ = nullptr;
}

void CPageWindow::onCommand(u32 id) {
  if (id == kCmdStandardSheet) {
    if (CConsoleUI* ui = consoleUI(); ui != nullptr && item_ != nullptr)
      ui->DetachTab(item_, nullptr);
    return;
  }
  // Ten command ids in a row stand for positions 0 to 9 in tabs_.
  if (id >= kCmdFirstTab && id < kCmdFirstTab + kTabMenuSize) {
    tabs_->ShowTab(static_cast<int>(id - kCmdFirstTab));
    return;
  }
  // What the window does not handle itself goes to the main window, so the shared menu entries
  // work from here too.
  if (g_pUI != nullptr && g_pUI->MainWindow() != nullptr)
    plat::ui::sendWindowMessage(g_pUI->MainWindow(), WM_COMMAND, id, 0);
}

bool CPageWindow::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    if (m->message == WM_VIEW_MENU) {
      // The view passes its context menu as a QObject pointer in lParam; the cast gives null for
      // null or for another kind of object. The entry added here puts the page back, as the
      // counterpart of the one CMainTabCtrl adds for an attached page.
      if (auto* menu = qobject_cast<QMenu*>(reinterpret_cast<QObject*>(m->lParam))) {
        if (!menu->actions().isEmpty()) menu->addSeparator();
        plat::MenuItem entry;
        entry.id = kCmdStandardSheet;
        entry.text = qn::languageString(kCmdStandardSheet);
        plat::ui::insertMenuItems(menu, {entry}, [this](u32 id) { onCommand(id); });
      }
      return true;
    }
    if (m->message == WM_COMMAND) {
      // Only the low word is the command id, as in a Win32 WM_COMMAND.
      onCommand(static_cast<u32>(m->wParam & 0xFFFF));
      return true;
    }
    if (m->message == WM_GET_TAB_MENU) {
      m->result = reinterpret_cast<LRESULT>(tabMenu());
      return true;
    }
  }
  return QWidget::event(e);
}

void CPageWindow::closeEvent(QCloseEvent* e) {
  // Closing puts the page back into the tab control (which destroys this window later).
  e->ignore();
  if (CConsoleUI* ui = consoleUI(); ui != nullptr && item_ != nullptr)
    ui->DetachTab(item_, nullptr);
}

void CPageWindow::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void CPageWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier && item_ != nullptr) {
    if (g_pUI != nullptr && g_pUI->MainWindow() != nullptr)
      plat::ui::postWindowMessage(g_pUI->MainWindow(), WM_SHOW_HELP, 1, item_->helpId);
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

// --- CMainTabCtrl ---

CMainTabCtrl::CMainTabCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName("CMainTabCtrl");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new QTabBar(this);
  bar_->setObjectName("tabStrip");
  bar_->setExpanding(false);
  // The filter sees the strip's mouse events before the strip does, which is how a drag off the
  // strip is noticed.
  bar_->installEventFilter(this);
  stack_ = new QStackedWidget(this);
  layout->addWidget(bar_);
  layout->addWidget(stack_, 1);
  // Clicks and StepTab reach showItem through this signal. Where the strip is changed under a
  // QSignalBlocker, the page has to be shown by a direct call instead. The index is -1 once the
  // strip is empty.
  QObject::connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
    if (index < 0) return;
    auto* item = reinterpret_cast<CTabItem*>(bar_->tabData(index).value<quintptr>());
    if (item == nullptr) return;
    current_ = item->index;
    showItem(item, false);
  });
}

CMainTabCtrl::~CMainTabCtrl() {
  // The rubber band has no parent, so nothing else deletes it. RemoveAll has to run here, while
  // the strip and the stack still exist; Qt deletes them as children after this body.
  delete rubber_;
  RemoveAll();
}

Desktop CMainTabCtrl::desktop() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // Covers all screens of the virtual desktop, so a page window may lie on a second monitor.
  const QRect g = screen->virtualGeometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

// current_ is a position in tabs_, not on the strip; -1 stands for none and gives null.
CTabItem* CMainTabCtrl::CurrentItem() const {
  return current_ >= 0 && current_ < static_cast<int>(tabs_.size()) ? tabs_[current_].get()
                                                                    : nullptr;
}

// Climbs from the widget through its parents until one is a page, so any view inside a page finds
// its item. Hidden and detached pages are found as well.
CTabItem* CMainTabCtrl::ItemOf(const QWidget* widget) const {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    for (const auto& list : {&tabs_, &hidden_}) {
      for (const auto& item : *list) {
        if (item->page == w) return item.get();
      }
    }
  }
  return nullptr;
}

// Looks for the item's pointer in the tab data; -1 means that it has no tab, as for a detached
// page.
int CMainTabCtrl::barIndexOf(const CTabItem* item) const {
  for (int i = 0; i < bar_->count(); ++i) {
    if (reinterpret_cast<CTabItem*>(bar_->tabData(i).value<quintptr>()) == item) return i;
  }
  return -1;
}

// Both numbers are only copies of where the item stands, so this must follow each change to tabs_
// or the strip. insertTab and RemTab read them.
void CMainTabCtrl::syncTabIndexes() {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i]->index = static_cast<int>(i);
    tabs_[i]->tabIndex = barIndexOf(tabs_[i].get());
  }
}

bool CMainTabCtrl::BuildTabs(LayoutStream& stream) {
  const LayoutWord count = *stream++;
  for (LayoutWord i = 0; i < count; ++i) {
    u32 w[6];
    for (u32& word : w) word = static_cast<u32>(*stream++);
    // Cleared so that a null item can be told apart afterwards: with the error still 0 the page
    // made nothing and the tab is skipped, with an error set the whole build fails.
    plat::setLastError(0);
    CTabItem* item =
        AddTab(-1, qn::languageString(w[0]), w[1], w[2], w[3], w[4], w[5], stream, nullptr);
    if (item == nullptr) {
      if (plat::getLastError() != 0) return false;
      continue;  // the page made nothing: no tab
    }
    if (item->page)
      plat::ui::sendWindowMessage(item->page, WM_OPEN_RESULTS, 0, reinterpret_cast<LPARAM>(item));
  }
  // Comes after the loop so that all pages exist when it detaches those that had their own window,
  // and before ShowTab, which then raises the window if the first page is one of them.
  broadcast(kBroadcastRestore, 0);
  ShowTab(0);
  return true;
}

CTabItem* CMainTabCtrl::AddTab(int position, const std::string& title, u32 helpId, u32 bitmap,
                               u32 image, u32 statusMode, u32 tipId, LayoutStream& stream,
                               CTask* task) {
  auto item = std::make_unique<CTabItem>();
  item->fullTitle = title;
  item->title = tabTitle(title);
  // The name under which close leaves its mark for this page: a task's id name with "@", or the
  // title with "UI", so "Tasks" becomes "TasksUI".
  item->regName = task ? task->CreateIdName() + "@" : title + "UI";
  item->helpId = helpId;
  item->bitmap = bitmap;
  item->image = image;
  item->statusMode = statusMode;
  item->tipId = tipId;
  item->task = task;
  // Codes 0x8000 and above make pages without a tab.
  const bool hidden = static_cast<int16_t>(*stream & 0xFFFF) < 0;
  // The code is only peeked at, without moving the stream, because Create still has to read it.
  item->isHelpPage = *stream == static_cast<LayoutWord>(Element::kHelpWindow);
  // A page without a tab never enters the stack, so the control itself is its parent.
  QWidget* page =
      g_pUI ? g_pUI->Create(stream, hidden ? static_cast<QWidget*>(this) : stack_, task) : nullptr;
  if (page == nullptr) return nullptr;
  item->page = page;
  page->hide();
  // Lets the page enter its commands into the item's menu. The address stays good, since the moves
  // below pass on the unique_ptr and not the item.
  plat::ui::sendWindowMessage(page, WM_VIEW_BROADCAST, kBroadcastFillMenu,
                              reinterpret_cast<LPARAM>(&item->menu));
  CTabItem* raw = item.get();
  if (hidden) {
    item->index = -1;
    hidden_.push_back(std::move(item));
    return raw;
  }
  if (position < 0 || position >= static_cast<int>(tabs_.size())) {
    tabs_.push_back(std::move(item));
  } else {
    tabs_.insert(tabs_.begin() + position, std::move(item));
  }
  // Has to precede insertTab, which reads the item's index to find its place on the strip.
  syncTabIndexes();
  insertTab(raw);
  RebuildTabMenu();
  return raw;
}

void CMainTabCtrl::insertTab(CTabItem* item) {
  // In front of the first later item that has a tab, so the strip keeps the items' order.
  int at = bar_->count();
  // With items A, B, C, D of which B and C are detached, putting B back passes over C, which has
  // no tab, and inserts in front of D.
  for (size_t i = static_cast<size_t>(item->index) + 1; i < tabs_.size(); ++i) {
    int b = barIndexOf(tabs_[i].get());
    if (b >= 0) {
      at = b;
      break;
    }
  }
  if (item->page) {
    stack_->addWidget(item->page);
  }
  // The first tab of an empty strip becomes current at once, before its data is set. The signal is
  // held back, and the callers choose the page to show.
  const QSignalBlocker block(bar_);
  bar_->insertTab(at, QString::fromStdString(item->title));
  bar_->setTabData(at, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  syncTabIndexes();
  // A strip emptied while the control was hidden keeps its zero height unless asked again.
  bar_->updateGeometry();
  layout()->invalidate();
}

// Takes the tab away but leaves the item in tabs_ and the page alive, as QStackedWidget only lets
// go of it. Does nothing for a detached item, so RemTab can call it for both kinds.
void CMainTabCtrl::removeTab(CTabItem* item) {
  const int b = barIndexOf(item);
  if (b < 0) return;
  {
    // The strip picks another current tab by itself here. The signal is blocked so that no page is
    // shown halfway through; the caller does that afterwards.
    const QSignalBlocker block(bar_);
    bar_->removeTab(b);
  }
  if (item->page) stack_->removeWidget(item->page);
  syncTabIndexes();
}

void CMainTabCtrl::showItem(CTabItem* item, bool focus) {
  if (item == nullptr) return;
  // A detached page is only brought to the front. current_, the stack, the status bar and the main
  // menu stay with the page shown in the main window.
  if (item->pageWindow) {
    item->pageWindow->activateWindow();
    if (focus && item->page) item->page->setFocus();
    return;
  }
  CConsoleUI* ui = consoleUI();
  if (item->page) {
    stack_->setCurrentWidget(item->page);
    item->page->show();
    if (focus) item->page->setFocus();
  }
  const int b = barIndexOf(item);
  // Needed when the call did not come from the strip. The blocker keeps the signal from running
  // this method a second time.
  if (b >= 0 && bar_->currentIndex() != b) {
    const QSignalBlocker block(bar_);
    bar_->setCurrentIndex(b);
  }
  current_ = item->index;
  if (ui != nullptr) {
    if (ui->Status() != nullptr) ui->Status()->SetMode(item->statusMode);
    if (ui->MainMenu() != nullptr) {
      // The main menu carries the shown page's commands only.
      for (const auto& other : tabs_)
        if (other.get() != item && !other->pageWindow) other->menu.ClearMenu(ui->MainMenu(), 2, 4);
      // Follows the clearing above because all pages use the same part of the main menu.
      item->menu.RebuildMenu(ui->MainMenu(), 2, 4);
    }
  }
}

void CMainTabCtrl::ShowTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  showItem(tabs_[index].get(), true);
}

void CMainTabCtrl::StepTab(int delta) {
  const int n = bar_->count();
  if (n == 0) return;
  int at = bar_->currentIndex();
  // Only the sign of delta counts. Adding n - 1 steps back without a negative remainder: with four
  // tabs, back from 0 is (0 + 3) % 4 = 3, and forward from 3 is 4 % 4 = 0. Detached pages have no
  // tab and are passed over.
  at = ((at < 0 ? 0 : at) + (delta < 0 ? n - 1 : 1)) % n;
  bar_->setCurrentIndex(at);
}

// With a rectangle the page goes into its own window, or that window is moved; with null it comes
// back to the strip. False means that nothing was changed.
bool CMainTabCtrl::Detach(CTabItem* item, const Rect* rect) {
  if (item == nullptr) return false;
  if (rect != nullptr) {
    const Rect onScreen = moveOnto(*rect, desktop());
    if (item->pageWindow) {
      item->pageWindow->setGeometry(toQRect(onScreen));
      return true;
    }
    // The strip must keep at least one tab, so the last one cannot be detached.
    if (bar_->count() < 2) return false;
    // The page leaves the stack before the window's constructor makes it a child of its own.
    removeTab(item);
    if (bar_->currentIndex() < 0 && bar_->count() > 0) bar_->setCurrentIndex(bar_->count() - 1);
    auto* window = new CPageWindow(item, this);
    item->pageWindow = window;
    window->setGeometry(toQRect(onScreen));
    // The minimum is never above the given size, which would enlarge the window: 180 x 400 gets a
    // minimum of 180 x 150.
    window->setMinimumSize(std::min(onScreen.width(), 200), std::min(onScreen.height(), 150));
    window->show();
    const int b = bar_->currentIndex();
    // removeTab held the signal back, so the page of the tab that is now current is shown here.
    // The focus goes to the detached page only after that.
    if (b >= 0) showItem(reinterpret_cast<CTabItem*>(bar_->tabData(b).value<quintptr>()), false);
    if (item->page) item->page->setFocus();
    RebuildTabMenu();
    return true;
  }
  if (!item->pageWindow) return false;
  CTabItem* before = CurrentItem();
  CPageWindow* window = item->pageWindow;
  // The order matters: the page and its menu entries must be out of the window before insertTab
  // takes the page, and pageWindow must be null before showItem, which would otherwise just
  // activate the old window.
  window->releasePage();
  item->pageWindow = nullptr;
  insertTab(item);
  window->hide();
  // Not deleted at once, because the call can come from the window's own close event or menu
  // command, which is still running.
  window->deleteLater();
  // A help page coming back does not push aside the page being worked with.
  if (item->isHelpPage && before != nullptr && before != item) {
    showItem(before, false);
  } else {
    // A change of tab shows the page through the signal, but none comes when the tab is already
    // current, hence the direct call as well.
    bar_->setCurrentIndex(barIndexOf(item));
    showItem(item, false);
  }
  RebuildTabMenu();
  return true;
}

// The save broadcast comes first, while the page and its views are still whole. The 1 stored under
// regName tells LayOut and FirstLayout that sizes have been saved for this page. The page is
// released before its window is deleted, as the window would take it along.
void CMainTabCtrl::close(CTabItem* item) {
  if (item->page) plat::ui::sendWindowMessage(item->page, WM_VIEW_BROADCAST, kBroadcastSave, 0);
  if (g_pUI != nullptr) g_pUI->WriteUIDWord(item->regName.c_str(), 1);
  if (item->pageWindow) {
    item->pageWindow->releasePage();
    delete item->pageWindow.data();
  }
  if (item->page && !item->isHelpPage) delete item->page.data();
}

void CMainTabCtrl::RemTab(CTabItem* item) {
  auto owned = std::find_if(tabs_.begin(), tabs_.end(), [&](auto& p) { return p.get() == item; });
  if (owned == tabs_.end()) {
    // Hidden pages touch neither strip nor menu, so closing them is enough.
    auto h = std::find_if(hidden_.begin(), hidden_.end(), [&](auto& p) { return p.get() == item; });
    if (h == hidden_.end()) return;
    close(item);
    hidden_.erase(h);
    return;
  }
  // The last tab on the strip: a detached page comes back first so one tab remains.
  if (item->tabIndex >= 0 && bar_->count() == 1) {
    for (const auto& other : tabs_) {
      if (other.get() != item && other->pageWindow) {
        Detach(other.get(), nullptr);
        break;
      }
    }
  }
  removeTab(item);
  close(item);
  // Searched anew: close sends messages to the page, and an iterator from before would not survive
  // a change to tabs_ made meanwhile.
  tabs_.erase(std::find_if(tabs_.begin(), tabs_.end(), [&](auto& p) { return p.get() == item; }));
  syncTabIndexes();
  // Keeps the position inside the shorter list: 2 of three items becomes 1 of two, and an empty
  // list gives -1.
  current_ = std::min(current_, static_cast<int>(tabs_.size()) - 1);
  CTabItem* now = CurrentItem();
  if (now != nullptr && now->pageWindow && !tabs_.empty()) now = tabs_.front().get();
  if (now != nullptr && !now->pageWindow) showItem(now, false);
  RebuildTabMenu();
}

void CMainTabCtrl::RemoveAll() {
  {
    // Blocked so that no page is shown while all of them are being taken down. The tabs go first
    // because their data points at the items freed below.
    const QSignalBlocker block(bar_);
    while (bar_->count() > 0) bar_->removeTab(0);
  }
  for (auto* list : {&tabs_, &hidden_}) {
    for (auto& item : *list) {
      if (item->page) stack_->removeWidget(item->page);
      close(item.get());
    }
    list->clear();
  }
  current_ = -1;
}

void CMainTabCtrl::Enable(bool enable) {
  for (const auto& item : tabs_) {
    // Only detached pages need this, since Qt disables attached ones along with their parents. The
    // help window stays usable.
    if (item->pageWindow && !item->isHelpPage) item->pageWindow->setEnabled(enable);
  }
}

void CMainTabCtrl::FirstLayout() {
  for (const auto& item : tabs_) {
    if (g_pUI != nullptr && g_pUI->ReadUIDWord(item->regName.c_str(), 0) != 0) continue;
    // Only gives the panes a place for their answers; it is not read here. Pages that left a mark
    // when closed are skipped and keep their sizes.
    qn::uikit::PaneSizeInfo info{};
    if (item->page)
      plat::ui::sendWindowMessage(item->page, WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                                  reinterpret_cast<LPARAM>(&info));
  }
}

// Makes a page for a task from the results table; templateTab is a CTabItem whose help, bitmap,
// status and tip values are copied. Without one they are 0 and kNoString. Each call reads the
// shared table from its start through its own stream pointer.
QWidget* CMainTabCtrl::AddPage(const void* templateTab, const std::string& title, int image,
                               CConsoleTask* task) {
  const auto* like = static_cast<const CTabItem*>(templateTab);
  LayoutStream stream = resultsPageTable().data();
  CTabItem* item =
      AddTab(-1, title, like ? like->helpId : 0, like ? like->bitmap : 0, static_cast<u32>(image),
             like ? like->statusMode : 0, like ? like->tipId : kNoString, stream, task);
  return item && item->page ? item->page.data() : nullptr;
}

void CMainTabCtrl::RemovePage(QWidget* page) {
  // ItemOf also answers for widgets inside a page, so the comparison keeps such a widget from
  // closing the page around it.
  if (CTabItem* item = ItemOf(page); item != nullptr && item->page == page) RemTab(item);
}

void CMainTabCtrl::SelectPage(QWidget* page) {
  if (CTabItem* item = ItemOf(page); item != nullptr && item->page == page) ShowTab(item->index);
}

QWidget* CMainTabCtrl::CurrentPage() const {
  CTabItem* item = CurrentItem();
  return item ? item->page.data() : nullptr;
}

std::vector<QWidget*> CMainTabCtrl::Pages() const {
  std::vector<QWidget*> pages;
  for (const auto& item : tabs_) {
    // Only pages made for a task count; the fixed tabs have none.
    if (item->task != nullptr && item->page) pages.push_back(item->page);
  }
  return pages;
}

bool CMainTabCtrl::LayOut(QWidget* page) {
  CTabItem* item = ItemOf(page);
  if (item == nullptr || g_pUI == nullptr) return false;
  // Sizes saved when a page of this task was closed before: restore them.
  if (g_pUI->ReadUIDWord(item->regName.c_str(), 0) == 0) return false;
  plat::ui::sendWindowMessage(page, WM_VIEW_BROADCAST, kBroadcastRestore, 0);
  return true;
}

std::vector<std::string> CMainTabCtrl::TabMenuTexts() const {
  std::vector<std::string> texts;
  for (size_t i = 0; i < tabs_.size() && i < kTabMenuSize; ++i) {
    // The keys run 1 to 9 and then 0, so the tenth tab reads "&0. title".
    const char mnemonic = i < 9 ? static_cast<char>('1' + i) : '0';
    texts.push_back(plat::formatText("&%c. %s", {mnemonic, tabs_[i]->title}));
  }
  return texts;
}

void CMainTabCtrl::FillTabMenu(QMenu* menu) {
  if (menu == nullptr) return;
  menu->clear();
  std::vector<plat::MenuItem> items;
  const std::vector<std::string> texts = TabMenuTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    plat::MenuItem entry;
    // The id carries the position in tabs_, so the menu must be refilled whenever items are added
    // or removed.
    entry.id = kCmdFirstTab + static_cast<u32>(i);
    entry.text = texts[i];
    items.push_back(std::move(entry));
  }
  // The menu belongs to another window and may outlive this control, so the handler checks before
  // it uses it.
  QPointer<CMainTabCtrl> self(this);
  plat::ui::insertMenuItems(menu, items, [self](u32 id) {
    if (self) self->ShowTab(static_cast<int>(id - kCmdFirstTab));
  });
}

void CMainTabCtrl::RebuildTabMenu() {
  CConsoleUI* ui = consoleUI();
  if (ui != nullptr && ui->MainMenu() != nullptr) {
    // The tab list is the last but one entry of the main menu: index 3 of five.
    FillTabMenu(submenu(ui->MainMenu(), ui->MainMenu()->actions().size() - 2));
    // Emptying that submenu took the current page's commands out of it too: they go back.
    CTabItem* current = CurrentItem();
    if (current != nullptr && !current->pageWindow) current->menu.RebuildMenu(ui->MainMenu(), 2, 4);
  }
  for (const auto& item : tabs_) {
    if (item->pageWindow) FillTabMenu(item->pageWindow->tabMenu());
  }
}

LRESULT CMainTabCtrl::RelayToPages(u32 message, WPARAM wParam, LPARAM lParam) {
  for (const auto& item : tabs_) {
    if (!item->page) continue;
    // The first page with a non-zero answer ends the round. Detached pages are asked too, hidden
    // ones are not.
    LRESULT r = plat::ui::sendWindowMessage(item->page, message, wParam, lParam);
    if (r != 0) return r;
  }
  return 0;
}

// Does the control's own part of a broadcast and then passes it on to the pages. The preferred
// size returns early, as it has already asked each page and merged the answers.
void CMainTabCtrl::broadcast(WPARAM code, LPARAM value) {
  if (g_pUI == nullptr) return;
  if (code == kBroadcastSave) {
    for (const auto& item : tabs_) {
      if (item->pageWindow) {
        // The rectangle is the one without the border, matching the setGeometry in Detach. For an
        // attached page the stored value is deleted, so that the next restore leaves it on the
        // strip.
        const Rect r = fromQRect(item->pageWindow->geometry());
        const i32 words[4] = {r.left, r.top, r.right, r.bottom};
        g_pUI->WriteUIBinary(item->fullTitle.c_str(), words, sizeof words);
      } else {
        if (CConsoleUI* ui = consoleUI()) ui->DeleteUIValue(item->fullTitle.c_str());
      }
    }
  } else if (code == kBroadcastRestore) {
    CConsoleUI* ui = consoleUI();
    const bool keepDetached = g_pConfigData != nullptr && g_pConfigData->IsFlags(24, 0x20);
    if (keepDetached && ui != nullptr) {
      // Goes from the last tab to the first: when all have a stored rectangle, the first one
      // stays, because Detach does not empty the strip.
      for (size_t i = tabs_.size(); i-- > 0;) {
        i32 words[4];
        if (g_pUI->ReadUIBinary(tabs_[i]->fullTitle.c_str(), words, sizeof words)) {
          const Rect r{words[0], words[1], words[2], words[3]};
          ui->DetachTab(tabs_[i].get(), &r);
        }
      }
    }
  } else if (code == kBroadcastPreferredSize) {
    auto* into = reinterpret_cast<qn::uikit::PaneSizeInfo*>(value);
    if (into == nullptr) return;
    for (const auto& item : tabs_) {
      qn::uikit::PaneSizeInfo info{};
      if (item->page)
        plat::ui::sendWindowMessage(item->page, WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                                    reinterpret_cast<LPARAM>(&info));
      uinStoreSizeInfo(into, &info);
    }
    // Adds what the control needs around the stack: 600 high with a stack of 575 adds 25 for the
    // strip.
    into->width += width() - stack_->width();
    into->height += height() - stack_->height();
    return;
  }
  RelayToPages(WM_VIEW_BROADCAST, code, value);
}

bool CMainTabCtrl::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    switch (m->message) {
      case WM_VIEW_BROADCAST:
        broadcast(m->wParam, m->lParam);
        return true;
      case WM_STEP_TAB:
        // wParam is unsigned; the signed cast brings back a step of -1.
        StepTab(static_cast<int>(static_cast<intptr_t>(m->wParam)));
        return true;
      case WM_VIEW_MENU:
        if (auto* menu = qobject_cast<QMenu*>(reinterpret_cast<QObject*>(m->lParam));
            menu != nullptr && bar_->count() >= 2) {
          if (!menu->actions().isEmpty()) menu->addSeparator();
          plat::MenuItem entry;
          entry.id = kCmdFloatingSheet;
          entry.text = qn::languageString(kCmdFloatingSheet);
          QPointer<CMainTabCtrl> self(this);
          plat::ui::insertMenuItems(menu, {entry}, [self](u32 id) {
            // The choice returns to this control as WM_COMMAND and is handled below. It is offered
            // only with two or more tabs, since Detach refuses the last one.
            if (self) plat::ui::sendWindowMessage(self, WM_COMMAND, id, 0);
          });
        }
        return true;
      case WM_COMMAND:
        if ((m->wParam & 0xFFFF) == kCmdFloatingSheet) {
          CTabItem* item = CurrentItem();
          if (item != nullptr && item->page && consoleUI() != nullptr) {
            // Takes the page's present place on the screen, so its window opens right where the
            // page was.
            const QRect g(item->page->mapToGlobal(QPoint(0, 0)), item->page->size());
            const Rect r = fromQRect(g);
            consoleUI()->DetachTab(item, &r);
          }
        }
        return true;
      default:
        break;
    }
  }
  return QWidget::event(e);
}

bool CMainTabCtrl::eventFilter(QObject* watched, QEvent* e) {
  if (watched != bar_) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton || bar_->count() < 2) break;
      const int b = bar_->tabAt(me->position().toPoint());
      if (b < 0) break;
      // The press is only remembered and goes on to the strip, which still selects the tab.
      dragItem_ = reinterpret_cast<CTabItem*>(bar_->tabData(b).value<quintptr>());
      if (dragItem_ == nullptr || !dragItem_->page) {
        dragItem_ = nullptr;
        break;
      }
      const QPoint pageOrigin = stack_->mapToGlobal(QPoint(0, 0));
      // Keeps the outline at the same distance from the cursor. With the page at (100, 130), a
      // press at (150, 110) gives (50, -20), and moving to (400, 300) puts the outline at (350,
      // 320).
      grabOffset_ = me->globalPosition().toPoint() - pageOrigin;
      dragRect_ = QRect();
      break;
    }
    case QEvent::MouseMove: {
      if (dragItem_ == nullptr) break;
      auto* me = static_cast<QMouseEvent*>(e);
      const int b = barIndexOf(dragItem_);
      const bool overTab = b >= 0 && bar_->tabRect(b).contains(me->position().toPoint());
      // Over its own tab the drag is called off, unless Ctrl is held. The empty rectangle makes a
      // release there count as a click.
      if (overTab && !(me->modifiers() & Qt::ControlModifier)) {
        if (rubber_ != nullptr) rubber_->hide();
        dragRect_ = QRect();
        break;
      }
      dragRect_ = QRect(me->globalPosition().toPoint() - grabOffset_, stack_->size());
      if (rubber_ == nullptr) rubber_ = new QRubberBand(QRubberBand::Rectangle);
      rubber_->setGeometry(dragRect_);
      rubber_->show();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (dragItem_ == nullptr) break;
      CTabItem* item = dragItem_;
      // Cleared before the page is moved, so that mouse events arriving meanwhile find no drag in
      // progress.
      dragItem_ = nullptr;
      if (rubber_ != nullptr) rubber_->hide();
      // Valid only if the last move left an outline; otherwise it was a plain click, and the page
      // gets the focus.
      if (dragRect_.isValid()) {
        const Rect r = fromQRect(dragRect_);
        dragRect_ = QRect();
        if (consoleUI() != nullptr) consoleUI()->DetachTab(item, &r);
        return true;
      }
      if (item->page) item->page->setFocus();
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}
