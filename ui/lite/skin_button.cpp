/*
 * Paints a button's face through a hook that Attach sets on a template dialog's control. SetFace
 * decides the source: a row of a shared picture strip, or, when the picture is missing or empty, a
 * resource bitmap drawn on a push frame. Draw then reads that choice and the on flag at each
 * paint. The picture is kept as a bare pointer and the hook captures this object, so both must
 * outlive the painting.
 */
#include "ui/lite/skin_button.h"

#include <QAbstractButton>
#include <QPainter>

#include "platform/ui/resource_chain.h"
#include "platform/ui/template_dialog.h"
#include "ui/lite/app_pictures.h"

namespace {

constexpr QRgb kMaskColour = 0xFFFF00FF;

// Alpha is forced to opaque for the comparison, so magenta matches whatever alpha it carries. The
// conversion to ARGB32 guarantees the 32-bit pixels that the cast relies on.
QImage masked(const QImage& bitmap) {
  if (bitmap.isNull()) return {};
  QImage out = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] | 0xFF000000) == kMaskColour) line[x] = 0;
  }
  return out;
}

}  // namespace

bool CSkinButton::Attach(plat::ui::TemplateDialog& dialog, u32 id) {
  button_ = dialog.control<QAbstractButton>(id);
  if (!button_) return false;
  dialog.setPaintHook(id, [this](QPainter& painter, QAbstractButton& button, const QRect& rect) {
    Draw(painter, button, rect);
  });
  return true;
}

void CSkinButton::SetFace(const QImage* picture, int row, int width, int height, u32 bitmapId) {
  picture_ = picture && !picture->isNull() ? picture : nullptr;
  row_ = row;
  width_ = width;
  height_ = height;
  if (!picture_) bitmap_ = masked(plat::ui::currentChain().bitmap(bitmapId));
  if (button_) button_->update();
}

void CSkinButton::SetBitmap(const QImage& bitmap) {
  bitmap_ = masked(bitmap);
  if (button_) button_->update();
}

void CSkinButton::SetOn(bool on) {
  on_ = on;
  if (button_) button_->repaint();
}

void CSkinButton::SetTooltip(const std::string& text) {
  if (button_) button_->setToolTip(QString::fromStdString(text));
}

void CSkinButton::SetTooltip(u32 stringId) { SetTooltip(plat::ui::currentChain().string(stringId)); }

// With a width of 20 the columns start at 0 for normal, 20 for pushed, 40 for disabled and 60 for
// disabled and pushed.
int CSkinButton::FaceX(bool enabled, bool pushed) const {
  return (enabled ? 0 : 2 * width_) + (pushed ? width_ : 0);
}

void CSkinButton::Draw(QPainter& painter, const QAbstractButton& button, const QRect& rect) const {
  const bool enabled = button.isEnabled();
  const bool pushed = on_ || button.isDown();
  if (picture_) {
    BlitFromStrip(painter, QRect(rect.topLeft(), QSize(width_, height_)),
                  QPoint(FaceX(enabled, pushed), row_), *picture_);
  } else {
    DrawPushFrame(painter, button, rect, pushed, enabled);
    if (!bitmap_.isNull()) {
      QPoint at(rect.x() + (rect.width() - bitmap_.width()) / 2,
                rect.y() + (rect.height() - bitmap_.height()) / 2);
      if (pushed) at += QPoint(2, 2);
      if (enabled) {
        painter.drawImage(at, bitmap_);
      } else {
        painter.setOpacity(0.4);
        painter.drawImage(at, bitmap_);
        // Restored so that the focus rectangle below is not drawn faded.
        painter.setOpacity(1.0);
      }
    }
  }
  if (button.hasFocus()) {
    QPen pen{QColor::fromRgb(kSkinFocusColour)};
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline extends one pixel past the rectangle's width and height, hence the
    // shrink.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
  }
}
