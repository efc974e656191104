/*
 * Turns tray events and menu commands into controller calls and shows the outcome. Both routes,
 * trayEvent and command, end in act, which handles the Action the controller returns. The icon,
 * the checks and the beep are taken from the controller's state after the call rather than from
 * what was asked. The constructor reads all texts, icons and the menu, and start then shows either
 * the tray icon or the minimised dialog.
 */
#include "tools/ipswitch/tray_window.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/ui/menus.h"

namespace ipswitch {
namespace {
// The switch's pop-up is the second of the menu's pop-ups.
constexpr size_t kPopupIndex = 1;
}  // namespace

TrayWindow::TrayWindow(IpSwitchController& controller, const plat::ui::ResourceChain& chain,
                       std::function<bool(QWidget*)> about, bool trayAvailable, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      about_(std::move(about)),
      trayAvailable_(trayAvailable) {
  iconOn_ = chain.icon(kIconOn);
  iconOff_ = chain.icon(kIconOff);
  tip_ = QString::fromStdString(trayTip(chain.string(kTipText)));
  setWindowTitle(tip_);

  // A menu that cannot be loaded, or one with fewer than two pop-ups, leads to the empty menu, so
  // menu_ is never null for the code below and in act.
  plat::MenuTemplate menu;
  if (chain.menu(kMenuId, menu) == 0 && menu.items.size() > kPopupIndex)
    menu_ = plat::ui::buildPopup(menu.items[kPopupIndex], this, [this](u32 id) { command(id); });
  else
    menu_ = new QMenu(this);  // an empty menu rather than none
  // The two settings form one radio group.
  for (u32 id : {kCmdUseIp, kCmdNoIp})
    if (QAction* a = plat::ui::findCommand(menu_, id)) a->setCheckable(true);
  // The checks are refreshed on each opening, so a change made by double click shows in the menu
  // too.
  connect(menu_, &QMenu::aboutToShow, this, [this] { updateChecks(); });

  tray_ = new QSystemTrayIcon(this);
  tray_->setContextMenu(menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // The context menu opens by itself on a right click; the double click toggles.
    if (r == QSystemTrayIcon::DoubleClick) trayEvent(kLeftDoubleClick);
  });
  // Gives the tray icon its picture and tip before start shows it.
  updateIcon();
}

TrayWindow::~TrayWindow() {
  if (tray_) tray_->hide();
}

void TrayWindow::start() {
  if (trayAvailable_) {
    tray_->show();
    hide();
  } else {
    showMinimized();
  }
}

void TrayWindow::trayEvent(u32 event) { act(controller_.onTray(event)); }

void TrayWindow::command(u32 id) { act(controller_.onCommand(id)); }

void TrayWindow::act(Action action) {
  switch (action) {
    case Action::None:
      break;
    case Action::UpdateIcon:
      // The icon shows the value read back from the file, whatever was asked.
      updateIcon();
      // UpdateIcon is also the answer to a change that failed, so only lastResult tells whether to
      // beep.
      if (controller_.lastResult() == ApplyResult::NotWritable ||
          controller_.lastResult() == ApplyResult::WriteFailed)
        beep();
      break;
    case Action::ShowMenu:
      updateChecks();
      activateWindow();
      menu_->popup(QCursor::pos());
      break;
    case Action::ShowAbout:
      if (!about_ || !about_(this)) beep();
      break;
    case Action::Close:
      tray_->hide();
      // The dialog's result is 2 when the libraries did not restart and 0 for an ordinary close.
      done(controller_.lastResult() == ApplyResult::RebindFailed ? 2 : 0);
      break;
  }
}

void TrayWindow::updateIcon() {
  shownIcon_ = controller_.icon();
  const QIcon& icon = controller_.setting() ? iconOn_ : iconOff_;
  tray_->setIcon(icon);
  tray_->setToolTip(tip_);
  setWindowIcon(icon);
}

void TrayWindow::updateChecks() {
  for (u32 id : {kCmdUseIp, kCmdNoIp})
    if (QAction* a = plat::ui::findCommand(menu_, id))
      a->setChecked(controller_.checkedCommand() == id);
}

void TrayWindow::beep() {
  ++beeps_;
  QApplication::beep();
}

}  // namespace ipswitch
