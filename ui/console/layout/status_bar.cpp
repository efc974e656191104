/*
 * Shows a row of four sunken panels: the local computer, the version, the task counters and an
 * information text, the first three with an icon. The information text is one of three stored
 * strings picked by mode_, or in mode 3 whatever the current view answers at redraw time. Filling
 * the computer panel also sets distribution_ and network_, which later decide its tip and whether
 * a right click opens the server popup. Window messages caught in event() close that popup, carry
 * its pick and drive a progress bar laid over the information panel.
 */
#include "ui/console/layout/status_bar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyle>
#include <cstdlib>

#include "client/sync/client_text.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "ui/console/explorer/group_dialogs.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/status_progress.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/ui_messages.h"

using namespace qn::console;

namespace {

constexpr u32 kDistributionFlag = 0x100;
constexpr int kSmallIcon = 16, kPartPadding = 10;
constexpr size_t kTextMax = 260;
constexpr int kImages[3] = {14, 106, 21};

// %NAME% expanded from the environment; an unknown name stays as written.
std::string expandEnvironment(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a closed pair with something between counts as a name. In "5% of %HOME%" the first pair
    // gives the unknown name " of ", so just its "%" is copied and the scan goes on one character
    // later, where %HOME% is still found. Inserted values are not expanded again.
    size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    if (end != std::string::npos && end > i + 1) {
      const std::string name = text.substr(i + 1, end - i - 1);
      if (const char* value = std::getenv(name.c_str())) {
        out += value;
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

CStatus::CStatus(QWidget* parent) : QWidget(parent) {
  setObjectName("CStatus");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(2);
  for (int i = 0; i < 4; ++i) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* inner = new QHBoxLayout(frame);
    inner->setContentsMargins(2, 0, 2, 0);
    inner->setSpacing(2);
    if (i < 3) {
      icons_[i] = new QLabel(frame);
      icons_[i]->setFixedSize(kSmallIcon, kSmallIcon);
      // Stays -1 until setIcon succeeds, so partImage can report that no image is set.
      icons_[i]->setProperty("image", -1);
      inner->addWidget(icons_[i]);
    }
    auto* label = new QLabel(frame);
    label->setTextFormat(Qt::PlainText);
    inner->addWidget(label, 1);
    frames_[i] = frame;
    parts_[i] = label;
    // The information panel alone stretches; the others keep the width that setPart fixes for
    // their text.
    layout->addWidget(frame, i == 3 ? 1 : 0);
  }
  setPart(1, QString::fromUtf8(orxGetVersion()), true);
  setIcon(1, kImages[1]);
  SetCounters(0, 0);
  UpdateComputerPart();
  setIcon(2, kImages[2]);
  StatusProgress::Attach(this);
}

// Pairs with the Attach at the end of the constructor, so the registration does not outlive the
// widget.
CStatus::~CStatus() { StatusProgress::Detach(this); }

// With fitWidth the panel is fixed to the text plus 26 pixels for icon and padding: a text 60
// pixels wide gives 86. It has to be passed again whenever the text changes, or the old width
// stays.
void CStatus::setPart(int part, const QString& text, bool fitWidth) {
  QLabel* label = parts_[part];
  label->setText(text);
  if (fitWidth)
    frames_[part]->setFixedWidth(label->fontMetrics().horizontalAdvance(text) + kSmallIcon +
                                 kPartPadding);
}

void CStatus::setIcon(int part, int image) {
  const CImageList* images = GetCommonImageList();
  // Part 3 has no icon label. Without the common image list the old icon and its recorded number
  // both stay.
  if (images == nullptr || part < 0 || part > 2) return;
  icons_[part]->setPixmap(images->icon(image).pixmap(kSmallIcon, kSmallIcon));
  icons_[part]->setProperty("image", image);
}

QString CStatus::partText(int part) const {
  return part >= 0 && part < 4 ? parts_[part]->text() : QString();
}

QRect CStatus::partRect(int part) const {
  return part >= 0 && part < 4 ? frames_[part]->geometry() : QRect();
}

int CStatus::partImage(int part) const {
  return part >= 0 && part < 3 ? icons_[part]->property("image").toInt() : -1;
}

// Modes 0 to 2 choose a stored text and 3 asks the current view; a higher value leaves the mode as
// it was.
void CStatus::SetMode(u32 mode) {
  if (mode > 3) return;
  mode_ = mode;
  redrawInformation();
}

void CStatus::SetText(u32 mode, const std::string& text) {
  if (mode > 2) return;
  // Expansion comes before the cut, so the limit of 260 characters applies to the expanded text.
  // The text is kept even when its mode is not showing, ready for a later SetMode.
  texts_[mode] = firstCharacters(expandEnvironment(text), kTextMax);
  if (mode == mode_) redrawInformation();
}

// In mode 3 with no console UI, or with an answer of 0, the panel is cleared.
void CStatus::redrawInformation() {
  std::string text;
  if (mode_ < 3) {
    text = texts_[mode_];
  } else if (CConsoleUI* ui = consoleUI()) {
    // The current view answers with a text it keeps, or 0.
    auto* answer = reinterpret_cast<const char*>(ui->SendToCurrentView(kBroadcastStatusText, 0));
    if (answer != nullptr) text = answer;
  }
  parts_[3]->setText(QString::fromStdString(text));
}

void CStatus::SetCounters(u32 tasks, u32 running) {
  setPart(2, QString::fromStdString(plat::formatText(qn::languageString(8487), {tasks, running})),
          true);
}

// The local server's flags and name are read between lock and unlock, as the pointer is not to be
// used after the lock is given up. The OEM text is read afterwards, and just for a distribution.
CStatus::ComputerState CStatus::CurrentComputerState() {
  ComputerState state;
  comLockServers(1);
  if (const _SComputer* local = comGetLocalServer()) {
    state.known = true;
    state.distribution = (local->flags & kDistributionFlag) != 0;
    state.name = local->name;
  }
  comLockServers(0);
  if (state.distribution) {
    char text[1024] = {};
    qnscfgGetProfileString("Common", "OEMText", "", text, sizeof text);
    state.oemText = text;
  }
  state.network = qnscfgIsFlags(SrvFlag::TCPIPInitialized);
  return state;
}

void CStatus::UpdateComputerPart() { SetComputerState(CurrentComputerState()); }

void CStatus::SetComputerState(const ComputerState& state) {
  std::string text;
  // The order matters: an unknown computer has no name to show, and a distribution shows its OEM
  // text whatever the network state. The computer's own name appears only with the network flag
  // set.
  if (!state.known) {
    text = qn::languageString(68);
  } else if (state.distribution) {
    text = oemStatusText(state.oemText);
  } else {
    text = state.network ? state.name : "Quarn32";
  }
  distribution_ = state.known && state.distribution;
  network_ = state.network;
  setPart(0, QString::fromStdString(text), true);
  setIcon(0, kImages[0]);
}

u32 CStatus::TipIdAt(QPoint pos) const {
  for (int i = 0; i < 4; ++i) {
    // A position in the gap between two panels matches none and ends in tip 0.
    if (!frames_[i]->geometry().contains(pos)) continue;
    switch (i) {
      case 0:
        return distribution_ ? 0 : 30000;
      case 1:
        return 30001;
      case 2:
        return 30002;
      default:
        // Modes 0 to 2 give tips 30003 to 30005; in mode 3 the view supplies the id.
        if (mode_ < 3) return 30003 + mode_;
        if (CConsoleUI* ui = consoleUI())
          return static_cast<u32>(ui->SendToCurrentView(kBroadcastStatusTip, 0));
        return 0;
    }
  }
  return 0;
}

CServerPopupDlg* CStatus::popup() const { return static_cast<CServerPopupDlg*>(popup_.data()); }

void CStatus::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  // Tip 30000 stands for the computer panel of a computer that is not a distribution, so this one
  // test covers both the place and the kind. Changing that id in TipIdAt would stop the popup from
  // opening.
  if (e->button() == Qt::RightButton && network_ && TipIdAt(e->position().toPoint()) == 30000)
    OpenServerPopup();
}

void CStatus::OpenServerPopup() {
  // Any earlier popup goes first, so the bar owns one at most. The new one is stored in popup_
  // only after its initialisation succeeded.
  delete popup_.data();
  auto* popup = new CServerPopupDlg(this);
  if (!popup->OnInitDialog()) {
    delete popup;
    return;
  }
  popup_ = popup;
  // Over the computer part, its lower left corner on the part's upper left one.
  const QPoint corner = mapToGlobal(partRect(0).topLeft());
  popup->move(corner.x(), corner.y() - popup->height());
  popup->show();
}

bool CStatus::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e); m && m->message == WM_CLOSE_SERVER_POPUP) {
    // Posted by the popup as it loses activation or ends.
    delete popup_.data();
    return true;
  }
  if (auto* m = plat::ui::asWindowMessage(e); m && m->message == WM_SERVER_POPUP_PICK) {
    CServerPopupDlg::LoginOrLogout(reinterpret_cast<_SComputer*>(m->lParam));
    return true;
  }
  if (auto* m = plat::ui::asWindowMessage(e); m && m->message == WM_STATUS_PROGRESS) {
    // wParam 0 starts a bar with lParam as its maximum, 1 sets the position to lParam as an
    // absolute value, and 2 removes the bar. A second start replaces the running bar. Values are
    // capped at INT32_MAX because QProgressBar takes an int.
    switch (m->wParam) {
      case 0:
        delete progress_.data();
        progress_ = new QProgressBar(this);
        progress_->setObjectName("statusProgress");
        progress_->setTextVisible(false);
        progress_->setRange(0, static_cast<int>(std::min<plat::ui::LPARAM>(m->lParam, INT32_MAX)));
        progress_->setValue(0);
        progress_->setGeometry(frames_[3]->geometry());
        progress_->show();
        break;
      case 1:
        // Steps without a start (or after the end) have no bar to move.
        if (progress_)
          progress_->setValue(static_cast<int>(std::min<plat::ui::LPARAM>(m->lParam, INT32_MAX)));
        break;
      case 2:
        delete progress_.data();
        break;
      default:
        break;
    }
    return true;
  }
  return QWidget::event(e);
}

void CStatus::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The progress bar is in no layout, so it has to be fitted to the information panel by hand
  // after each resize.
  if (progress_) progress_->setGeometry(frames_[3]->geometry());
}
