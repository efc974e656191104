// The common dialogs the settings modules call, bound by name from QnForms in the program folder
// on first use (a failed binding is tried again next time). UI thread only.
#pragma once
#include <string>

#include "platform/win/types.h"

class QWidget;
struct FoundItem;

namespace qnui {

// The one-line text editor; true when it ended with OK (false when QnForms or the entry lacks).
bool EditTextDialog(std::string* text, u32 titleId);
// The file action choice; true when the entry's result has 1 in its low byte.
bool SetFileActionDialog(u32 kind, u32* action, char* text, u32 textSize, QWidget* owner,
                         FoundItem* item);
// The file types choice: the entry's result; 5 without QnForms, 3 without the entry.
u32 SelectTypesDialog(std::string* types, u32 mode, QWidget* owner);
// The task to continue with: the entry's result; 5 without QnForms or the entry.
u32 ContinueTreeDialog(std::string* taskName, QWidget* owner);
// Updates now on the server of the session: the entry's result; 5 without QnForms or the entry,
// or when it fails outright.
u32 UpdateNowDialog(u32 session, QWidget* owner);
// Ends the binding (the module's last cftFreeLibrary).
void FreeFormsLibrary();

}  // namespace qnui
