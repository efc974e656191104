// The small modal dialogs the task pages open: engine options, an Exchange area, two texts, an
// alert address and a task icon. Each takes its values in and gives them back after OK. UI
// thread only.
#pragma once
#include <string>

#include "platform/win/types.h"
#include "ui/common/aux_dialogs.h"

namespace tasksetup {

using qnui::AlertAddressDialog;
using qnui::alertAddressAllowed;
using qnui::auxBeep;
using qnui::AuxDialog;
using qnui::beepHook;
using qnui::kAlertEditMode;
using qnui::kAuxDialogFlags;
using qnui::TwoValuesDialog;

inline constexpr u32 kEngineHelpId = 4110;

// Standard engines: engine bits 0x1 and 0x2 (one always stays on) and the option bits 0x10000 and
// 0x40000. False when cancelled.
bool StandardEnginesDialog(QWidget* owner, u32* engines, u32* options);
// Macro engine: flagsEngine bit 0x20000000.
bool MacroEngineDialog(QWidget* owner, u32* bit);
// Integrity: flagsEngine bits 0x7000000 and flagsGui bit 0x80.
bool IntegrityDialog(QWidget* owner, u32* engineBits, u32* guiBit);
// An Exchange area: flags 1 (public folders), 2 (mail boxes) or 4 (one mail box, *name). 0 or
// ERROR_QN_CANCELLED.
u32 ExchangeAreaDialog(QWidget* owner, u32* flags, std::string* name);
// A task icon 1 to 33. 0 or ERROR_QN_CANCELLED.
inline constexpr u32 kTaskIconChoices = 33;
u32 IconDialog(QWidget* owner, u32* icon);

}  // namespace tasksetup
