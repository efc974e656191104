// QnSupport's information window: the "qdfinfo" text drawn plainly in the client area and a menu
// whose command closes the window.
#pragma once
#include <QMainWindow>
#include <string>

#include "platform/win/types.h"

class QLabel;

namespace qn::support {

inline constexpr u32 kCmdCloseWindow = 105;

class SupportWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit SupportWindow(const std::string& text, QWidget* parent = nullptr);

  QLabel* textLabel() const { return label_; }
  // Runs a menu command as its item would (105 closes the window; others do nothing).
  void dispatchCommand(u32 id);

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label_ = nullptr;
};

// Shows the text in the window and returns when the window has been closed. Makes the
// application object when there is none yet.
void SupportShowWindow(const std::string& text);

}  // namespace qn::support
