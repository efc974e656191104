/*
 * Ties a tray icon, its tip and a two-entry menu to one flag, running_, which refresh() alone sets
 * by asking control_. The menu entries call control_ and then refresh at once, while opening the
 * menu and each tick of poll_ refresh too, so a server started or stopped elsewhere is noticed.
 * The constructor builds everything hidden, and show() makes the icon visible and starts the
 * polling.
 */
#include "outside/agent/server_tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <string>

#include "platform/win/event_log.h"

namespace agent {
namespace {

constexpr u32 kServerIcon = 103;
constexpr int kPollMs = 3000;

}  // namespace

QString serverTip() {
  return QString::asprintf("Quarn32 %s - %u.%u.%u.%u", "Mar2000", 3u, 0u, 225u, 0u);
}

ServerTray::ServerTray(ServerControl control, const plat::ui::ResourceChain& chain, QObject* parent)
    : QObject(parent), control_(std::move(control)) {
  tray_ = new QSystemTrayIcon(chain.icon(kServerIcon), this);
  menu_ = new QMenu();
  start_ = menu_->addAction("&Start the server", this, [this] {
    control_.start();
    refresh();
  });
  stop_ = menu_->addAction("S&top the server", this, [this] {
    control_.stop();
    refresh();
  });
  tray_->setContextMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, [this] { refresh(); });
  connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
  refresh();
}

ServerTray::~ServerTray() {
  tray_->hide();
  // The menu was made without a parent and setContextMenu takes no ownership, so it is deleted
  // here.
  delete menu_;
}

QString ServerTray::tip() const {
  return serverTip() + (running_ ? "\nThe server runs." : "\nThe server does not run.");
}

void ServerTray::refresh() {
  // An empty running function counts as a stopped server.
  running_ = control_.running && control_.running();
  start_->setEnabled(!running_);
  stop_->setEnabled(running_);
  tray_->setToolTip(tip());
}

bool ServerTray::show(bool trayAvailable) {
  if (!trayAvailable) {
    plat::reportEvent(
        "Quarn32", plat::EventSeverity::kWarning,
        "The desktop session has no system tray: the server's tray icon is not shown");
    return false;
  }
  tray_->show();
  poll_.start(kPollMs);
  return true;
}

}  // namespace agent
