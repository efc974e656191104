// CSkinButton: the face of one owner-drawn button of QnLite's windows. With the background
// picture the face is copied from a row of the picture strip (x = 0 normal, one width further
// when on or pushed, two widths further when disabled); without it a push-button frame carries a
// bitmap of the language module whose magenta pixels are transparent. The button itself is the
// template's owner-drawn control; this object paints it and keeps its "on" flag.
#pragma once
#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <string>

#include "platform/win/types.h"

class QPainter;
class QRect;
namespace plat::ui {
class TemplateDialog;
}

inline constexpr u32 kSkinFocusColour = 0xB4B4B4;

class CSkinButton {
 public:
  // Paints control id of dialog from now on; false when the dialog has no owner-drawn control
  // of that id.
  bool Attach(plat::ui::TemplateDialog& dialog, u32 id);
  QAbstractButton* Button() const { return button_; }

  // The face: picture (may be null or empty) with the face's row, width and height; bitmapId the
  // language module's bitmap used when there is no picture.
  void SetFace(const QImage* picture, int row, int width, int height, u32 bitmapId);
  // Only for tests and buttons whose bitmap is made elsewhere: the bitmap used without picture.
  void SetBitmap(const QImage& bitmap);

  bool On() const { return on_; }
  // Switches the flag and repaints at once.
  void SetOn(bool on);

  void SetTooltip(const std::string& text);
  void SetTooltip(u32 stringId);

  // Paints the face of `button` into rect (its whole area).
  void Draw(QPainter& painter, const QAbstractButton& button, const QRect& rect) const;
  // Where the face comes from in the picture for this state (x, row).
  int FaceX(bool enabled, bool pushed) const;

 private:
  QPointer<QAbstractButton> button_;
  bool on_ = false;
  const QImage* picture_ = nullptr;
  int row_ = 0, width_ = 0, height_ = 0;
  QImage bitmap_;  // magenta made transparent
};
