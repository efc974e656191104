// CViewProgress: a running scan of one console task: its state, the object being scanned, the
// run's counters, running time, speed, amount and number of findings, with buttons to run or
// stop, pause or continue, and close the results. It reads the console task's values when the
// dispatcher's notices (WM_TASK_STATS, WM_TASK_CHANGED_VIEW) name what changed. UI thread only.
#pragma once
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

#include "platform/ui/window_message.h"
#include "ui/console/ui_messages.h"

class CConsoleTask;
class CQuarn32Menu;
class QLabel;
class QToolButton;

namespace console {

inline constexpr u32 kUiRequestCloseResults = 7;
// Buttons and commands.
inline constexpr u32 kProgressRunStop = 32784, kProgressPause = 32785, kProgressClose = 32786;
inline constexpr u32 kCmdRun = 4096, kCmdStop = 4097, kCmdPause = 4098, kCmdContinue = 4099,
                     kCmdRemoveResults = 4105;
// Update bits.
inline constexpr u32 kUpdateState = 0x800, kUpdateObject = 0x3000, kUpdateCounters = 0x1F,
                     kUpdateSpeed = 0x20000, kUpdateResults = 0x200000;

class CViewProgress : public QWidget {
 public:
  explicit CViewProgress(CConsoleTask* task, QWidget* parent = nullptr);
  ~CViewProgress() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  bool OnCommand(u32 command);
  void Update(u32 bits);

  // For the tests: a value's text (empty for a row not made), whether a row exists.
  std::string Value(u32 id) const;
  bool HasRow(u32 id) const { return values_.count(id) != 0; }
  QToolButton* Button(u32 id) const;
  bool TimerRunning() const { return timer_.isActive(); }
  bool ShowsNotAllObjectsText() const { return notAll_ != nullptr; }

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void build();
  void setValue(u32 id, const std::string& text);
  void showRunTime();
  void showObject();
  void showMenu(const QPoint& point);
  bool userPaused() const;

  CConsoleTask* task_;
  std::map<u32, QLabel*> values_;
  QLabel* notAll_ = nullptr;
  QToolButton* runStop_ = nullptr;
  QToolButton* pause_ = nullptr;
  QToolButton* close_ = nullptr;
  QTimer timer_;
  std::string lastFolder_;
  std::string comment_;  // the answer of broadcast 4 points into it
  CQuarn32Menu* menu_ = nullptr;
  bool closing_ = false;
};

}  // namespace console
