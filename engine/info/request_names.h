// Names and texts that clients send in class-3 requests, checked before the server touches a
// file: the server runs with its own rights, so a client's file name must not lead it anywhere but
// the folder the request means.
#pragma once
#include <string>
#include <string_view>

#include "protocol/message.h"

namespace qn::info {

// The file of MSG_PROFILE_FILE: an optional folder prefix "ro\", "rw\", "sys\", "win\" or "tmp\"
// (any case) followed by one file name. prefix receives the prefix as sent (empty when none),
// name the file name. False for anything else.
bool splitSymbolicName(std::string_view text, std::string& prefix, std::string& name);

// The two texts of MSG_REPAIR_FLOPPY_BOOT: NUL-terminated one after the other from body 37,
// both inside the field. False when the second has no room or no end.
bool floppyTexts(const MessageBody& body, std::string& first, std::string& second);

// Keys of the suite's settings file whose values are secrets (account passwords).
bool isSecretSetting(std::string_view key);

// [Server] DbfEngine names a module the server loads: only a bare file name (looked up in the
// program folder) is accepted there; an empty value means none. Other settings pass.
bool isModuleSettingValid(std::string_view section, std::string_view key, std::string_view value);

}  // namespace qn::info
