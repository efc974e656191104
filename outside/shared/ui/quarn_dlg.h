// CQuarnDlg: the suite's dialog base over a template of the current resource chain. It adds a
// picture area at the left edge, removing controls with the ones below moving up, fitting the
// height, the help id that F1 asks the program's help for, and (by flag) the first size as the
// smallest. Subclasses call its handlers first (OnInitDialog before their own work).
#pragma once
#include <QLabel>
#include <QPoint>
#include <QPointer>

#include "platform/ui/template_dialog.h"

// Flags of CQuarnDlg; other bits are kept for the caller (flags()).
inline constexpr u32 QDLG_PICTURE = 0x0800;   // a picture area at the left edge
inline constexpr u32 QDLG_MIN_SIZE = 0x4000;  // the size after OnInitDialog is the smallest

class CQuarnDlg : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  CQuarnDlg(u32 flags, u32 templateId, QWidget* parent);
  ~CQuarnDlg() override;

  u32 flags() const { return flags_; }
  u32 templateId() const { return templateId_; }
  // Before OnInitDialog: the top-left corner of the controls' area (client coordinates; the
  // picture starts at its top) and the help id F1 asks for.
  void SetOrigin(QPoint corner, u32 helpId);
  void SetHelpId(u32 helpId) { helpId_ = helpId; }
  u32 helpId() const { return helpId_; }
  QPoint origin() const { return origin_; }

  // Builds the template (when not yet built) and the picture area. False when the template is
  // missing or damaged (the dialog is then not usable).
  virtual bool OnInitDialog();
  // OnInitDialog, then runs modally: 1 (OK), 2 (cancel), or -1 when the dialog cannot be made.
  int DoModal();
  // OnInitDialog, then shows the dialog without waiting. False as OnInitDialog.
  bool CreateModeless();

  // The picture area's bitmap (an id of the resource chain); 0 leaves the area empty.
  void SetBitmap(u32 bitmapId);
  u32 bitmap() const { return bitmap_; }
  // View type 0 shows the picture area, any other hides it; answers by how much the area's width
  // changed (the caller moves its own controls).
  int SetViewType(int type);
  // Grows (or shrinks) a control by dx, dy pixels; id 0 is the picture area.
  void SizeDlgItem(u32 id, int dx, int dy);
  // Where the client area right of the picture begins (0 without a shown picture).
  int GetClientX() const;
  QLabel* picture() const { return picture_; }

  // Removes the controls of `removed` and moves the ones of `moved` up by the removed band: the
  // first moved control takes the top of the first removed one. Both lists end with 0.
  void MoveDestroyItems(const u32* removed, const u32* moved);
  // Fits the dialog's height to its lowest control.
  void CheckHeight();

  // Centres the dialog over its parent (or the screen without one).
  void CenterWindow();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int pictureWidth() const;

  u32 flags_;
  u32 templateId_;
  u32 helpId_ = 0;
  u32 bitmap_ = 0;
  QPoint origin_;
  bool initialised_ = false;
  bool pictureShown_ = true;
  QPointer<QLabel> picture_;
};
