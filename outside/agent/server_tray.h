// The scanning server's tray icon in the desktop session, shown when [Server] ServerInTray is
// set: its tip names the suite's version and whether the server runs, and its menu asks the
// server to start or to stop. Without a tray in the session, a line in the log says so.
#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

#include "platform/ui/resource_chain.h"

class QMenu;
class QAction;
class QSystemTrayIcon;

namespace agent {

// What the tray does to the server; the program's are QnCore's requests.
struct ServerControl {
  std::function<bool()> running;
  std::function<u32()> start;
  std::function<u32()> stop;
};

class ServerTray : public QObject {
  Q_OBJECT

 public:
  ServerTray(ServerControl control, const plat::ui::ResourceChain& chain,
             QObject* parent = nullptr);
  ~ServerTray() override;
  // Shows the icon when the session has a tray; false (and a line in the log) when it has none.
  bool show(bool trayAvailable);
  QSystemTrayIcon* icon() const { return tray_; }
  QMenu* menu() const { return menu_; }
  QString tip() const;
  // Reads the server's state again (the icon does every few seconds by itself).
  void refresh();

 private:
  ServerControl control_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
  QTimer poll_;
  bool running_ = false;
};

// "Quarn32 Mar2000 - 3.0.225.0", the server's tip.
QString serverTip();

}  // namespace agent
