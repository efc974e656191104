// The resident monitor's control dialog: the monitor's providers with their state, and stop, pause
// and resume for the chosen one where its state allows; the list is read again at the refresh
// rate, off the user interface thread, so a monitor that stopped answering does not hold the
// dialog up. What the monitor refuses (it refuses changes from other accounts and over TCP) is shown
// in the dialog.
#pragma once
#include <QDialog>
#include <QTimer>
#include <thread>
#include <vector>

#include "outside/Qnrx32/control_source.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qnrx32 {

class ControlDialog : public QDialog {
 public:
  ControlDialog(ControlSource& source, const QString& computer, QWidget* parent = nullptr);
  ~ControlDialog() override;

  // Reads the providers again (on this thread); false when the monitor did not list them.
  bool refresh();

  QTreeWidget* list() const { return list_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* resumeButton() const { return resume_; }
  // The last failure shown; empty when the last call went well.
  QString errorText() const;
  // The status of the last listing; 0 when it went well.
  u32 listError() const { return listError_; }

 private:
  enum class Change { kStop, kPause, kResume };
  void change(Change what);
  // Shows a listing; false when it failed.
  bool showListing(u32 rc, std::vector<ProviderState> now);
  void pollInBackground();
  const ProviderState* selected() const;
  void updateButtons();
  void showError(const QString& text);
  void schedule();

  ControlSource& source_;
  std::vector<ProviderState> providers_;
  QTreeWidget* list_;
  QPushButton *stop_, *pause_, *resume_;
  QLabel* error_;
  QTimer poll_;
  std::thread worker_;
  bool polling_ = false;  // a poll is under way on worker_
  u64 generation_ = 0;    // listings started on this thread; a poll from before one is dropped
  u32 listError_ = 0;
  bool listFailed_ = false;  // the error shown is the listing's, gone with the next good one
};

}  // namespace qnrx32
