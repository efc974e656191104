/*
 * Builds three child views in the rectangle of the template's frame control, keeps one in view at
 * a time and routes private window messages between the task control, the views and the parent
 * window. OnInitDialog has to come first: until the views exist, messages fall through to the base
 * dialog and the other calls do nothing or return empty values. Most messages are posted on, so a
 * view handles them in a later turn of the event loop. Each size change recomputes the common
 * rectangle from margins measured once at set-up.
 */
#include "ui/lite/simple_panel.h"

#include <QPainter>

#include "platform/ui/window_message.h"

void LetResize(QWidget* widget) {
  widget->setMinimumSize(0, 0);
  widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

CSimplePanel::CSimplePanel(CSimpleFoundList& store, CSimpleTaskControl* control,
                           ResultListHost& listHost, const ResultTextSource& texts,
                           CustomAreasHost& customHost, const LitePictures* pictures,
                           QWidget* parent)
    : CQuarnDlg(0, kPanelTemplate, parent),
      store_(store),
      control_(control),
      listHost_(listHost),
      texts_(texts),
      customHost_(customHost),
      pictures_(pictures) {}

CSimplePanel::~CSimplePanel() = default;

bool CSimplePanel::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  QWidget* frame = control(kPanelFrame);
  frame_ = frame ? frame->geometry() : rect();
  // The left and top gaps serve as right and bottom gaps too, so the views stay centred whatever
  // size the panel gets later.
  margins_ = QMargins(frame_.left(), frame_.top(), frame_.left(), frame_.top());
  if (frame) frame->hide();
  results_ = new CSimpleResultList(store_, control_, listHost_, texts_, this);
  custom_ = new CCustomAreasDlg(customHost_, this);
  stats_ = new CScanStatsDlg(control_, pictures_, this);
  // The first view that fails ends the set-up, and the ones after it are not initialized.
  if (!results_->OnInitDialog() || !custom_->OnInitDialog() || !stats_->OnInitDialog())
    return false;
  stats_->SetOffset(frame_.topLeft());
  results_->SetBackground(pictures_, frame_.topLeft());
  stats_->SetShowResults([this] { ShowChild(kPanelResults); });
  LetResize(this);
  for (int n = 0; n < 3; ++n) {
    LetResize(child(n));
    child(n)->setGeometry(frame_);
    child(n)->hide();
  }
  ShowChild(kPanelStatistics);
  return true;
}

// A number other than the two tested gives the statistics view, so callers check the range; before
// OnInitDialog the result is null.
QWidget* CSimplePanel::child(int n) const {
  return n == kPanelResults  ? static_cast<QWidget*>(results_)
         : n == kPanelCustom ? static_cast<QWidget*>(custom_)
                             : static_cast<QWidget*>(stats_);
}

void CSimplePanel::ShowChild(int n) {
  if (!results_ || n < 0 || n > 2) return;
  for (int i = 0; i < 3; ++i)
    if (i != n) child(i)->hide();
  // Filled before it is shown, and again on each showing, so the tree reflects the areas of that
  // moment.
  if (n == kPanelCustom) custom_->Fill();
  current_ = n;
  child(n)->show();
  child(n)->setFocus();
}

void CSimplePanel::LanguageChanged() {
  if (results_) results_->SetTexts();
  if (stats_) stats_->SetTexts();
}

std::string CSimplePanel::SelectedFolder() const {
  return custom_ ? custom_->SelectedFolder() : std::string();
}

void CSimplePanel::EmptyCustomTree() {
  if (custom_) custom_->Empty();
}

bool CSimplePanel::event(QEvent* e) {
  auto* m = plat::ui::asWindowMessage(e);
  // Without views there is nothing to pass a message on to, so the base dialog gets it.
  if (!m || !results_) return CQuarnDlg::event(e);
  using plat::ui::postWindowMessage;
  switch (m->message) {
    case WM_SIMPLE_RESULT:
      postWindowMessage(stats_, WM_SIMPLE_STATS, 0, 0);
      postWindowMessage(results_, m->message, m->wParam, m->lParam);
      return true;
    case WM_SIMPLE_CLEAR:
      postWindowMessage(stats_, WM_SIMPLE_STATS, 0, 0);
      // Sent, not posted: the list is done with it when this returns, while the statistics refresh
      // still waits in the queue.
      plat::ui::sendWindowMessage(results_, m->message, m->wParam, m->lParam);
      return true;
    case WM_SIMPLE_NOTICE:
      postWindowMessage(parentWidget(), m->message, m->wParam, m->lParam);
      return true;
    case WM_SIMPLE_TASK:
      postWindowMessage(results_, m->message, m->wParam, m->lParam);
      postWindowMessage(stats_, WM_SIMPLE_STATS, 0, 0);
      return true;
    case WM_SIMPLE_STATS:
      // With wParam 1, lParam is the index of one changed finding, which concerns the list; other
      // values ask the statistics view to refresh.
      postWindowMessage(m->wParam == 1 ? static_cast<QObject*>(results_) : stats_, m->message,
                        m->wParam, m->lParam);
      return true;
    default:
      return CQuarnDlg::event(e);
  }
}

void CSimplePanel::PlaceAtSetUp(const QRect& place) {
  setGeometry(place);
  // A hidden widget's resize event waits until it shows.
  placeViews();
  if (results_) results_->ColumnsForPresentWidth();
}

void CSimplePanel::placeViews() {
  if (!results_) return;
  // With margins of 7 and 5, a panel of 368 x 260 gives views of 354 x 250 at (7, 5).
  frame_ = rect().marginsRemoved(margins_);
  for (int n = 0; n < 3; ++n) child(n)->setGeometry(frame_);
}

void CSimplePanel::resizeEvent(QResizeEvent* event) {
  CQuarnDlg::resizeEvent(event);
  placeViews();
}

void CSimplePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Without a picture the panel falls back to a plain frame.
  if (const QImage* picture = PanelPicture(pictures_, this)) {
    BlitFromStrip(painter, rect(), QPoint(0, kPanelPictureTop), *picture);
    return;
  }
  DrawPushFrame(painter, *this, rect());
}
