// QnIpSwitch's logic, free of any display: the [Server] UseIPProtocolAuto setting, the tray icon
// and menu state that show it, and the change that stops the running suite, writes the setting,
// restarts the client libraries and starts the server again. The tray front only forwards events
// here and draws what the controller says.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace ipswitch {

// Resource ids of the language module.
inline constexpr u32 kIconOn = 409;
inline constexpr u32 kIconOff = 410;
inline constexpr u32 kTipText = 30028;
inline constexpr u32 kMenuId = 102;
inline constexpr u32 kCmdUseIp = 32925;
inline constexpr u32 kCmdNoIp = 32926;
inline constexpr u32 kCmdAbout = 32927;
inline constexpr u32 kCmdClose = 32928;
// Tray callback events.
inline constexpr u32 kLeftDoubleClick = 515;
inline constexpr u32 kRightButtonUp = 517;

inline constexpr u32 kSuiteRunning = 0x7FE03000u;
inline constexpr int kStopPolls = 10;

// What a change needs of the system; the program's own binds QnStopper, QnSupport, QnLink,
// QnSyncLink and the ini access, the tests use fakes.
class SuiteControl {
 public:
  virtual ~SuiteControl() = default;
  virtual u32 isSuiteRunning() = 0;     // kSuiteRunning while one of the suite's programs runs
  virtual void runSupportKill() = 0;    // "QnSupport kill" from the program folder, waited for
  virtual void waitOneSecond() = 0;     // between the polls
  virtual u32 stopServer() = 0;         // the scanning server's stop through QnLink
  virtual u32 stopProcesses() = 0;      // the hard stop of what still runs
  virtual bool settingsWritable() = 0;  // the settings file may be written
  virtual bool writeSetting(const char* value) = 0;
  virtual int readSetting(int def) = 0;
  virtual u32 rebindLibraries() = 0;  // the client libraries restarted; 0 or their error
  virtual u32 startServer() = 0;
};

// Stops the running suite: its programs asked to end ("QnSupport kill") and given ten seconds,
// the server stopped, and what still runs stopped hard. True when the suite was running.
bool stopSuite(SuiteControl& control);

enum class ApplyResult {
  Applied,       // written and read back
  Unchanged,     // the value was already set
  NotWritable,   // nothing stopped, nothing written
  WriteFailed,   // the suite ran again, the old value stays
  RebindFailed,  // the libraries did not restart: the program ends
};

// What the tray front does after an event.
enum class Action { None, UpdateIcon, ShowMenu, ShowAbout, Close };

class IpSwitchController {
 public:
  explicit IpSwitchController(SuiteControl& control);

  // The setting as last read back from the file (on when missing).
  bool setting() const { return on_; }
  u32 icon() const { return on_ ? kIconOn : kIconOff; }
  // The menu's radio check: kCmdUseIp when on, kCmdNoIp when off.
  u32 checkedCommand() const { return on_ ? kCmdUseIp : kCmdNoIp; }
  ApplyResult lastResult() const { return last_; }

  ApplyResult apply(bool on);
  Action onTray(u32 event);
  Action onCommand(u32 command);

 private:
  Action afterApply(bool on);

  SuiteControl& control_;
  bool on_ = true;
  ApplyResult last_ = ApplyResult::Unchanged;
};

// The tip of the tray icon: the text cut to 127 characters.
std::string trayTip(const std::string& text);

}  // namespace ipswitch
