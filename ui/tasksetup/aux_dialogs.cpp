/*
 * Runs small modal dialogs that edit a few values each. A dialog works on copies, and the caller's
 * variables are written after DoModal returns 1, so cancelling changes nothing. The check box
 * dialogs share ChecksDialog, which maps control ids to bits and reads the boxes once the dialog
 * has closed. ExchangeArea and IconChoice instead read their controls in onCommand when OK (id 1)
 * arrives, then return false so that the dialog goes on to close.
 */
#include "ui/tasksetup/aux_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QStyledItemDelegate>

#include "core/system_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "protocol/result_codes.h"

namespace tasksetup {

namespace {

// A table of check boxes over bits.
struct BitCheck {
  u32 id;
  // Points at a local of the function that runs the dialog, so that variable has to outlive it.
  u32* word;
  u32 bit;
};

class ChecksDialog : public AuxDialog {
 public:
  ChecksDialog(u32 templateId, QWidget* owner, std::vector<BitCheck> checks)
      : AuxDialog(templateId, kEngineHelpId, owner), checks_(std::move(checks)) {}
  void store() {
    // Changes one bit at a time, so rows can share a word: with both engines on (0x3), clearing
    // 1140 leaves 0x1.
    for (const BitCheck& c : checks_) *c.word = checked(c.id) ? (*c.word | c.bit) : (*c.word & ~c.bit);
  }

 protected:
  void fill() override {
    for (const BitCheck& c : checks_) setChecked(c.id, (*c.word & c.bit) != 0);
  }
  std::vector<BitCheck> checks_;
};

// 10029: one of the two engines always stays.
class StandardEngines : public ChecksDialog {
 public:
  using ChecksDialog::ChecksDialog;

 protected:
  // Unticking the last engine ticks the same box again: with 1139 already off, a click that clears
  // 1140 turns 1140 back on.
  bool onNotify(u32 id, int code) override {
    if (code == plat::ui::kClicked && (id == 1139 || id == 1140) && !checked(1139) &&
        !checked(1140))
      setChecked(id, true);
    return false;
  }
  // Needed besides onNotify because both boxes can be clear from the start, when the engine bits
  // come in as 0 and nothing was clicked. Returning true keeps the dialog open.
  bool onCommand(u32 id) override {
    if (id == 1 && !checked(1139) && !checked(1140)) {
      auxBeep();
      return true;
    }
    return false;
  }
};

bool runChecks(ChecksDialog& dialog) {
  if (dialog.DoModal() != 1) return false;
  dialog.store();
  return true;
}

}  // namespace

bool StandardEnginesDialog(QWidget* owner, u32* engines, u32* options) {
  // Bits outside the masks are dropped and do not come back: engines 0x13 goes in as 0x3. A caller
  // with other bits in the same word has to merge the result itself.
  u32 e = *engines & 0x3, o = *options & 0x50000;
  StandardEngines d(10029, owner,
                    {{1139, &e, 0x1}, {1140, &e, 0x2}, {1148, &o, 0x10000}, {1010, &o, 0x40000}});
  if (!runChecks(d)) return false;
  *engines = e;
  *options = o;
  return true;
}

bool MacroEngineDialog(QWidget* owner, u32* bit) {
  u32 b = *bit & 0x20000000;
  ChecksDialog d(10030, owner, {{1147, &b, 0x20000000}});
  if (!runChecks(d)) return false;
  *bit = b;
  return true;
}

bool IntegrityDialog(QWidget* owner, u32* engineBits, u32* guiBit) {
  // The mask is the sum of the three engine bits in the table below; guiBit has a word of its own.
  u32 e = *engineBits & 0x7000000, g = *guiBit & 0x80;
  ChecksDialog d(10031, owner,
                 {{1139, &e, 0x1000000}, {1140, &e, 0x2000000}, {1141, &e, 0x4000000},
                  {1142, &g, 0x80}});
  if (!runChecks(d)) return false;
  *engineBits = e;
  *guiBit = g;
  return true;
}

namespace {

class ExchangeArea : public AuxDialog {
 public:
  ExchangeArea(QWidget* owner, u32 flags, std::string name)
      : AuxDialog(10059, 0, owner), flags_(flags), name_(std::move(name)) {}
  u32 flags_;
  std::string name_;

 protected:
  void fill() override {
    // Any value other than 1 or 2, 0 included, selects 1015, so one choice is set from the start.
    setChecked(flags_ == 1 ? 1017 : flags_ == 2 ? 1018 : 1015, true);
    setText(1084, name_);
    enable(1084, checked(1015));
  }
  bool onNotify(u32, int code) override {
    // Runs after any click, so the name field follows 1015 whichever button was pressed.
    if (code == plat::ui::kClicked) enable(1084, checked(1015));
    return false;
  }
  bool onCommand(u32 id) override {
    if (id == 1) {
      flags_ = checked(1017) ? 1 : checked(1018) ? 2 : 4;
      // The name belongs to choice 4 alone; the other two give back an empty one, even if text is
      // still in the disabled field.
      name_ = flags_ == 4 ? text(1084) : std::string();
    }
    return false;
  }
};

}  // namespace

u32 ExchangeAreaDialog(QWidget* owner, u32* flags, std::string* name) {
  ExchangeArea d(owner, *flags, *name);
  if (d.DoModal() != 1) return ERROR_QN_CANCELLED;
  *flags = d.flags_;
  *name = d.name_;
  return 0;
}

namespace {

// Items 20 by 20 pixels: the task icon 2 pixels in, on the highlight colour when focused.
class IconDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool focus = option.state & (QStyle::State_HasFocus | QStyle::State_Selected);
    p->fillRect(option.rect, option.palette.brush(focus ? QPalette::Highlight : QPalette::Base));
    const int number = index.data().toInt();
    const CImageList* images = GetCommonImageList();
    // A number outside the table, or an entry of 0xFFFFFFFF, leaves just the background painted.
    if (images && number >= 0 && number < kTaskIconCount && g_pTaskIconTable[number] != 0xFFFFFFFFu) {
      const QIcon icon = images->icon(static_cast<int>(g_pTaskIconTable[number]));
      icon.paint(p, QRect(option.rect.topLeft() + QPoint(2, 2), QSize(16, 16)));
    }
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(20, 20);
  }
};

class IconChoice : public AuxDialog {
 public:
  IconChoice(QWidget* owner, u32 icon) : AuxDialog(10054, 0, owner), icon_(icon) {}
  u32 icon_;

 protected:
  void fill() override {
    auto* list = control<QListWidget>(1140);
    if (!list) return;
    // The list is the delegate's parent and deletes it.
    list->setItemDelegate(new IconDelegate(list));
    // Row 0 holds icon 1, so the number is the row plus one and icon 33 sits in row 32.
    for (u32 i = 1; i <= kTaskIconChoices; ++i) list->addItem(QString::number(i));
    if (icon_ >= 1 && icon_ <= kTaskIconChoices) list->setCurrentRow(static_cast<int>(icon_) - 1);
  }
  bool onNotify(u32 id, int code) override {
    if (id == 1140 && code == plat::ui::kActivated) {
      // Goes through the OK command, so onCommand stores the row before the dialog closes.
      dispatchCommand(1);
      return true;
    }
    return false;
  }
  bool onCommand(u32 id) override {
    if (id == 1) {
      auto* list = control<QListWidget>(1140);
      // Without a current row, icon_ keeps the number it came in with.
      if (list && list->currentRow() >= 0) icon_ = static_cast<u32>(list->currentRow()) + 1;
    }
    return false;
  }
};

}  // namespace

u32 IconDialog(QWidget* owner, u32* icon) {
  IconChoice d(owner, *icon);
  if (d.DoModal() != 1) return ERROR_QN_CANCELLED;
  *icon = d.icon_;
  return 0;
}

}  // namespace tasksetup
