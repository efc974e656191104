// CStatus: the main window's status bar. Four parts: the local computer (or the distribution's
// text), the build label, the task counters, and an information part whose text follows the
// current page's mode. A progress bar covers the information part during long operations; other
// threads drive it through StatusProgress, which posts WM_STATUS_PROGRESS. Texts are plain text.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <array>
#include <string>

#include "platform/ui/window_message.h"

namespace qn::console {
class CServerPopupDlg;
}

class CStatus : public QWidget {
 public:
  // The progress of StatusProgress shows on the newest status bar.
  explicit CStatus(QWidget* parent = nullptr);
  ~CStatus() override;

  void SetMode(u32 mode);
  u32 mode() const { return mode_; }
  // Text of a mode (0 to 2) with environment variables expanded, 260 characters at most.
  void SetText(u32 mode, const std::string& text);
  void SetCounters(u32 tasks, u32 running);
  void UpdateComputerPart();
  // The tip string id of the part at pos (bar coordinates); 0 outside the parts and on the
  // computer part of a distribution.
  u32 TipIdAt(QPoint pos) const;

  QString partText(int part) const;
  QRect partRect(int part) const;
  // The common image a part shows (-1 for none).
  int partImage(int part) const;
  QProgressBar* progress() const { return progress_; }

  // What the computer part shows, from the shared library and the local engine's flags.
  struct ComputerState {
    bool known = false;         // a local server record exists
    bool distribution = false;  // its flag 0x100: show the distribution's text
    std::string name;           // its computer name
    std::string oemText;        // [Common] OEMText
    bool network = false;       // the engine runs its network transport
  };
  static ComputerState CurrentComputerState();
  void SetComputerState(const ComputerState& state);

  // The server popup over the computer part (a right click there opens it); null when closed.
  qn::console::CServerPopupDlg* popup() const;
  void OpenServerPopup();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setPart(int part, const QString& text, bool fitWidth);
  // Image `image` of the common image list before the text of a part (0 to 2).
  void setIcon(int part, int image);
  void redrawInformation();

  std::array<QFrame*, 4> frames_{};  // the parts' panels
  std::array<QLabel*, 3> icons_{};
  std::array<QLabel*, 4> parts_{};  // their texts
  std::array<std::string, 4> texts_;
  u32 mode_ = 0;
  QPointer<QProgressBar> progress_;
  bool distribution_ = false;
  bool network_ = false;
  QPointer<QWidget> popup_;
};
