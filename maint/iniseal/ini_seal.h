// QnIniSeal: switches the settings file between its plain and its ciphered form.
#pragma once
#include <cstdio>

#include "platform/win/types.h"

namespace qn::iniseal {

// The whole run; the result is the exit code (1 for the usage text, else the conversion's code).
u32 IniSealMain(int argc, const char* const* argv, std::FILE* out);

}  // namespace qn::iniseal
