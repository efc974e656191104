// Code loaded from a shared library whose file and folder cannot have been changed by another
// account (the same rules as resource modules, see ModuleTrust).
#pragma once
#include <string>

#include "platform/res/resource_module.h"
#include "platform/win/module.h"

namespace plat {

// The library at path, which must lie directly in `folder`; what was checked is what gets loaded.
// 0, 2 or 3 when it is missing, 5 when refused (also outside the folder), 193 when it is no
// library.
u32 loadTrustedLibrary(const std::string& path, const std::string& folder,
                       const ModuleTrust& trust, Module& out);

}  // namespace plat
