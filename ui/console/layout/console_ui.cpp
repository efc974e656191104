/*
 * Builds, places and takes down the console's user interface from a layout table, and serves the
 * views while it stands. CreateUI makes the menu bar, lets Create turn the table's words into
 * widgets, places the window and tells the views to restore themselves. DestroyUI saves and undoes
 * this, and SetUIKind runs the two in turn. UI_READY opens the calls that need a finished
 * interface, and UI_HAS_TABS decides whether they go to the current page or to the single root.
 * The current item holds a reference on its task's record until it is replaced or the interface
 * goes.
 */
#include "ui/console/layout/console_ui.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <set>

#include "client/sync/client_text.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "outside/uikit/item_tree.h"
#include "outside/uikit/size_info.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "ui/console/layout/frame.h"
#include "ui/console/layout/layout_tables.h"
#include "ui/console/layout/pane_views.h"
#include "ui/console/layout/screen_rect.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/results/results_container.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"

using namespace qn::console;
using plat::ui::LPARAM;
using plat::ui::LRESULT;

namespace {

constexpr u32 kMenuMain = 134;
constexpr u32 kGraphicsField = 20;
constexpr u32 kOutOfMemory = 8;
// Ends in a backslash because the kind's name is appended as it is, which gives each kind a key of
// its own.
constexpr char kKeyBase[] = "Software\\Orlex Software\\Quarn32\\3.0\\";

// A widget can have only one layout, and the client area is filled again at each rebuild, so an
// existing layout is reused.
QVBoxLayout* fillLayout(QWidget* area) {
  if (auto* layout = qobject_cast<QVBoxLayout*>(area->layout())) return layout;
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// The index counts every action of the menu, separators too. An index out of range or an action
// without a submenu gives null.
QMenu* submenuOf(QWidget* menu, int index) {
  if (menu == nullptr) return nullptr;
  const QList<QAction*> actions = menu->actions();
  return index >= 0 && index < actions.size() ? actions[index]->menu() : nullptr;
}

// Radio mark on `checked` among the commands first..last of menu. The commands make one exclusive
// group, so that a click never leaves two of them marked.
void markRadio(QMenu* menu, u32 first, u32 last, u32 checked) {
  if (menu == nullptr) return;
  QActionGroup* group = nullptr;
  for (QAction* action : menu->actions()) {
    const u32 id = plat::ui::commandId(action);
    if (id < first || id > last) continue;
    // The group of an earlier call is taken up again, so the call made each time the view menu
    // opens does not pile up new groups.
    if (!group) group = action->actionGroup() ? action->actionGroup() : new QActionGroup(menu);
    action->setCheckable(true);
    action->setActionGroup(group);
    action->setChecked(id == checked);
  }
}

// QRect::right() is left + width - 1, while Rect's right and bottom lie one past the last pixel.
// With left 10 and width 100 this gives 110, where right() would say 109.
Rect rectOf(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

CConsoleUI* consoleUI() { return dynamic_cast<CConsoleUI*>(g_pUI); }

// --- layout interpretation ---

QWidget* CConsoleUI::Create(LayoutStream& stream, QWidget* parent, CTask* task) {
  if (stream == nullptr) return nullptr;
  // The stream is the caller's own position in the table. Each case here steps over the words it
  // uses, while the fallback at the end leaves the code unread, because the base class reads it
  // again itself.
  const LayoutWord code = *stream;
  switch (static_cast<Element>(code)) {
    case Element::kTabs:
      if (!(uiFlags_ & UI_TAB_WINDOW) || !tabCtrl_) break;
      ++stream;
      uiFlags_ |= UI_HAS_TABS;
      return tabCtrl_->BuildTabs(stream) ? tabCtrl_.data() : nullptr;
    case Element::kFrame:
      ++stream;
      return CFrame::Make(stream, parent, task);
    case Element::kViruses20:
    case Element::kResults20:
    case Element::kTasks20:
    case Element::kTasks30:
    case Element::kViruses30: {
      ++stream;
      // The nested table is read through a pointer of its own, so the caller's stream moves by one
      // word only, however long the nested table is.
      LayoutStream nested = nestedTable(static_cast<u32>(code))->data();
      return Create(nested, parent, nullptr);
    }
    // Three words follow the code: help id, bitmap and status bar mode. The header makes no widget
    // itself; the element after it does, and that one is returned.
    case Element::kHelpHeader: {
      ++stream;
      helpId_ = static_cast<u32>(*stream++);
      const u32 bitmap = static_cast<u32>(*stream++);
      const u32 mode = static_cast<u32>(*stream++);
      if (status_ != nullptr) status_->SetMode(mode);
      if (auto* dlg = dynamic_cast<CQuarnDlg*>(MainWindow())) dlg->SetBitmap(bitmap);
      return Create(stream, parent, task);
    }
    case Element::kHelpWindow:
      ++stream;
      if (!helpWindow_) {
        plat::setLastError(0);
        return nullptr;
      }
      // The help window is only lent to the layout. setParent() hides a widget, hence the show(),
      // and the flag tells DestroyUI to take the window back before the pages are deleted.
      helpWindow_->setParent(parent);
      helpWindow_->show();
      uiFlags_ |= UI_HELP_IN_TAB;
      return helpWindow_;
    case Element::kResultsContainer: {
      ++stream;
      auto* results = new ::console::CViewResults(tabCtrl_.data(), parent);
      results->setObjectName("CViewResults");
      results->hide();
      return results;
    }
    default:
      break;
  }
  return CUserInt::Create(stream, parent, task);
}

ViewClass CConsoleUI::Create(LayoutStream& stream) {
  if (stream == nullptr) return nullptr;
  if (ViewClass make = paneViewClass(static_cast<u32>(*stream))) {
    ++stream;
    return make;
  }
  return CUserInt::Create(stream);
}

// --- building and taking down ---

std::string CConsoleUI::storedKind() {
  // The default kind counts only while there is no settings object; an empty stored value goes
  // straight to "_Enhanced30".
  std::string kind = g_pConfigData ? g_pConfigData->GetString(ConfigText::kUiKind) : defaultKind_;
  return kind.empty() ? std::string("_Enhanced30") : kind;
}

bool CConsoleUI::BuildUI() {
  std::string kind = storedKind();
  if (kind == "_Simple30") {
    // The simple console's kind is not built here.
    kind = "_Enhanced30";
    if (g_pConfigData != nullptr) g_pConfigData->SetString(ConfigText::kUiKind, kind);
    defaultKind_ = kind;
  }
  return CreateUI(kind);
}

bool CConsoleUI::CreateUI(const std::string& kind) {
  // Cleared first and set again only once the root exists, so broadcasts and item changes that
  // arrive during the build are ignored.
  uiFlags_ &= ~UI_READY;
  // The tab control is made once and kept: DestroyUI empties and hides it but does not delete it,
  // and this bit remembers that it exists.
  if (!(uiFlags_ & UI_TAB_WINDOW)) {
    if (!clientArea_) return false;
    tabCtrl_ = new CMainTabCtrl(clientArea_);
    fillLayout(clientArea_)->addWidget(tabCtrl_);
    uiFlags_ |= UI_TAB_WINDOW;
  }
  uiKind_ = kind;
  CUserInt::SetUIKind(kind);
  plat::HKEY key = 0;
  // Only makes sure that the kind's key exists, since later readers open it without creating it.
  // The handle is closed at once, so UI_KEY_OPEN does not stand for an open handle.
  if (plat::regCreateKey(plat::kHKeyCurrentUser, (kKeyBase + kind).c_str(), &key) == 0) {
    plat::regCloseKey(key);
    uiFlags_ |= UI_KEY_OPEN;
  }

  plat::MenuTemplate tmpl;
  delete mainMenu_.data();
  if (plat::ui::currentChain().menu(kMenuMain, tmpl) == 0) {
    mainMenu_ = plat::ui::buildMenuBar(tmpl, MainWindow(), [this](u32 id) { onMenuCommand(id); });
    UpdateViewMenu();
    // The settings dialog changes the look too: the marks follow the settings when shown.
    if (QMenu* view = submenuOf(mainMenu_.data(), 1))
      QObject::connect(view, &QMenu::aboutToShow, view, [this] { UpdateViewMenu(); });
    UpdateServiceCommand();
    // WEB opens the maker's page ([Common] OEMHomepage): without one it would open nothing.
    if (QAction* web = plat::ui::findCommand(mainMenu_.data(), kCmdWebPage)) {
      char page[260] = {};
      orxGetOEMHomepage(page, sizeof page);
      web->setVisible(page[0] != 0);
    }
    // A page's commands merged into the page menu are carried out by the page shown (its
    // context menus carry out the same commands themselves).
    if (QMenu* pages = submenuOf(mainMenu_.data(), 2)) {
      QObject::connect(pages, &QMenu::triggered, pages, [this](QAction* action) {
        const CQuarn32Menu* merged = nullptr;
        if (uiFlags_ & UI_HAS_TABS) {
          if (CTabItem* item = tabCtrl_ ? tabCtrl_->CurrentItem() : nullptr) merged = &item->menu;
        } else {
          merged = viewMenu_.get();
        }
        if (merged != nullptr && merged->IsMerged(action))
          SendToCurrentView(kBroadcastCommand, plat::ui::commandId(action));
      });
    }
    if (auto* window = qobject_cast<QMainWindow*>(MainWindow())) window->setMenuBar(mainMenu_);
  }

  // Create sets this bit again when it meets a tabs element; left over from the previous kind, it
  // would send a layout without tabs down the wrong branch.
  uiFlags_ &= ~UI_HAS_TABS;
  LayoutStream stream = layoutTableFor(kind).data();
  rootWindow_ = Create(stream, clientArea_, nullptr);
  if (rootWindow_) {
    if (uiFlags_ & UI_HAS_TABS) {
      tabCtrl_->show();
    } else {
      // The root takes the tab control's place.
      fillLayout(clientArea_)->addWidget(rootWindow_);
      tabCtrl_->hide();
    }
    // Needs rootWindow_, because without a stored place the root is asked for its preferred size.
    placeWindow();
    rootWindow_->show();
    if (uiFlags_ & UI_HAS_TABS) {
      tabCtrl_->FirstLayout();
      tabCtrl_->RelayToPages(WM_VIEW_BROADCAST, kBroadcastRestore, 0);
    } else {
      plat::ui::sendWindowMessage(rootWindow_, WM_VIEW_BROADCAST, kBroadcastRestore, 0);
      // Without tabs there is no page to own a menu, so the root fills this one. DestroyUI must
      // clear it with the same two positions, 2 and 4, that are used to merge it here.
      viewMenu_ = std::make_unique<CQuarn32Menu>();
      plat::ui::sendWindowMessage(rootWindow_, WM_VIEW_BROADCAST, kBroadcastFillMenu,
                                  reinterpret_cast<LPARAM>(viewMenu_.get()));
      if (mainMenu_) viewMenu_->RebuildMenu(mainMenu_, 2, 4);
    }
    uiFlags_ |= UI_READY;
    tabCtrl_->RebuildTabMenu();
  }
  // Posted after a failed build as well, so its arrival does not prove that UI_READY is set.
  MyPostMessage(0, WM_VIEW_BROADCAST, kBroadcastUiComplete, 0, nullptr);
  return (uiFlags_ & UI_READY) != 0;
}

// Takes the first of three places that applies: maximised, the stored rectangle, or the root's
// preferred size centred on the desktop.
void CConsoleUI::placeWindow() {
  QWidget* window = MainWindow();
  if (window == nullptr) return;
  const Desktop desktop = CMainTabCtrl::desktop();
  if (ReadUIDWord("WindowState", 1) == 3) {
    window->showMaximized();
    return;
  }
  // Left, top, right, bottom, in the order in which DestroyUI writes them.
  i32 words[4];
  if (ReadUIBinary("WindowRect", words, sizeof words)) {
    Rect r{words[0], words[1], words[2], words[3]};
    if (!storedRectFits(r, desktop)) r = centredOn(r, desktop);
    // The stored rectangle is the window's inside (geometry()), and goes back as that: a move()
    // would place the frame's corner there and the window would creep down by the title bar at
    // every start.
    window->setGeometry(r.left, r.top, std::max(r.width(), 1), std::max(r.height(), 1));
    return;
  }
  qn::uikit::PaneSizeInfo info{};
  plat::ui::sendWindowMessage(rootWindow_, WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                              reinterpret_cast<LPARAM>(&info));
  // Around the client area: the menu bar, the status bar and the frame.
  const QSize extra = clientArea_ ? window->size() - clientArea_->size() : QSize();
  const i32 width = std::max(info.width, 1);
  const i32 height = std::max(proportionalHeight(width, info.height, desktop), 1);
  const Rect wanted{0, 0, width + std::max(extra.width(), 0), height + std::max(extra.height(), 0)};
  const Rect r = centredOn(wanted, desktop);
  window->resize(std::max(r.width(), 1), std::max(r.height(), 1));
  window->move(r.left, r.top);
}

void CConsoleUI::DestroyUI(bool saveViews) {
  if (saveViews) {
    // Saving comes first, while the pages and uiKind_ still belong to the interface that is going.
    SendGlobalViewBroadcast(kBroadcastSave, 0);
    if (rootWindow_) plat::ui::sendWindowMessage(rootWindow_, WM_VIEW_BROADCAST, kBroadcastSave, 0);
  }
  if (uiKind_ == "_Enhanced30") purgeStaleTaskValues();
  DestroyFlowHelp();
  // Merged commands must leave the main menu while both menus still exist; viewMenu_ goes on the
  // next line and the main menu near the end.
  if (viewMenu_ && mainMenu_) viewMenu_->ClearMenu(mainMenu_, 2, 4);
  viewMenu_.reset();
  uiFlags_ &= ~UI_READY;
  releaseCurrentItem();
  if (status_ != nullptr) status_->SetText(1, std::string());
  if (saveViews && MainWindow() != nullptr) {
    QWidget* window = MainWindow();
    const u32 state = window->isMaximized() ? 3 : 1;  // minimised is stored as normal
    WriteUIDWord("WindowState", state);
    // A maximised or minimised window leaves the stored rectangle alone, so the last normal place
    // survives.
    if (!window->isMaximized() && !window->isMinimized()) {
      const Rect r = rectOf(window->geometry());
      const i32 words[4] = {r.left, r.top, r.right, r.bottom};
      WriteUIBinary("WindowRect", words, sizeof words);
    }
  }
  if ((uiFlags_ & UI_HELP_IN_TAB) && helpWindow_) {
    // A child widget is deleted with its parent, so the help window has to move out before the
    // pages or the root go.
    helpWindow_->setParent(MainWindow());
    helpWindow_->hide();
  }
  uiFlags_ &= ~UI_HELP_IN_TAB;
  if (uiFlags_ & UI_HAS_TABS) {
    tabCtrl_->RemoveAll();
    tabCtrl_->hide();
  } else {
    delete rootWindow_.data();
  }
  rootWindow_ = nullptr;
  comLockTasks(1);
  // Runs after the pages are gone, for every record that has a task object, so that no task goes
  // on with the views of the old interface.
  for (_STask* record = comGetFirstTask(); record != nullptr; record = comGetNextTask(record)) {
    if (auto* task = static_cast<CTask*>(record->object)) task->InitViews();
  }
  comLockTasks(0);
  if (tabCtrl_ && mainMenu_) {
    for (const auto& item : tabCtrl_->tabs()) item->menu.ClearMenu(mainMenu_, 2, 4);
  }
  delete mainMenu_.data();
  uiFlags_ &= ~UI_KEY_OPEN;
  CUserInt::Destroy();
}

void CConsoleUI::purgeStaleTaskValues() {
  // Values named "<task id name>@..." of tasks that are gone. Only computers logged in now say
  // which of their tasks exist; values of the others' tasks stay.
  std::set<std::string> known, liveComputers;
  // Tasks are copied under the task lock and their computers looked up under the server lock; the
  // two are not held together here.
  std::vector<std::pair<std::string, const _SComputer*>> tasks;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r))
    tasks.emplace_back(r->name, r->computer);
  comLockTasks(0);
  comLockServers(1);
  // Makes both the prefix of a task's id name and the entries of liveComputers, so the two can be
  // compared. A task "scan" on a computer with the DNS name "alpha" becomes "alpha\scan"; on the
  // local one it stays "scan", with an empty computer part.
  auto computerPart = [](const _SComputer* c) -> std::string {
    if (c == nullptr || (c->flags & COMPUTER_LOCAL) || c->address == 0) return std::string();
    return c->dnsName.empty() ? c->name : c->dnsName;
  };
  for (const auto& [name, computer] : tasks) {
    const std::string part = computerPart(computer);
    known.insert(part.empty() ? name : part + "\\" + name);
  }
  for (const _SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    if (c->connection != 0) liveComputers.insert(computerPart(c));
  }
  comLockServers(0);

  plat::HKEY key = 0;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, (kKeyBase + uiKind_).c_str(), &key) != 0) return;
  // All names are collected before any is deleted, because a deletion during the enumeration would
  // shift the indexes and skip values.
  std::vector<std::string> names;
  char name[1024];
  for (u32 i = 0;; ++i) {
    // Set anew each round: the size goes in as the buffer's capacity and comes back as the length
    // of the name.
    u32 size = sizeof name, type = 0;
    if (plat::regEnumValue(key, i, name, &size, &type, nullptr, nullptr) != 0) break;
    names.emplace_back(name);
  }
  for (const std::string& value : StaleTaskValues(names, known, liveComputers))
    plat::regDeleteValue(key, value.c_str());
  plat::regCloseKey(key);
}

std::vector<std::string> StaleTaskValues(const std::vector<std::string>& valueNames,
                                         const std::set<std::string>& known,
                                         const std::set<std::string>& liveComputers) {
  std::vector<std::string> stale;
  for (const std::string& value : valueNames) {
    // For "alpha\scan@Width" the id name is "alpha\scan" and the computer "alpha". The value is
    // stale if that id name is not known and "alpha" is live. A value without '@', such as
    // "WindowRect", belongs to no task and stays.
    const size_t at = value.find('@');
    if (at == std::string::npos) continue;
    const std::string idName = value.substr(0, at);
    if (known.count(idName)) continue;
    const size_t slash = idName.rfind('\\');
    const std::string computer =
        slash == std::string::npos ? std::string() : idName.substr(0, slash);
    if (liveComputers.count(computer)) stale.push_back(value);
  }
  return stale;
}

void CConsoleUI::DeleteUIValue(const char* name) {
  plat::HKEY key = 0;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, (kKeyBase + uiKind_).c_str(), &key) != 0) return;
  plat::regDeleteValue(key, name);
  plat::regCloseKey(key);
}

u32 CConsoleUI::SetUIKind(const std::string& kind) {
  // Choosing the current kind again is a success without a rebuild.
  if (kind == uiKind_) return 0;
  // Stored before the rebuild, because BuildUI takes no kind but reads it back through
  // storedKind(), from the settings or, without them, from defaultKind_.
  if (g_pConfigData != nullptr) g_pConfigData->SetString(ConfigText::kUiKind, kind);
  defaultKind_ = kind;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DestroyUI(true);
  const bool built = BuildUI();
  QApplication::restoreOverrideCursor();
  return built ? 0 : kOutOfMemory;
}

u32 CConsoleUI::GetUIKindCommand() const {
  if (uiKind_ == "_Enhanced20") return kCmdEnhanced20;
  if (uiKind_ == "_Simple20") return kCmdSimple20;
  // Any other kind shows as the enhanced one; its name (and key) stays.
  return kCmdEnhanced30;
}

void CConsoleUI::UpdateViewMenu(QWidget* menu) {
  QMenu* view = submenuOf(menu ? menu : mainMenu_.data(), 1);
  if (view == nullptr) return;
  // Works on the whole range of ids between the two commands, so the kind commands must stay
  // numbered together with these two at the ends.
  markRadio(view, kCmdSimple20, kCmdEnhanced30, GetUIKindCommand());
  const u32 bits = g_pConfigData ? g_pConfigData->GetDWord(kGraphicsField) : 0;
  // Bit 0x20 switches graphics on and 0x2 then picks the sort: 0x22 marks pictures, 0x20
  // gradients, and 0x02 alone still no graphics, as does a missing settings object.
  const u32 graphics = !(bits & 0x20) ? kCmdNoGraphics
                       : (bits & 0x2) ? kCmdPictures
                                      : kCmdGradients;
  markRadio(view, kCmdPictures, kCmdNoGraphics, graphics);
}

void CConsoleUI::UpdateServiceCommand(QWidget* menu) {
  // This only greys the command; nothing here enables it again.
  if (qnscfgGetProfileInt("Server", "StartAsService", 0) == 0) return;
  if (QAction* action = plat::ui::findCommand(menu ? menu : mainMenu_.data(), kCmdShutdownEngine))
    action->setEnabled(false);
}

void CConsoleUI::onMenuCommand(u32 id) {
  // A command target takes every id, so the switch below runs only when none is set.
  if (commandTarget_) {
    commandTarget_(id);
    return;
  }
  switch (id) {
    case kCmdEnhanced30:
    case kCmdSimple30:
      // Both commands ask for the enhanced kind, since BuildUI would replace "_Simple30" anyway.
      SetUIKind("_Enhanced30");
      return;
    case kCmdEnhanced20:
      SetUIKind("_Enhanced20");
      return;
    case kCmdSimple20:
      SetUIKind("_Simple20");
      return;
    default:
      break;
  }
  // Ten ids in a row stand for the tabs by index: kCmdFirstTab + 3 selects tab 3.
  if (id >= kCmdFirstTab && id < kCmdFirstTab + 10) {
    SelectTab(static_cast<int>(id - kCmdFirstTab));
    return;
  }
  // Commands the main window does not handle go to the current page.
  SendToCurrentView(kBroadcastCommand, id);
}

// --- services to the views ---

LRESULT CConsoleUI::SendToCurrentView(u32 code, LPARAM value) {
  // The answer 0 can come from the page or mean that there was nobody to ask.
  if (!(uiFlags_ & UI_READY)) return 0;
  if (uiFlags_ & UI_HAS_TABS) {
    CTabItem* item = tabCtrl_ ? tabCtrl_->CurrentItem() : nullptr;
    if (item == nullptr || !item->page) return 0;
    return plat::ui::sendWindowMessage(item->page, WM_VIEW_BROADCAST, code, value);
  }
  return plat::ui::sendWindowMessage(rootWindow_, WM_VIEW_BROADCAST, code, value);
}

void CConsoleUI::TrackPopup(QWidget* window, QWidget* view) {
  QMenu menu(view ? view : window);
  // The window fills the menu during this call, so an empty menu afterwards means that there is
  // nothing to offer and no pop-up is shown.
  plat::ui::sendWindowMessage(window, WM_VIEW_MENU, reinterpret_cast<plat::ui::WPARAM>(view),
                              reinterpret_cast<LPARAM>(&menu));
  if (!menu.actions().isEmpty()) menu.exec(QCursor::pos());
}

QMenu* CConsoleUI::CreatePopup(int menu, int popup, bool greyed) {
  if (uiFlags_ & UI_HAS_TABS) {
    CTabItem* item = tabCtrl_ ? tabCtrl_->CurrentItem() : nullptr;
    return item ? item->menu.CreatePopup(menu, popup, greyed, 0xFFFFFFFFu) : nullptr;
  }
  return viewMenu_ ? viewMenu_->CreatePopup(menu, popup, greyed, 0xFFFFFFFFu) : nullptr;
}

bool CConsoleUI::IsViewVisible(const QWidget* view) const {
  // Without tabs all views share the one root, so each counts as visible. With tabs, a view that
  // no tab holds does not.
  if (!(uiFlags_ & UI_HAS_TABS) || !tabCtrl_) return true;
  CTabItem* item = tabCtrl_->ItemOf(view);
  return item != nullptr && item == tabCtrl_->CurrentItem();
}

void CConsoleUI::ShowViewTab(const QWidget* view) {
  if (!(uiFlags_ & UI_HAS_TABS) || !tabCtrl_) return;
  if (CTabItem* item = tabCtrl_->ItemOf(view)) tabCtrl_->ShowTab(item->index);
}

void CConsoleUI::SelectTab(int index) {
  if (tabCtrl_) tabCtrl_->ShowTab(index);
}

void CConsoleUI::MoveTabArea(int dx, int dy) {
  // The layout ties the tab area to the client area, so the main window is resized and the tab
  // area follows.
  if (QWidget* window = MainWindow()) window->resize(window->size() + QSize(dx, dy));
}

bool CConsoleUI::DetachTab(CTabItem* item, const Rect* rect) {
  if (!tabCtrl_) return false;
  const bool done = tabCtrl_->Detach(item, rect);
  // Disabling the tab control reaches its child widgets but not separate windows, so a page
  // detached while the interface is disabled has to be disabled by itself.
  if (done && rect != nullptr && item->pageWindow && (uiFlags_ & UI_DISABLED))
    item->pageWindow->setEnabled(false);
  return done;
}

void CConsoleUI::EnableUI(bool enable) {
  // Only the first disable notes the focus; a second one would find it already taken away and lose
  // the control to return to.
  if (!enable && !(uiFlags_ & UI_DISABLED)) {
    // The window's focus child, also while the window is not active.
    QWidget* focus = tabCtrl_ ? tabCtrl_->window()->focusWidget() : nullptr;
    focusBeforeDisable_ = focus && tabCtrl_->isAncestorOf(focus) ? focus : nullptr;
  }
  if (tabCtrl_) {
    tabCtrl_->setEnabled(enable);
    tabCtrl_->Enable(enable);
  }
  if (enable) {
    uiFlags_ &= ~UI_DISABLED;
    // Disabling took the keyboard away from the control; a closed dialog hands it back.
    if (QWidget* focus = focusBeforeDisable_.data();
        focus && focus->isEnabled() && focus->isVisible())
      focus->setFocus();
    focusBeforeDisable_ = nullptr;
  } else {
    uiFlags_ |= UI_DISABLED;
  }
}

// --- the current item ---

void CConsoleUI::releaseCurrentItem() {
  // Gives back the reference that SetCurrentItem took. The fields are emptied afterwards, so a
  // second call releases nothing.
  if (hasCurrent_ && currentItem_.kind == TI_TASK && currentItem_.object != nullptr) {
    if (_STask* record = static_cast<CTask*>(currentItem_.object)->Record()) comRefTask(record, -1);
  }
  hasCurrent_ = false;
  currentTask_ = nullptr;
  currentItem_ = TaskTreeItem();
}

void CConsoleUI::SetCurrentItem(const TaskTreeItem* item) {
  // DestroyUI clears UI_READY before it releases the item, so no new reference can come in while
  // the interface is going down.
  if (!(uiFlags_ & UI_READY)) return;
  releaseCurrentItem();
  ItemDescription d;
  if (item != nullptr) {
    d.kind = item->kind;
    d.network = qnscfgIsFlags(SrvFlag::TCPIPInitialized);
    if (item->kind == TI_TASK && item->object != nullptr) {
      auto* task = static_cast<CTask*>(item->object);
      if (_STask* record = task->Record()) comRefTask(record, 1);
      if (auto* console = dynamic_cast<CConsoleTask*>(task)) d.comment = console->Cached().comment;
    } else if (item->kind != TI_GROUP && item->object != nullptr) {
      const auto* computer = static_cast<const _SComputer*>(item->object);
      // The texts are copied under the lock, so describeItem can work on them after it is
      // released.
      comLockServers(1);
      d.computer = computer->name;
      d.displayName = computer->name;
      d.nameA = computer->dnsName;
      d.nameB = computer->name;
      d.loggedIn = computer->connection != 0;
      d.seen =
          (computer->flags & (COMPUTER_LISTED | COMPUTER_LOCAL)) != 0 || computer->address == 0;
      comLockServers(0);
    }
  }
  if (item != nullptr) {
    currentItem_.kind = item->kind;
    currentItem_.extra = item->extra;
    currentItem_.object = item->object;
    hasCurrent_ = true;
    // The atomic copy lets IsCurrentTask answer on any thread without touching currentItem_.
    if (currentItem_.kind == TI_TASK) currentTask_ = currentItem_.object;
  }
  // Sends the address of the copy kept here, not the caller's item; it is null when nothing is
  // selected.
  MySendMessage(1, WM_CURRENT_ITEM, 0, reinterpret_cast<LPARAM>(CurrentItem()));
  if (status_ != nullptr) status_->SetText(1, item ? describeItem(d) : std::string());
}

CTask* CConsoleUI::CurrentTask() const {
  if (!hasCurrent_ || currentItem_.kind != TI_TASK || currentItem_.object == nullptr)
    return nullptr;
  auto* task = static_cast<CTask*>(currentItem_.object);
  // Each call adds a reference that the caller has to give back with comRefTask(record, -1), apart
  // from the one the current item holds.
  if (_STask* record = task->Record()) comRefTask(record, 1);
  return task;
}
