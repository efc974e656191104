// CGradientStatic: a static control of a template dialog painted as a caption bar, its text on a
// colour gradient (left to right, or top to bottom when vertical). The control keeps its id and
// text; only its painting changes. Normal colours follow the palette's highlight; SetRed paints a
// warning.
#pragma once
#include <QColor>
#include <QObject>

#include "platform/ui/template_dialog.h"

class QLabel;

class CGradientStatic : public QObject {
 public:
  CGradientStatic() = default;
  // Takes over the painting of static control `id` of `dialog` (once). False when there is no
  // such static text control.
  bool SubclassDlgItem(u32 id, plat::ui::TemplateDialog* dialog);
  void SetVertical(bool vertical) { vertical_ = vertical; }
  void SetColors(QColor from, QColor to, QColor text);
  void SetRed();
  void SetNormal();
  // Repaints the control.
  void Invalidate();

  QColor from() const { return from_; }
  QColor to() const { return to_; }
  QColor textColor() const { return text_; }
  QLabel* label() const { return label_; }
  bool IsRed() const { return red_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* label_ = nullptr;
  bool vertical_ = false;
  bool custom_ = false;  // colours set by the caller (else the palette's, read when painting)
  bool red_ = false;
  QColor from_, to_, text_;
};
