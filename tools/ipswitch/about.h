// The About box of QnIpSwitch: QnForms.so from the program folder, bound by its three exports.
#pragma once
#include <string>

namespace ipswitch {

// Shows QnForms' About box for the owner window. False when the module, one of its exports or its
// start is missing (the caller beeps instead). The module is let go either way.
bool showAbout(const std::string& programFolder, void* owner);

}  // namespace ipswitch
