/*
 * Turns tray events and menu commands into a change of one setting and the action the tray front
 * must take. onTray and onCommand go through afterApply, which skips a value already set and
 * otherwise calls apply. on_ is taken from what the settings give back, not from what was asked,
 * so the icon follows the stored value.
 */
#include "tools/ipswitch/ip_switch.h"

namespace ipswitch {

IpSwitchController::IpSwitchController(SuiteControl& control) : control_(control) {
  on_ = control_.readSetting(1) != 0;
}

bool stopSuite(SuiteControl& control) {
  if (control.isSuiteRunning() != kSuiteRunning) return false;
  control.runSupportKill();
  bool running = control.isSuiteRunning() == kSuiteRunning;
  // A suite that is gone after the kill costs no wait; one that stays is polled ten more times, a
  // second apart, before the hard stop.
  for (int i = 0; running && i < kStopPolls; ++i) {
    control.waitOneSecond();
    running = control.isSuiteRunning() == kSuiteRunning;
  }
  control.stopServer();
  if (running) control.stopProcesses();
  return true;
}

ApplyResult IpSwitchController::apply(bool on) {
  // Nothing is stopped before it is known that the change can be written.
  if (!control_.settingsWritable()) return last_ = ApplyResult::NotWritable;
  const bool wasRunning = stopSuite(control_);
  const bool written = control_.writeSetting(on ? "1" : "0");
  const u32 rebound = control_.rebindLibraries();
  // What ran before runs again, whatever the write or the restart of the libraries gave.
  if (wasRunning) control_.startServer();
  on_ = control_.readSetting(1) != 0;
  // Checked before the write, because only a failed rebind makes afterApply close the program.
  if (rebound != 0) return last_ = ApplyResult::RebindFailed;
  if (!written || on_ != on) return last_ = ApplyResult::WriteFailed;
  return last_ = ApplyResult::Applied;
}

Action IpSwitchController::afterApply(bool on) {
  if (on == on_) {
    last_ = ApplyResult::Unchanged;
    return Action::None;
  }
  return apply(on) == ApplyResult::RebindFailed ? Action::Close : Action::UpdateIcon;
}

Action IpSwitchController::onTray(u32 event) {
  if (event == kLeftDoubleClick) return afterApply(!on_);
  if (event == kRightButtonUp) return Action::ShowMenu;
  return Action::None;
}

Action IpSwitchController::onCommand(u32 command) {
  switch (command) {
    case kCmdUseIp:
      return afterApply(true);
    case kCmdNoIp:
      return afterApply(false);
    case kCmdAbout:
      return Action::ShowAbout;
    case kCmdClose:
      return Action::Close;
    default:
      return Action::None;
  }
}

std::string trayTip(const std::string& text) { return text.substr(0, 127); }

}  // namespace ipswitch
