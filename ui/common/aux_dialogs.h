// Small modal dialogs of the settings modules: the common base (indents, help id, centred), two
// texts and an alert address. Each takes its values in and gives them back after OK. UI thread
// only.
#pragma once
#include <functional>
#include <string>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/types.h"

namespace qnui {

inline constexpr u32 kAuxDialogFlags = 0x2300;

// Two texts, under the label string labelId (0: none); the second is typed hidden when it is a
// password. 0 or ERROR_QN_CANCELLED.
u32 TwoValuesDialog(QWidget* owner, std::string* first, std::string* second, u32 labelId,
                    bool secondIsPassword = false);
// An alert address. kind: 0 internal, 1 Internet, 2 Microsoft, 3 raw; + 0x1000 edits *address
// of that kind. After OK: the address behind its kind's prefix (empty when none was typed) and
// the choice 0, or 1 (all computers of the domain) or 2 (this computer) with an empty address.
// 0 or ERROR_QN_CANCELLED.
inline constexpr u32 kAlertEditMode = 0x1000;
u32 AlertAddressDialog(QWidget* owner, u32 kind, std::string* address, u32* choice);
// Whether a typed address may stand in the recipient list (';' separates it, a line break would
// end the mail profile entry).
bool alertAddressAllowed(const std::string& address);

// A file dialog's filter list from the language module's form ("Sounds|*.WAV|All Files|*.*||").
QString fileDialogFilter(const std::string& filter);

// The warning beep of a refused OK; tests put a hook here.
void auxBeep();
std::function<void()>& beepHook();

// The dialog base of the above: indents, help id, and centred after its OnInitDialog.
class AuxDialog : public CQuarnDlg {
  Q_OBJECT

 public:
  AuxDialog(u32 templateId, u32 helpId, QWidget* owner);
  bool OnInitDialog() override;

 protected:
  // After the base's OnInitDialog: fill the controls.
  virtual void fill() {}
  bool checked(u32 id) const;
  void setChecked(u32 id, bool on);

 private:
  u32 helpIdOfDialog_;
};

}  // namespace qnui
