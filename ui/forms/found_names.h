// Names of found objects as the dialogs show them.
#pragma once
#include <string>

#include "client/sync/qnsynclink.h"

namespace forms {

// The computer name of the session's server; empty for the local server or an unknown session.
std::string serverComputer(u32 session);
// The display form of the item's object name, as a path on computer when that is not empty.
std::string friendlyName(const FoundItem& item, const std::string& computer);

}  // namespace forms
