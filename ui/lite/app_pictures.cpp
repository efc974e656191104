#include "ui/lite/app_pictures.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>

namespace {

constexpr int kPaletteColours = 64;

// The image reduced to at most `count` colours of its own palette, 8 bits a pixel.
QImage toPalette(const QImage& image, int count, Qt::ImageConversionFlags flags) {
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  // Qt picks the palette itself; fewer levels per channel keep it within count.
  const int levels = count >= 64 ? 4 : 2;
  const int step = 256 / levels;
  for (int y = 0; y < rgb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(rgb.scanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const auto q = [&](int c) { return std::min(255, (c / step) * step + step / 2); };
      line[x] = qRgb(q(qRed(line[x])), q(qGreen(line[x])), q(qBlue(line[x])));
    }
  }
  return rgb.convertToFormat(QImage::Format_Indexed8, flags);
}

}  // namespace

LitePictures LoadLitePictures(const std::string& path, long long colours) {
  LitePictures out;
  if (colours <= 16) return out;
  QImage full(QString::fromStdString(path));
  if (full.isNull() || full.width() != kPictureWidth || full.height() != kPictureHeight) return out;
  // 256 colours or more: a palette of 64; fewer: a dithered one.
  out.picture = colours >= 256 ? toPalette(full, kPaletteColours, Qt::ThresholdDither)
                               : toPalette(full, 8, Qt::DiffuseDither);
  if (out.picture.isNull()) return out;
  const QImage top = out.picture.copy(0, 0, kPictureWidth, kEnlargedHeight);
  out.enlarged =
      top.scaled(kEnlargedWidth, kEnlargedHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation)
          .convertToFormat(QImage::Format_Indexed8, top.colorTable());
  return out;
}

void BlitFromStrip(QPainter& painter, const QRect& dest, const QPoint& source,
                   const QImage& picture) {
  if (picture.isNull()) return;
  painter.drawImage(dest, picture, QRect(source, dest.size()));
}

const QImage* PanelPicture(const LitePictures* pictures, const QWidget* panel) {
  if (!pictures) return nullptr;
  const QImage& picture =
      panel && panel->width() > kPictureWidth ? pictures->enlarged : pictures->picture;
  return picture.isNull() ? nullptr : &picture;
}

void DrawPushFrame(QPainter& painter, const QWidget& widget, const QRect& rect, bool sunken,
                   bool enabled) {
  QStyleOptionButton option;
  option.initFrom(&widget);
  option.rect = rect;
  option.state.setFlag(QStyle::State_Sunken, sunken);
  option.state.setFlag(QStyle::State_Raised, !sunken);
  option.state.setFlag(QStyle::State_Enabled, enabled);
  option.state.setFlag(QStyle::State_HasFocus, false);
  widget.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &widget);
}
