// The resident monitor's questions and notices as the session agent shows them: a program's
// operation on a protected file in the behaviour blocker's dialog (allow, allow all for that
// program, deny), a finding in the virus warning (what was found, what was done, and where the
// task asks, delete or move). A question counts down in its title and takes its default answer
// when the time runs out.
#pragma once
#include <QTimer>
#include <functional>

#include "outside/Qnrx32/desk.h"
#include "outside/shared/ui/quarn_dlg.h"

namespace agent {

class PromptDialog : public CQuarnDlg {
  Q_OBJECT

 public:
  // answered runs once with the user's answer, or the default when the time ran out; a notice
  // that only tells has none.
  PromptDialog(const qnrx32::Prompt& prompt, std::function<void(u32)> answered);
  bool OnInitDialog() override;
  // Closes a question that no longer waits (answered elsewhere, or given up) without an answer.
  void withdraw();

 protected:
  bool onCommand(u32 id) override;
  void reject() override;

 private:
  void tick();
  void finish(u32 answer);
  void updateTitle();

  qnrx32::Prompt prompt_;
  std::function<void(u32)> answered_;
  QString title_;
  QTimer timer_;
  int secondsLeft_ = 0;
  bool done_ = false;
};

// The dialog's texts, by prompt (headline of the blocker, the warning's text).
std::string promptHeadline(const qnrx32::Prompt& p);

}  // namespace agent
