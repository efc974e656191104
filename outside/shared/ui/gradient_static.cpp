/*
 * Paints a dialog's label as a caption bar by filtering the label's events, so the label needs no
 * subclass of its own. SubclassDlgItem attaches the filter once, the colour setters choose what
 * the next paint uses, and eventFilter draws it. The setters do not repaint by themselves; call
 * Invalidate after them.
 */
#include "outside/shared/ui/gradient_static.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

bool CGradientStatic::SubclassDlgItem(u32 id, plat::ui::TemplateDialog* dialog) {
  if (label_ != nullptr || dialog == nullptr) return false;
  auto* label = dialog->control<QLabel>(id);
  if (label == nullptr) return false;
  label_ = label;
  label_->installEventFilter(this);
  setParent(label_);  // goes with the control
  // Needs label_ set, as it reads the label's palette. Colours set before attaching are replaced
  // here.
  SetNormal();
  return true;
}

void CGradientStatic::SetColors(QColor from, QColor to, QColor text) {
  from_ = from;
  to_ = to;
  text_ = text;
  custom_ = true;
  red_ = false;
}

void CGradientStatic::SetRed() {
  from_ = QColor(128, 0, 0);
  to_ = QColor(255, 96, 96);
  text_ = Qt::white;
  custom_ = true;
  red_ = true;
}

void CGradientStatic::SetNormal() {
  custom_ = false;
  red_ = false;
  if (label_ == nullptr) return;
  const QPalette& p = label_->palette();
  from_ = p.color(QPalette::Active, QPalette::Highlight);
  to_ = p.color(QPalette::Active, QPalette::Window);
  text_ = p.color(QPalette::Active, QPalette::HighlightedText);
}

void CGradientStatic::Invalidate() {
  if (label_) label_->update();
}

bool CGradientStatic::eventFilter(QObject* watched, QEvent* event) {
  if (watched != label_) return false;
  // Caller-set colours, red included, survive a palette change.
  if (event->type() == QEvent::PaletteChange && !custom_) SetNormal();
  if (event->type() != QEvent::Paint) return false;
  QPainter painter(label_);
  const QRect r = label_->rect();
  QLinearGradient gradient(r.topLeft(), vertical_ ? r.bottomLeft() : r.topRight());
  gradient.setColorAt(0, from_);
  gradient.setColorAt(1, to_);
  painter.fillRect(r, gradient);
  painter.setPen(text_);
  QFont font = label_->font();
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   label_->text());
  // True stops the label from painting its own text over the bar.
  return true;
}
