// Windows locale ids of the suite's languages and the C library's locale for them.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace plat {

// "cs_CZ", "de_DE", "en_US", "en_GB" for 1029, 1031, 1033 and 2057; empty for other ids.
std::string posixLocaleName(u32 lcid);
// Sets every category of the C library's locale to the UTF-8 form of the id's locale. False, and
// nothing changed, when the id is unknown or the machine lacks that locale.
bool setRuntimeLocale(u32 lcid);

}  // namespace plat
