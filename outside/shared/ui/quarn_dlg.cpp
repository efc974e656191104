/*
 * Builds a dialog from a resource template once and adds a picture strip, size limits and F1 help
 * to it. DoModal and CreateModeless both go through OnInitDialog, which creates the template,
 * moves its controls right by the strip's width and then takes the minimum size; once it has
 * succeeded, later calls return at once, so the controls move a single time. The flags, the origin
 * and the bitmap that decides the strip's width must therefore be set before that. Afterwards
 * SetBitmap, SetViewType and SizeDlgItem work on the label in picture_.
 */
#include "outside/shared/ui/quarn_dlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <vector>

#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/window_message.h"

namespace {

constexpr int kPictureWidth = 48;  // the area's width when no bitmap is set before it is made

}  // namespace

CQuarnDlg::CQuarnDlg(u32 flags, u32 templateId, QWidget* parent)
    : plat::ui::TemplateDialog(parent), flags_(flags), templateId_(templateId) {}

CQuarnDlg::~CQuarnDlg() = default;

void CQuarnDlg::SetOrigin(QPoint corner, u32 helpId) {
  origin_ = corner;
  helpId_ = helpId;
}

bool CQuarnDlg::OnInitDialog() {
  if (initialised_) return true;
  // A template id other than 0 counts as already built. On failure initialised_ stays false, so a
  // later call tries again.
  if (source().id == 0 && create(templateId_) != 0) return false;
  initialised_ = true;
  if (flags_ & QDLG_PICTURE) {
    const QImage image = bitmap_ ? plat::ui::currentChain().bitmap(bitmap_) : QImage();
    // A bitmap 31 pixels wide gives 39; centred in the label, it has 4 pixels free on either side.
    const int width = image.isNull() ? kPictureWidth : image.width() + 8;
    // The controls move right of the picture; the dialog grows by as much.
    for (const Control& c : controls()) c.widget->move(c.widget->x() + width, c.widget->y());
    if (source().resizable) {
      resize(this->width() + width, height());
    } else {
      // Moves both width limits along, so an earlier fixed width cannot hold the growth back.
      setFixedWidth(this->width() + width);
    }
    picture_ = new QLabel(this);
    picture_->setObjectName("QuarnDlgPicture");
    picture_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    picture_->setGeometry(0, origin_.y(), width, std::max(0, height() - origin_.y()));
    if (!image.isNull()) picture_->setPixmap(QPixmap::fromImage(image));
    picture_->lower();
    picture_->show();
  }
  // Taken last, so that the minimum includes the strip's width.
  if (flags_ & QDLG_MIN_SIZE) setMinimumSize(size());
  return true;
}

int CQuarnDlg::DoModal() {
  if (!OnInitDialog()) return -1;
  return exec() == QDialog::Accepted ? 1 : 2;
}

bool CQuarnDlg::CreateModeless() {
  if (!OnInitDialog()) return false;
  show();
  return true;
}

void CQuarnDlg::SetBitmap(u32 bitmapId) {
  bitmap_ = bitmapId;
  if (!picture_) return;
  const QImage image = bitmapId ? plat::ui::currentChain().bitmap(bitmapId) : QImage();
  // The strip keeps the width it was built with, because the controls were moved by that amount.
  if (image.isNull()) {
    picture_->clear();
  } else {
    picture_->setPixmap(QPixmap::fromImage(image));
  }
}

int CQuarnDlg::pictureWidth() const { return picture_ && pictureShown_ ? picture_->width() : 0; }

int CQuarnDlg::SetViewType(int type) {
  if (!picture_) return 0;
  const int before = pictureWidth();
  pictureShown_ = type == 0;
  picture_->setVisible(pictureShown_);
  // With a strip of 39 pixels, hiding it answers 0 - 39 = -39 and hiding it again 0.
  return pictureWidth() - before;
}

void CQuarnDlg::SizeDlgItem(u32 id, int dx, int dy) {
  QWidget* w = id == 0 ? static_cast<QWidget*>(picture_.data()) : control(id);
  if (w) w->resize(std::max(0, w->width() + dx), std::max(0, w->height() + dy));
}

int CQuarnDlg::GetClientX() const { return pictureWidth(); }

void CQuarnDlg::MoveDestroyItems(const u32* removed, const u32* moved) {
  // Every control below the removed band moves up, the listed ones among them, so nothing that
  // was not listed is left overlapping.
  (void)moved;
  std::vector<u32> ids;
  for (const u32* p = removed; p && *p; ++p) ids.push_back(*p);
  removeControls(ids);
  CheckHeight();
}

void CQuarnDlg::CheckHeight() { fitHeight(); }

void CQuarnDlg::CenterWindow() {
  QRect area;
  if (QWidget* p = parentWidget()) {
    area = p->window()->geometry();
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    area = s->availableGeometry();
  }
  if (area.isValid()) move(area.center() - rect().center());
}

void CQuarnDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    QWidget* target = comGetParentWnd();
    if (!target && parentWidget()) target = parentWidget()->window();
    if (helpId_ != 0 && target) plat::ui::postWindowMessage(target, WM_SHOW_HELP, 1, helpId_);
    // F1 is used up here even when there is no help id or no window to ask.
    event->accept();
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(event);
}
