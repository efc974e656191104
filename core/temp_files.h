// The suite's temporary folder "_Quarn32.tm~" and unique names in it. The folder is private to
// the account that runs the suite (mode 0700, owned by it, never a symbolic link), and a name is
// handed out only together with the file created for it (exclusively), so no other account can
// take it over between its creation and its use.
#pragma once
#include <string>

#include "core/export.h"

// Fills out (260 bytes) with the folder's name. 0 when it exists, 3 when it is missing and
// create is false; when create is true it is made (failure empties out and returns the error).
// 5 when the name is taken by something that is not a private folder of this account.
QN_API u32 aCreateTempPath(char* out, bool create);
// A unique name (out, 260 bytes) in the suite's temporary folder, created when missing. The
// empty file made for the name stays, reserving it; the caller overwrites or deletes it.
QN_API u32 aCreateTempName(char* out, const char* prefix);
// The same in a given folder.
QN_API u32 aCreateTempNameEx(char* out, const char* prefix, const char* folder);

namespace qn {

// Checks (and with create, makes) a private folder: a real folder, not a link, owned by this
// account; group and other rights are removed. 0, 3 missing, 5 not private, or the error.
u32 ensurePrivateFolder(const std::string& dir, bool create);
// The RW folder: the product-folder code's when linked in, else Quarn32_RWPath, else ".".
std::string rwFolderName();
// The folder's name: TMP, else TEMP, else the RW folder, joined with "_Quarn32.tm~".
std::string tempFolderName();
// Creates a new file "<folder>/<prefix (3 characters)>XXXXXX.tmp" exclusively and returns its
// descriptor open for reading and writing (the caller closes it); folder null means the suite's
// temporary folder. 0 or an error.
u32 createTempFile(std::string& name, const char* prefix, const char* folder, int& fd);

}  // namespace qn
