/*
 * Asks the user how to treat a found file, or which options an action has in configuration mode,
 * and packs the answer into an action word. dlgSetFileAction settles the cases that need no
 * dialog, lets make pick the subclass for the kind, and runs setUp before exec. Each build starts
 * with the base build, then presets controls, removes those that do not apply and fits the height
 * last. OK goes through finishOk to takeAnswer, which either updates action_ and text_ or refuses
 * and leaves the dialog open. The caller's word and buffer are written only after acceptance.
 */
#include "ui/forms/file_action.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <cstring>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "ui/forms/common_dialogs.h"
#include "ui/forms/found_names.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kFileActionOk = 1, kBrowse = 3, kTypes = 1215, kName = 1089, kNameGroup = 1090,
              kAll = 1079;
constexpr u32 kAtLeastOneBox = 22045, kNoFolder = 22282, kOkCaption = 26, kDefaultMessage = 24;
// A Win32 error code, not a string id like the constants above: its text comes from
// GetWin32ErrorString, not from actionStr.
constexpr u32 kNameTooLong = 206;

std::string actionStr(u32 id) { return plat::ui::currentChain().string(id); }

// What F1 asks the program's help for, by template.
u32 helpIdOf(u32 templateId) {
  switch (templateId) {
    case 157:
      return 20482;  // delete
    case 158:
      return 20481;  // rename or move
    case 159:
      return 20483;  // repair
    default:
      return 20480;  // the interactive query and the message
  }
}

// The display form of the item's object name, with its server's computer name for a far one.
std::string displayName(const FoundItem* item) {
  return item ? friendlyName(*item, serverComputer(item->session)) : std::string();
}

}  // namespace

// No item counts as plain, so nothing is ruled out for it. Otherwise, in the low byte of the
// flags, bit 3 must be set and bits 0 and 1 must not both be set: 0x08 and 0x09 pass, 0x0B and
// 0x01 fail.
bool plainLocalFile(const FoundItem* item) {
  if (!item) return true;
  const u32 f = item->flags & 0xFF;
  return !(((f & 0x03) == 0x03) || !(f & 0x08));
}

// Without an item, or without FOUND_VIRUS on it, the action comes back as passed in, so the groups
// it already names stay. Both outputs are optional and are reset first, so they hold a valid value
// on every return path.
u32 repairGroups(u32 action, const FoundItem* item, u32* messageId, bool* allMacrosForced) {
  if (messageId) *messageId = 0;
  if (allMacrosForced) *allMacrosForced = false;
  if (!item || !(item->flags & FOUND_VIRUS)) return action;
  action &= ~(FA_REPAIR_WORD6 | FA_REPAIR_WORD97 | FA_REPAIR_EXE);
  // The data field may be filled to its last byte. The extra zeroed byte guarantees a terminator,
  // so the string_view built from the array finds its end inside it.
  char virus[sizeof item->data + 1] = {};
  std::memcpy(virus, item->data, sizeof item->data);
  const std::string_view v(virus);
  if (item->value316 & 0x800) {
    // rfind with position 0 is a prefix test: a name starting with MW97, MX97 or MX: gets the Word
    // 97 group, and any other macro virus falls to the Word 6 group.
    if (v.rfind("MW97", 0) == 0 || v.rfind("MX97", 0) == 0 || v.rfind("MX:", 0) == 0) {
      action |= FA_REPAIR_WORD97;
    } else {
      action |= FA_REPAIR_WORD6;
      // With 0x1000 set the user keeps the choice of macros and sees message 22402; without it the
      // message is 22403 and removal of all macros is forced.
      const bool exact = item->value316 & 0x1000;
      if (messageId) *messageId = exact ? 22402 : 22403;
      if (allMacrosForced) *allMacrosForced = !exact;
    }
  } else if (item->name[0] == '*') {
    // A name that begins with '*' gets the boot group; every other non-macro item gets the
    // executable group.
    action |= FA_REPAIR_BOOT;
  } else {
    action |= FA_REPAIR_EXE;
  }
  return action;
}

FileActionDlg::FileActionDlg(u32 templateId, u32 action, std::string text, u32 textSize,
                             const FoundItem* item, QWidget* owner)
    : CQuarnDlg(0xC305, templateId, owner),
      action_(action),
      text_(std::move(text)),
      textSize_(textSize),
      item_(item) {}

// Separate from the constructor because build is virtual: called during base construction, it
// would not reach the subclass. Centering comes last, when the size is settled.
u32 FileActionDlg::setUp() {
  if (u32 e = build(); e != 0) return e;
  OnInitDialog();  // built by now: the smallest size is the one the kind fitted
  CenterWindow();
  return 0;
}

u32 FileActionDlg::build() {
  if (u32 e = create(templateId()); e != 0) return e;
  SetHelpId(helpIdOf(templateId()));
  if (auto* label = control<QLabel>(kName)) {
    const QString name = QString::fromStdString(displayName(item_));
    // Elided in the middle so the start and the end of a long path both stay readable; the tip
    // holds the whole name.
    label->setText(QFontMetrics(label->font()).elidedText(name, Qt::ElideMiddle, label->width()));
    label->setToolTip(name);
  }
  // Configuration concerns no single file, so the name goes. FA_NO_ALL_BUTTON has to be set here,
  // before the subclass code after this call tests it to remove kAll.
  if (config()) {
    setText(kFileActionOk, actionStr(kOkCaption));
    action_ |= FA_NO_ALL_BUTTON;
    removeControls({kNameGroup, kName});
  }
  return 0;
}

// A control that is not there reads as unchecked. Where that differs from a cleared box, callers
// must test control(id) as well.
bool FileActionDlg::checked(u32 id) const {
  auto* b = control<QAbstractButton>(id);
  return b && b->isChecked();
}

void FileActionDlg::check(u32 id, bool on) {
  if (auto* b = control<QAbstractButton>(id)) b->setChecked(on);
}

void FileActionDlg::notice(u32 id) {
  notice_ = id;
  noticeText(actionStr(id));
}

void FileActionDlg::noticeText(const std::string& text) { InfoWindow(0, this, text.c_str()); }

void FileActionDlg::finishOk() {
  if (takeAnswer()) accept();
}

void FileActionDlg::applyToAll() {
  action_ |= FA_ALL;
  finishOk();
}

// applyToAll is virtual, so the "all" button runs the kind's own version. False means the command
// was not handled; overrides pass the ids they do not know down to here.
bool FileActionDlg::onCommand(u32 id) {
  if (id == kFileActionOk) {
    finishOk();
    return true;
  }
  if (id == kAll) {
    applyToAll();
    return true;
  }
  return false;
}

namespace {

// An "all" button that asks for the options of every file first.
bool askForAll(QWidget* owner, u32 kind, u32 word, u32& out) {
  // The nested dialog works on a copy, so cancelling leaves out untouched. The word passed in must
  // not contain FA_ALL, or dlgSetFileAction would return at once without asking anything.
  u32 w = word;
  if (!dlgSetFileAction(kind, &w, nullptr, 0, owner, nullptr)) return false;
  out = w | FA_ALL;
  return true;
}

// Delete options: 1140 recycle bin, 1145 permanent, 1146 at start. They are independent boxes, but
// at least one must be checked for OK to close the dialog.
class DeleteDlg : public FileActionDlg {
 public:
  using FileActionDlg::FileActionDlg;
  u32 build() override {
    if (u32 e = FileActionDlg::build(); e != 0) return e;
    check(1140, action_ & FA_DELETE_RECYCLE);
    check(1145, action_ & FA_DELETE_PERMANENT);
    check(1146, action_ & FA_DELETE_AT_START);
    check(1139, action_ & FA_CONFIRM_DELETE);
    // The boxes are cleared as well as disabled because takeAnswer reads only the checked state: a
    // disabled box left checked would still put its bit in the answer.
    if (item_ && !plainLocalFile(item_)) {
      for (u32 id : {1140u, 1146u}) {
        check(id, false);
        enable(id, false);
      }
    }
    if (!config()) removeControls({1139});
    if (action_ & FA_NO_ALL_BUTTON) removeControls({kAll});
    fitHeight();
    return 0;
  }

 protected:
  bool takeAnswer() override {
    if (!checked(1140) && !checked(1145) && !checked(1146)) {
      notice(kAtLeastOneBox);
      return false;
    }
    action_ &= ~(FA_DELETE_RECYCLE | FA_DELETE_PERMANENT | FA_DELETE_AT_START);
    if (checked(1140)) action_ |= FA_DELETE_RECYCLE;
    if (checked(1145)) action_ |= FA_DELETE_PERMANENT;
    if (checked(1146)) action_ |= FA_DELETE_AT_START;
    // Outside configuration mode box 1139 was removed. Without this test it would read as
    // unchecked and wipe the FA_CONFIRM_DELETE setting the caller passed in.
    if (control(1139)) {
      action_ = checked(1139) ? (action_ | FA_CONFIRM_DELETE) : (action_ & ~FA_CONFIRM_DELETE);
    }
    return true;
  }
  void applyToAll() override {
    u32 w = 0;
    if (!askForAll(this, FA_KIND_DELETE, 0x60000006, w)) return;
    action_ = w;
    finishOk();
  }
};

// Rename (1145) and move (1146) can be combined. The folder edit 1008 and box 1144 belong to move,
// the types button to rename.
class MoveDlg : public FileActionDlg {
 public:
  using FileActionDlg::FileActionDlg;
  u32 build() override {
    if (u32 e = FileActionDlg::build(); e != 0) return e;
    check(1145, action_ & FA_RENAME);
    check(1146, action_ & FA_MOVE);
    check(1144, action_ & FA_MOVE_AT_START);
    setText(1008, text_);
    if (config()) removeControls({1080, 1008, kBrowse});
    if (action_ & FA_NO_ALL_BUTTON) removeControls({kAll});
    // Run once by hand: the boxes were set before the connections below exist, so no toggled
    // signal has reached follow yet.
    follow();
    if (auto* b = control<QAbstractButton>(1146)) {
      connect(b, &QAbstractButton::toggled, this, [this] { follow(); });
    }
    if (auto* b = control<QAbstractButton>(1145)) {
      connect(b, &QAbstractButton::toggled, this, [this] { follow(); });
    }
    fitHeight();
    return 0;
  }
  // The destination folder has the keyboard whenever the dialog gets it.
  void showEvent(QShowEvent* event) override {
    FileActionDlg::showEvent(event);
    focusFolder();
  }
  void focusInEvent(QFocusEvent* event) override {
    FileActionDlg::focusInEvent(event);
    focusFolder();
  }
  void focusFolder() {
    if (QWidget* edit = control(1008); edit && edit->isEnabled()) edit->setFocus();
  }

 protected:
  void follow() {
    const bool move = checked(1146);
    enable(1144, move);
    enable(1008, move);
    enable(1215, checked(1145));
  }
  bool onCommand(u32 id) override {
    // strnlen keeps the read inside the name field should it hold no terminating zero. Without an
    // item or an extension, dlgTypesReplace gets null.
    if (id == kTypes) {
      // The extension of the file's own name: a dot in a folder name above it does not count.
      const std::string ext =
          item_
              ? typesExtension(std::string(item_->name, ::strnlen(item_->name, sizeof item_->name)))
              : std::string();
      dlgTypesReplace(ext.empty() ? nullptr : ext.c_str(), 0, this);
      return true;
    }
    if (id == kBrowse) {
      const QString folder =
          QFileDialog::getExistingDirectory(this, QString(), QString::fromStdString(text(1008)));
      // An empty result means the folder choice was cancelled; the folder typed so far then stays.
      if (!folder.isEmpty()) setText(1008, folder.toStdString());
      return true;
    }
    return FileActionDlg::onCommand(id);
  }
  bool takeAnswer() override {
    // Collected in a local copy, so a refusal further down leaves action_ and text_ as they were.
    u32 a = action_ & ~(FA_RENAME | FA_MOVE | FA_MOVE_AT_START);
    if (checked(1145)) {
      a |= FA_RENAME | (checked(1146) ? FA_MOVE : 0);
    } else if (checked(1146)) {
      a |= FA_MOVE;
    } else {
      notice(kAtLeastOneBox);
      return false;
    }
    if (checked(1144)) a |= FA_MOVE_AT_START;
    std::string folder = text_;
    // In configuration mode the edit was removed, and the text passed in is kept as the answer.
    if (control(1008)) {
      folder = text(1008);
      // Only a move needs a folder; a rename alone passes with the edit empty.
      if ((a & FA_MOVE) && folder.empty()) {
        notice(kNoFolder);
        control(1008)->setFocus();
        return false;
      }
      // The caller's buffer holds the folder and its terminating zero.
      if (folder.size() >= textSize_) {
        // The limit counts bytes: with textSize_ 260, a folder of 259 bytes passes and one of 260
        // is refused. notice_ is set by hand because notice() would look the number up as a string
        // resource.
        notice_ = kNameTooLong;
        std::string why;
        GetWin32ErrorString(kNameTooLong, &why);
        noticeText(why);
        control(1008)->setFocus();
        return false;
      }
    }
    action_ = a;
    text_ = folder;
    return true;
  }
};

class RepairDlg : public FileActionDlg {
 public:
  using FileActionDlg::FileActionDlg;
  u32 build() override {
    if (u32 e = FileActionDlg::build(); e != 0) return e;
    u32 message = 0;
    bool forced = false;
    // Must run before the loop below, which keeps or removes each group by the bits chosen here.
    action_ = repairGroups(action_, item_, &message, &forced);
    if (message) setText(1348, actionStr(message));
    // Checked and locked: the user cannot clear the box, so takeAnswer does not set
    // FA_VIRUS_MACRO_ONLY.
    if (forced) {
      check(1349, true);
      enable(1349, false);
    }
    const struct {
      u32 bit;
      std::initializer_list<u32> ids;
    } groups[] = {{FA_REPAIR_WORD6, {1347, 1348, 1349}},
                  {FA_REPAIR_WORD97, {1350, 1351}},
                  {FA_REPAIR_EXE, {1353, 1354}},
                  {FA_REPAIR_BOOT, {1355, 1356}}};
    for (const auto& g : groups) {
      if (!(action_ & g.bit)) removeControls(g.ids);
    }
    if (action_ & FA_NO_ALL_BUTTON) removeControls({kAll});
    fitHeight();
    return 0;
  }

 protected:
  bool takeAnswer() override {
    action_ &= ~(FA_VIRUS_MACRO_ONLY | FA_OFFER_REPAIR);
    // The bit is the reverse of the box: unchecked means only the virus macros go. The control
    // test matters because a removed box also reads as unchecked and would set the bit for groups
    // without macros.
    if (control(1349) && !checked(1349)) action_ |= FA_VIRUS_MACRO_ONLY;
    return true;
  }
  void applyToAll() override {
    u32 w = 0;
    if (!askForAll(this, FA_KIND_REPAIR, 0xF0006, w)) return;
    action_ = w;
    finishOk();
  }
};

// Edits the message text; with buttons_ it also chooses which options the interactive query
// offers. It concerns no file, so the base gets a null item.
class QueryDlg : public FileActionDlg {
 public:
  QueryDlg(bool buttons, u32 action, std::string text, u32 textSize, QWidget* owner)
      : FileActionDlg(221, action, std::move(text), textSize, nullptr, owner), buttons_(buttons) {}
  u32 build() override {
    if (u32 e = FileActionDlg::build(); e != 0) return e;
    if (buttons_) {
      check(1093, action_ & FA_VIRUS_MACRO_ONLY);
      check(1095, action_ & FA_OFFER_REPAIR);
      check(1096, action_ & FA_OFFER_MOVE);
      // With FA_NO_STOP the stop box is locked and FA_OFFER_STOP is not consulted for it.
      if (action_ & FA_NO_STOP) {
        enable(1097, false);
      } else {
        check(1097, action_ & FA_OFFER_STOP);
      }
    } else {
      removeControls({1094, 1093, 1095, 1096, 1097});
    }
    // An empty text is replaced by the default message in the edit, and OK then returns what the
    // edit shows.
    setText(1105, text_.empty() ? actionStr(kDefaultMessage) : text_);
    if (QWidget* edit = control(1105)) edit->setFocus();
    fitHeight();
    return 0;
  }

 protected:
  bool takeAnswer() override {
    const std::string message = text(1105);
    if (message.size() >= textSize_) {
      notice_ = kNameTooLong;
      std::string why;
      GetWin32ErrorString(kNameTooLong, &why);
      noticeText(why);
      return false;
    }
    if (buttons_) {
      action_ &= ~(FA_VIRUS_MACRO_ONLY | FA_OFFER_REPAIR | FA_OFFER_MOVE | FA_OFFER_STOP);
      if (checked(1093)) action_ |= FA_VIRUS_MACRO_ONLY;
      if (checked(1095)) action_ |= FA_OFFER_REPAIR;
      if (checked(1096)) action_ |= FA_OFFER_MOVE;
      if (checked(1097)) action_ |= FA_OFFER_STOP;
    }
    text_ = message;
    return true;
  }

 private:
  bool buttons_;
};

}  // namespace

std::unique_ptr<FileActionDlg> FileActionDlg::make(u32 kind, u32 action, std::string text,
                                                   u32 textSize, const FoundItem* item,
                                                   QWidget* owner) {
  switch (kind) {
    case FA_KIND_DELETE:
      // Plain new instead of make_unique: inherited constructors keep the protected access of the
      // base class, which this member function has and make_unique does not.
      return std::unique_ptr<FileActionDlg>(new DeleteDlg(157, action, {}, textSize, item, owner));
    case FA_KIND_MOVE:
      return std::unique_ptr<FileActionDlg>(
          new MoveDlg(158, action, std::move(text), textSize, item, owner));
    case FA_KIND_REPAIR:
      return std::unique_ptr<FileActionDlg>(new RepairDlg(159, action, {}, textSize, item, owner));
    case FA_KIND_MESSAGE:
    case FA_KIND_QUERY:
      return std::unique_ptr<FileActionDlg>(
          new QueryDlg(kind == FA_KIND_QUERY, action, std::move(text), textSize, owner));
    default:
      return nullptr;
  }
}

}  // namespace forms

QN_API bool dlgSetFileAction(u32 kind, u32* action, char* text, u32 textSize, QWidget* owner,
                             FoundItem* item) {
  if (!action) return false;
  // An earlier answer for all files stands, so nothing is asked. This comes before the kind checks
  // and holds for any kind.
  if (*action & FA_ALL) return true;
  // These kinds have no options to ask for and count as confirmed; other values outside the range
  // below are refused.
  if (kind == 6 || kind == 7 || kind == 0x80000000u) return true;
  if (kind < FA_KIND_DELETE || kind > FA_KIND_QUERY) return false;
  if ((kind == FA_KIND_MESSAGE || kind == FA_KIND_QUERY) && !(*action & FA_CONFIG)) return false;
  try {
    // Declared before the dialog so that it is destroyed after it.
    forms::LibraryScope scope;
    std::string current = text && textSize ? std::string(text, ::strnlen(text, textSize)) : "";
    auto dlg = forms::FileActionDlg::make(kind, *action, current, text ? textSize : 0, item, owner);
    if (!dlg || dlg->setUp() != 0) return false;
    if (dlg->exec() != QDialog::Accepted) return false;
    *action = dlg->action();
    if (text && textSize) {
      const std::string& answer = dlg->answerText();
      // Leaves room for the zero: a 260-byte buffer takes at most 259 bytes. textSize is not zero
      // here, so the subtraction cannot wrap.
      const size_t n = std::min<size_t>(answer.size(), textSize - 1);
      std::memcpy(text, answer.data(), n);
      text[n] = 0;
    }
    return true;
  } catch (...) {
    // No exception leaves this exported function; a failure looks like a cancel to the caller.
    return false;
  }
}
