// Stored passwords of the user (autologin and last login): never in the registry nor in a
// reversible coding, but in the file "credentials" beside the user hive, mode 0600. A file that
// another account owns, or that group or others may read, is refused.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/export.h"
#include "platform/win/types.h"

// Stores a string value of the user's settings key; names ending in "Pass" go to the credentials
// file (an empty value removes them). 0 or an error.
QN_API u32 comSaveString(const char* name, const char* value);

namespace qn::shared {

// 0 and the value (empty when the file lacks it), 2 no file, 5 a file others may read or that is
// not the user's, 13 a damaged file.
u32 loadCredential(std::string_view name, std::string& value);
u32 saveCredential(std::string_view name, std::string_view value);

// Message boxes go here instead of standard error (null restores it); for tests.
void setMessageSink(std::function<void(const std::string&)> sink);

}  // namespace qn::shared
