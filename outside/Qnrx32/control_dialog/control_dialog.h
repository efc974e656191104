// The resident monitor's control dialog: the monitor's providers with their state, and stop, pause
// and resume for the chosen one where its state allows. Every call to the monitor (the first
// listing, the polls at the refresh rate, the changes) runs on one worker beside the event loop,
// one at a time, so a monitor that stopped answering never holds the user interface up. What the
// monitor refuses (it refuses changes from other accounts and over TCP) is shown in the dialog.
#pragma once
#include <QDialog>
#include <QTimer>
#include <optional>
#include <thread>
#include <vector>

#include "outside/Qnrx32/control_source.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qnrx32 {

class ControlDialog : public QDialog {
 public:
  // Starts the first listing; when it fails the dialog ends by itself and listError() tells why.
  ControlDialog(ControlSource& source, const QString& computer, QWidget* parent = nullptr);
  ~ControlDialog() override;

  QTreeWidget* list() const { return list_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* resumeButton() const { return resume_; }
  // The last failure shown; empty when the last call went well.
  QString errorText() const;
  // The status of the first listing; 0 when it went well (or has not ended yet).
  u32 listError() const { return firstError_; }

  // Closing waits, with the dialog still taking events, for a call under way: the worker uses the
  // source, which lives only as long as the dialog is shown.
  void done(int result) override;

 private:
  enum class Change { kStop, kPause, kResume };
  struct Outcome {
    u32 changeRc = 0;  // when a change was asked for
    u32 listRc = 0;
    std::vector<ProviderState> providers;
  };
  struct Pending {
    Change what;
    u32 id;
    QString name;
  };

  void ask(Change what);
  // Runs a listing, after the change when one is given, on the worker.
  void start(std::optional<Pending> change);
  void finished(std::optional<Pending> change, Outcome outcome);
  // Shows a listing; false when it failed.
  bool showListing(u32 rc, std::vector<ProviderState> now);
  const ProviderState* selected() const;
  void updateButtons();
  void showError(const QString& text);
  void schedule();

  ControlSource& source_;
  std::vector<ProviderState> providers_;
  QTreeWidget* list_;
  QPushButton *stop_, *pause_, *resume_;
  QLabel* note_;
  QLabel* error_;
  QTimer poll_;
  std::thread worker_;
  bool busy_ = false;              // a call is under way on worker_
  bool changing_ = false;          // ... and it is a change
  bool listed_ = false;            // the first listing has come in
  std::optional<Pending> queued_;  // a change asked for while a poll was under way
  std::optional<int> closing_;     // the result to end with once the call under way is over
  u32 firstError_ = 0;
  bool listFailed_ = false;  // the error shown is the listing's, gone with the next good one
};

}  // namespace qnrx32
