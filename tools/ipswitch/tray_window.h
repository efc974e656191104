// QnIpSwitch's front: a dialog that is never shown where a tray exists, the tray icon whose
// picture shows the setting, its menu, and the minimised dialog where no tray exists. Every event
// goes to the controller; the front draws what it answers.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>

#include "platform/ui/resource_chain.h"
#include "tools/ipswitch/ip_switch.h"

class QMenu;
class QSystemTrayIcon;

namespace ipswitch {

class TrayWindow : public QDialog {
  Q_OBJECT

 public:
  // The menu, icons and tip come from `chain` (read once: the language module may be reloaded by
  // a change). `about` shows the About box and answers false when it could not.
  TrayWindow(IpSwitchController& controller, const plat::ui::ResourceChain& chain,
             std::function<bool(QWidget* owner)> about, bool trayAvailable,
             QWidget* parent = nullptr);
  ~TrayWindow() override;

  // Starts the front: the tray icon, or the minimised dialog when there is no tray.
  void start();

  QSystemTrayIcon* trayIcon() const { return tray_; }
  QMenu* menu() const { return menu_; }
  // The picture id shown now.
  u32 shownIcon() const { return shownIcon_; }
  QString tip() const { return tip_; }
  // How often a beep said that something could not be done.
  int beeps() const { return beeps_; }

  // The tray's callback events and the menu's commands, as the tray and the menu deliver them.
  void trayEvent(u32 event);
  void command(u32 id);

 private:
  void act(Action action);
  void updateIcon();
  void updateChecks();
  void beep();

  IpSwitchController& controller_;
  std::function<bool(QWidget*)> about_;
  bool trayAvailable_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  QIcon iconOn_, iconOff_;
  QString tip_;
  u32 shownIcon_ = 0;
  int beeps_ = 0;
};

}  // namespace ipswitch
