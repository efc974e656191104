// Building file names and naming modules and the boot drive.
#pragma once
#include <string>
#include <string_view>

#include "core/export.h"

// out = name when folder is empty, else folder, a backslash unless folder ends with one, and
// name. out must hold the result.
QN_API void aCreateFullName(char* out, const char* folder, const char* name);
// Path of the module containing the address module (null: the program) into out[260]. 0 when the
// path names an existing file, and also when the module is unknown (out empty); the Win32 error
// when the file is gone; the length the path needs (its zero included) when it does not fit
// (out empty).
QN_API u32 aGetModuleName(const void* module, char* out);
// The upper-case letter of the boot drive: the root mount, C on the drive map.
QN_API char aGetBootDrive();

namespace qn {

// A bare file name: not empty, not "." or "..", and without '/', '\' or NUL.
bool isBareFileName(std::string_view name);
// Where a module named by a setting is loaded from: a bare name (surrounding blanks and quotes
// dropped) in the program folder; "" for any other value, which is then not loaded at all.
std::string programFolderModule(std::string_view name);

}  // namespace qn
