/*
 * Prepares a background picture for the colour depth of the display and paints from it.
 * LoadLitePictures checks the file's size, reduces its colours where the display needs it, and
 * derives the enlarged picture from the reduced one. PanelPicture then picks between the two by
 * panel width, and BlitFromStrip copies a piece of the chosen one to the painter. When loading
 * fails both images stay null, which the painting helpers accept, and DrawPushFrame draws a frame
 * that needs no picture.
 */
#include "ui/lite/app_pictures.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/win/types.h"

namespace {

constexpr int kPaletteColours = 64;

// The image in 8 colours (each channel off or on), dithered: what a display of fewer than 256
// colours shows.
QImage toEightColours(const QImage& image) {
  QList<QRgb> table;
  // The three bits of c switch red, green and blue: c = 5 gives red and blue, which is magenta.
  for (int c = 0; c < 8; ++c)
    table.push_back(qRgb(c & 4 ? 255 : 0, c & 2 ? 255 : 0, c & 1 ? 255 : 0));
  return image.convertToFormat(QImage::Format_Indexed8, table, Qt::DiffuseDither);
}

// The image in a palette of `count` colours of its own, cut from its colours by the median of
// the widest channel, so that gradients keep their steps small.
QImage toOwnPalette(const QImage& image, int count) {
  // RGB32 stores each pixel as one QRgb, which the cast of the scan lines below depends on.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  // Each pixel is entered, repeats included, so frequent colours weigh more in the medians and
  // averages.
  std::vector<QRgb> colours;
  colours.reserve(static_cast<size_t>(rgb.width()) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    colours.insert(colours.end(), line, line + rgb.width());
  }
  using Range = std::pair<size_t, size_t>;
  // Returns the spread of the widest channel in a half-open range; on a tie the earlier of red,
  // green and blue wins. An empty range gives 0 - 255 = -255, so it is never picked for a split.
  const auto widest = [&](Range r, int* channel) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (size_t i = r.first; i < r.second; ++i) {
      const int c[3] = {qRed(colours[i]), qGreen(colours[i]), qBlue(colours[i])};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
    }
    *channel = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[*channel] - lo[*channel]) *channel = k;
    return hi[*channel] - lo[*channel];
  };
  std::vector<Range> boxes{{0, colours.size()}};
  while (static_cast<int>(boxes.size()) < count) {
    size_t pick = 0;
    int pickChannel = 0, pickSpread = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      int channel = 0;
      const int spread = widest(boxes[b], &channel);
      if (spread > pickSpread) pick = b, pickChannel = channel, pickSpread = spread;
    }
    // Each box now holds a single colour, so further cuts gain nothing and the palette stays
    // shorter than count.
    if (pickSpread == 0) break;
    const Range r = boxes[pick];
    const auto value = [pickChannel](QRgb c) {
      return pickChannel == 0 ? qRed(c) : pickChannel == 1 ? qGreen(c) : qBlue(c);
    };
    // A spread above 0 means at least two pixels, so neither half is empty: a range of 0 to 3
    // splits at 1 into one and two pixels.
    const auto mid = colours.begin() + static_cast<std::ptrdiff_t>((r.first + r.second) / 2);
    // A full sort is not needed, only that no value before mid exceeds one after it. Just this
    // box's pixels move, so the ranges of the other boxes stay valid.
    std::nth_element(colours.begin() + static_cast<std::ptrdiff_t>(r.first), mid,
                     colours.begin() + static_cast<std::ptrdiff_t>(r.second),
                     [&](QRgb a, QRgb b) { return value(a) < value(b); });
    const size_t half = static_cast<size_t>(mid - colours.begin());
    // Equal colours can fall on both sides: values 0, 0, 0, 9 split into 0, 0 and 0, 9, so the
    // palette may hold a colour twice.
    boxes[pick] = {r.first, half};
    boxes.push_back({half, r.second});
  }
  QList<QRgb> table;
  for (const Range& r : boxes) {
    u64 sum[3] = {0, 0, 0};
    for (size_t i = r.first; i < r.second; ++i)
      sum[0] += qRed(colours[i]), sum[1] += qGreen(colours[i]), sum[2] += qBlue(colours[i]);
    // Prevents a division by zero for the empty box that an image without pixels would leave.
    const u64 n = std::max<u64>(1, r.second - r.first);
    table.push_back(qRgb(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                         static_cast<int>(sum[2] / n)));
  }
  // Each pixel takes the closest palette entry with no error spread to its neighbours. The source
  // is rgb, as colours has lost the pixel order.
  return rgb.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
}

}  // namespace

LitePictures LoadLitePictures(const std::string& path, long long colours) {
  LitePictures out;
  // Decided before the file is read, so such a display costs no image loading.
  if (colours <= 16) return out;
  QImage full(QString::fromStdString(path));
  if (full.isNull() || full.width() != kPictureWidth || full.height() != kPictureHeight) return out;
  // A display of more than 256 colours shows the picture as it is; one of 256 a palette of 64
  // of the picture's own colours; fewer, 8 colours dithered.
  if (colours > 256)
    out.picture = full.convertToFormat(QImage::Format_RGB32);
  else if (colours == 256)
    out.picture = toOwnPalette(full, kPaletteColours);
  else
    out.picture = toEightColours(full);
  if (out.picture.isNull()) return out;
  // Cut from the reduced picture, so it already has the final colours and palette.
  const QImage top = out.picture.copy(0, 0, kPictureWidth, kEnlargedHeight);
  // The width doubles from 368 to 736 and the height stays, so fast scaling repeats columns and
  // mixes no new colours.
  out.enlarged =
      top.scaled(kEnlargedWidth, kEnlargedHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // Reusing the colour table keeps both pictures on the same palette whatever format the scaling
  // returned.
  if (top.format() == QImage::Format_Indexed8)
    out.enlarged = out.enlarged.convertToFormat(QImage::Format_Indexed8, top.colorTable());
  return out;
}

void BlitFromStrip(QPainter& painter, const QRect& dest, const QPoint& source,
                   const QImage& picture) {
  if (picture.isNull()) return;
  // The source rectangle takes the size of dest, so pixels are copied without stretching.
  painter.drawImage(dest, picture, QRect(source, dest.size()));
}

const QImage* PanelPicture(const LitePictures* pictures, const QWidget* panel) {
  if (!pictures) return nullptr;
  // A panel 368 wide still gets the small picture, one of 369 the enlarged; a null panel gets the
  // small one. The result points into *pictures and is valid only as long as that is.
  const QImage& picture =
      panel && panel->width() > kPictureWidth ? pictures->enlarged : pictures->picture;
  return picture.isNull() ? nullptr : &picture;
}

void DrawPushFrame(QPainter& painter, const QWidget& widget, const QRect& rect, bool sunken,
                   bool enabled) {
  QStyleOptionButton option;
  // This fills the option from the widget's own state, so it must come before the rectangle and
  // flags that override it.
  option.initFrom(&widget);
  option.rect = rect;
  option.state.setFlag(QStyle::State_Sunken, sunken);
  option.state.setFlag(QStyle::State_Raised, !sunken);
  option.state.setFlag(QStyle::State_Enabled, enabled);
  // Cleared so that the frame looks the same when the widget has the keyboard focus.
  option.state.setFlag(QStyle::State_HasFocus, false);
  widget.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &widget);
}
