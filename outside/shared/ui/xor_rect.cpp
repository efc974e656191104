// The drag frame: a rubber band over the window stands in for the frame drawn in XOR.
#include <QRubberBand>

#include "outside/shared/ui/qnshared_ui.h"

QN_API void comDrawXorRect(QWidget* parent, const QRect& rect, QRubberBand** band) {
  if (band == nullptr) return;
  if (rect.isEmpty()) {
    if (*band) (*band)->hide();
    return;
  }
  if (*band == nullptr) *band = new QRubberBand(QRubberBand::Rectangle, parent);
  (*band)->setGeometry(rect);
  (*band)->show();
}
