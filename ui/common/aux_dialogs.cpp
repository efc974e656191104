/*
 * Runs small modal dialogs on a common base and hands their values back only after OK. Each entry
 * function copies the caller's values into a dialog object on the stack and writes them back only
 * when DoModal returns 1. In between, AuxDialog::OnInitDialog prepares the window and calls the
 * derived fill() to load the controls, and the derived onCommand reads them out when command 1
 * comes. A converter for file filter lists and a replaceable beep stand beside the dialogs.
 */
#include "ui/common/aux_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include "core/system_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "protocol/result_codes.h"

namespace qnui {

namespace {

QString auxQs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString fileDialogFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  // Takes the parts in pairs: "Images|*.BMP;*.ICO||" gives "Images (*.BMP *.ICO)". The empty parts
  // left by the closing bars are skipped, and so is a last part without a partner.
  for (int i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

void auxBeep() {
  // An empty hook tests false, so the real beep sounds until one is assigned through the reference
  // beepHook() returns.
  if (auto& hook = beepHook()) {
    hook();
  } else {
    QApplication::beep();
  }
}

std::function<void()>& beepHook() {
  static std::function<void()> hook;
  return hook;
}

AuxDialog::AuxDialog(u32 templateId, u32 helpId, QWidget* owner)
    : CQuarnDlg(kAuxDialogFlags, templateId, owner), helpIdOfDialog_(helpId) {}

bool AuxDialog::OnInitDialog() {
  // Creates the window only when no template is loaded yet; a nonzero result of create ends the
  // dialog's start here.
  if (source().id == 0 && create(templateId()) != 0) return false;
  // The indent is the left edge of the first check box, else 5.
  int indent = 5;
  for (const Control& c : controls()) {
    if (c.kind == plat::ControlKind::kCheck) {
      indent = c.widget->x();
      break;
    }
  }
  SetOrigin(QPoint(indent, indent), helpIdOfDialog_);
  if (!CQuarnDlg::OnInitDialog()) return false;
  // The derived class fills its controls only after the base's set-up succeeded, and before the
  // window is centred.
  fill();
  CenterWindow();
  return true;
}

bool AuxDialog::checked(u32 id) const {
  auto* b = control<QAbstractButton>(id);
  return b && b->isChecked();
}

void AuxDialog::setChecked(u32 id, bool on) {
  if (auto* b = control<QAbstractButton>(id)) b->setChecked(on);
}

namespace {

class TwoValues : public AuxDialog {
 public:
  TwoValues(QWidget* owner, std::string first, std::string second, u32 labelId, bool password)
      : AuxDialog(10058, 0, owner),
        first_(std::move(first)),
        second_(std::move(second)),
        labelId_(labelId),
        password_(password) {}
  std::string first_, second_;

 protected:
  void fill() override {
    if (labelId_) setText(1067, plat::ui::currentChain().string(labelId_));
    setText(1261, first_);
    setText(1262, second_);
    if (auto* e = control<QLineEdit>(1262); e && password_) e->setEchoMode(QLineEdit::Password);
  }
  bool onCommand(u32 id) override {
    // The texts go into the members here because TwoValuesDialog reads those after DoModal has
    // returned; false leaves the command to the usual handling.
    if (id == 1) {
      first_ = text(1261);
      second_ = text(1262);
    }
    return false;
  }

 private:
  u32 labelId_;
  bool password_;
};

}  // namespace

u32 TwoValuesDialog(QWidget* owner, std::string* first, std::string* second, u32 labelId,
                    bool secondIsPassword) {
  TwoValues d(owner, *first, *second, labelId, secondIsPassword);
  // On cancel both strings keep what the caller passed in; neither pointer may be null, as both
  // are read before the dialog opens.
  if (d.DoModal() != 1) return ERROR_QN_CANCELLED;
  *first = d.first_;
  *second = d.second_;
  return 0;
}

bool alertAddressAllowed(const std::string& address) {
  return address.find_first_of(";\r\n") == std::string::npos;
}

namespace {

// The three tables run in step, indexed by the kind 0 to 3, so a change to one needs the same
// change in the others.
constexpr u32 kAlertRadios[4] = {1352, 1353, 1354, 1355};
constexpr int kAlertRadioImages[4] = {31, 35, 34, 43};
constexpr const char* kAlertPrefixes[4] = {"", "SMTP:", "MS:", "RAW:"};

class AlertAddress : public AuxDialog {
 public:
  AlertAddress(QWidget* owner, u32 kind, std::string address)
      : AuxDialog(10057, 0, owner), address_(std::move(address)), kind_(kind) {}
  std::string address_;
  u32 choice_ = 0;

 protected:
  bool editMode() const { return (kind_ & kAlertEditMode) != 0; }
  void fill() override {
    // The low 12 bits hold the kind, apart from the edit flag: 0x1002 gives kind 2, selects radio
    // 1354 and locks all four. A kind outside 1 to 3 falls back to 0.
    const u32 k = kind_ & 0xFFF;
    const int radio = (k >= 1 && k <= 3) ? static_cast<int>(k) : 0;
    const CImageList* images = GetCommonImageList();
    for (int i = 0; i < 4; ++i) {
      if (auto* b = control<QAbstractButton>(kAlertRadios[i]); b && images)
        b->setIcon(images->icon(kAlertRadioImages[i]));
      if (editMode()) enable(kAlertRadios[i], false);
    }
    setChecked(kAlertRadios[radio], true);
    // The address must come without its prefix, since OK puts the prefix of the checked radio in
    // front again.
    if (editMode()) setText(1084, address_);
    // Called here as well as on clicks, so that the buttons match the radio chosen above from the
    // start.
    follow();
    if (QWidget* e = control(1084)) e->setFocus();
  }
  void follow() {
    const bool internal = checked(1352);
    for (u32 id : {1358u, 1359u})
      if (QWidget* b = control(id)) b->setVisible(internal && !editMode());
    enable(1242, internal && aIsWin4());
  }
  bool onNotify(u32, int code) override {
    if (code == plat::ui::kClicked) follow();
    return false;
  }
  bool onCommand(u32 id) override {
    switch (id) {
      case 1358:
      case 1359:
        // These two buttons stand for a choice instead of an address, so they clear the text and
        // close the dialog themselves, without passing through the check under command 1.
        setText(1084, "");
        address_.clear();
        choice_ = id == 1358 ? 1 : 2;
        accept();
        return true;
      case 1242:
        browse();
        return true;
      case 1: {
        const std::string typed = text(1084);
        if (!alertAddressAllowed(typed)) {
          InfoWindow(41511, this, "");
          // Counts the command as handled, so the refused address stays in the field for
          // correction.
          return true;
        }
        int radio = 0;
        for (int i = 0; i < 4; ++i)
          if (checked(kAlertRadios[i])) radio = i;
        // With radio 1 checked, "a@b" becomes "SMTP:a@b"; an empty field stays empty, so no bare
        // prefix gets into the list.
        address_ = typed.empty() ? std::string() : kAlertPrefixes[radio] + typed;
        choice_ = 0;
        return false;
      }
      default:
        return false;
    }
  }

 private:
  // A computer from the servers the program knows.
  void browse() {
    QStringList names;
    // The names are copied while the server list is locked, and the lock is released before the
    // modal choice below, so it is not held while the user decides.
    comLockServers(1);
    for (_SComputer* c = comGetFirstServer(); c; c = comGetNextServer(c))
      if (!c->name.empty()) names << auxQs(c->name);
    comLockServers(0);
    if (names.isEmpty()) return;
    bool ok = false;
    const QString name = QInputDialog::getItem(
        this, windowTitle(), auxQs(plat::ui::currentChain().string(7617)), names, 0, false, &ok);
    if (!ok || name.isEmpty()) return;
    setText(1084, name.toStdString());
    // Sends the picked name through command 1, so it gets the same check and prefix as a typed
    // one.
    dispatchCommand(1);
  }

  u32 kind_;
};

}  // namespace

u32 AlertAddressDialog(QWidget* owner, u32 kind, std::string* address, u32* choice) {
  AlertAddress d(owner, kind, *address);
  if (d.DoModal() != 1) return ERROR_QN_CANCELLED;
  *address = d.address_;
  *choice = d.choice_;
  return 0;
}

}  // namespace qnui
