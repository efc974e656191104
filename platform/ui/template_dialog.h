// A dialog built from a dialog template: one Qt widget per control, placed in dialog units of the
// template's font, reached by control id. The same class serves every template kind: a pop-up is
// a modal-capable QDialog, a child is a plain widget inside its parent (a page or panel; Enter
// and Escape go on to the window around it), an overlapped or application window is a top-level
// window. Construct, then create() from a template or an id, then show() or exec().
//
// Commands and notifications (UI thread only):
// - command(id): a push or owner-drawn button was clicked, a menu item or accelerator fired.
//   Escape and the window's close button give command 2; Enter clicks the focused push button,
//   else the default one, else gives command 1. Unless setCloseOnStandardButtons(false), command
//   1 then accepts and command 2 rejects a pop-up. Only push buttons carry commands: a radio or
//   check box whose id is 1, 2 or 3 reports notify(id, kClicked) and closes nothing.
// - notify(id, code): the other controls (Notify codes below).
// Subclasses may instead override onCommand / onNotify (return true to take the event; the
// default closing is then skipped).
#pragma once
#include <QDialog>
#include <QImage>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/res/ui_resource.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resource_chain.h"

class QAbstractButton;
class QButtonGroup;
class QMenuBar;
class QPainter;

namespace plat::ui {

enum Notify : int {
  kClicked = 0,           // check box or radio button clicked
  kChanged = 1,           // text of an edit, combo edit or spin box changed
  kSelectionChanged = 2,  // current item of a list, combo, tree, list view or tab control
  kActivated = 3,         // item double-clicked or Enter on it
};

// Edges a control keeps its distance to when the dialog is resized.
enum Anchor : unsigned {
  kAnchorLeft = 1,
  kAnchorTop = 2,
  kAnchorRight = 4,
  kAnchorBottom = 8,
};

// Paints an owner-drawn button: the painter is on the button, the rect its whole area.
using PaintHook = std::function<void(QPainter&, QAbstractButton&, const QRect&)>;

class TemplateDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TemplateDialog(QWidget* parent = nullptr);
  ~TemplateDialog() override;

  // Builds the template's controls into this dialog (once). The menu, pictures and dialog init
  // data of the template come from `chain`. 0, or kErrResDamaged when the template cannot be
  // built (unknown kind, negative or absurd sizes), or the menu's lookup error.
  u32 create(const DialogTemplate& tmpl, const ResourceChain& chain = currentChain());
  // Finds template `id` in the chain and builds it: 0, kErrResNotFound, kErrResDamaged.
  u32 create(u32 id, const ResourceChain& chain = currentChain());

  const DialogTemplate& source() const { return tmpl_; }
  const DialogUnits& units() const { return units_; }
  // The area of a template rectangle in pixels of this dialog (below its menu bar).
  QRect mapDialogRect(int x, int y, int cx, int cy) const;
  // Size of the area below the menu bar that the template's size gives.
  QSize templateSize() const;

  // The first control with this id (an up-down and its edit share one spin box); null when
  // there is none or it was removed.
  QWidget* control(u32 id) const;
  template <class W>
  W* control(u32 id) const {
    return qobject_cast<W*>(control(id));
  }
  // kControlNoId for widgets that are no control of this dialog.
  u32 controlId(const QWidget* widget) const;
  // Every control left, in template order (an up-down and its edit both name their spin box).
  struct Control {
    u32 id;
    ControlKind kind;
    QWidget* widget;
  };
  const std::vector<Control>& controls() const { return controls_; }
  // The exclusive group of a radio button (made from the template's group starts).
  QButtonGroup* radioGroup(u32 id) const;
  QMenuBar* menuBar() const { return menuBar_; }

  // Text of any control (edit, static, button, combo's edit, group box title); UTF-8.
  std::string text(u32 id) const;
  void setText(u32 id, const std::string& text);
  void enable(u32 id, bool on);
  void setPaintHook(u32 id, PaintHook hook);
  // Plays a GIF in an animation control; false when the control or the data is not usable.
  bool playAnimation(u32 id, const QByteArray& gif);

  // The exchange table: pairs of a control and a variable, copied by updateData.
  void exchangeText(u32 id, std::string* value);
  void exchangeCheck(u32 id, int* state);  // 0 unchecked, 1 checked, 2 indeterminate
  // The index of the checked radio button in the group of `firstId` (template order), -1: none.
  void exchangeRadio(u32 firstId, int* index);
  void exchangeCombo(u32 id, int* index);  // current item, -1: none
  void exchangeComboText(u32 id, std::string* value);
  void exchangeList(u32 id, int* index);  // current row of a list box, -1: none
  void clearExchange() { exchange_.clear(); }
  // save: controls → variables; else variables → controls. False when an entry's control is
  // missing or of another kind (the other entries are still copied).
  bool updateData(bool save);

  // Removes the controls and closes the band they occupied: every control below moves up by the
  // band's height and the gap above it (from the lowest control that ends above the band); a
  // control that spans the band (a group box around them) shrinks by as much.
  void removeControls(std::span<const u32> ids);
  void removeControls(std::initializer_list<u32> ids) {
    removeControls(std::span<const u32>(ids.begin(), ids.size()));
  }
  // Hides the controls, which keep their values, and closes their band as removeControls does.
  void hideClosingBand(std::span<const u32> ids);
  // Makes the dialog as high as its lowest visible control plus the template's bottom margin.
  void fitHeight();
  // The control keeps its distance to these edges on resize (left | top is the default).
  void setAnchor(u32 id, unsigned anchors);

  // Whether commands 1 and 2 close a pop-up (default true).
  void setCloseOnStandardButtons(bool on) { closeOnStandard_ = on; }
  // Runs a command as a click, menu item or accelerator would.
  void dispatchCommand(u32 id);

 signals:
  void command(unsigned id);
  void notify(unsigned id, int code);

 protected:
  virtual bool onCommand(u32 id);
  virtual bool onNotify(u32 id, int code);
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Anchored {
    QWidget* widget;
    unsigned anchors;
    QRect base;
  };
  using Variable = std::variant<std::string*, int*>;
  enum class Exchange { kText, kCheck, kRadio, kCombo, kComboText, kList };
  struct ExchangeEntry {
    Exchange what;
    u32 id;
    Variable var;
  };

  u32 build(const DialogTemplate& tmpl, const ResourceChain& chain);
  QWidget* makeControl(const ControlTemplate& c, const ResourceChain& chain, int group);
  void wire(const Control& c);
  void applyInit(const DialogInit& init);
  bool exchangeOne(const ExchangeEntry& e, bool save);
  void rebaseAnchors();
  // Moves the controls below the band up by its height and the gap above it; one spanning it
  // shrinks by as much.
  void closeBand(const QRect& band);
  const Control* find(u32 id) const;
  void fireNotify(u32 id, int code);

  DialogTemplate tmpl_;
  DialogUnits units_;
  bool created_ = false;
  bool closeOnStandard_ = true;
  int top_ = 0;           // menu bar height
  int bottomMargin_ = 0;  // template height below the lowest control
  QMenuBar* menuBar_ = nullptr;
  std::vector<Control> controls_;  // template order; removed ones dropped
  std::map<int, QButtonGroup*> groups_;
  std::vector<ExchangeEntry> exchange_;
  std::vector<Anchored> anchored_;
  QSize anchorBase_;
};

}  // namespace plat::ui
