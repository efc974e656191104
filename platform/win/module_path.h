// The file a loaded module (program or shared library) was loaded from.
#pragma once
#include <string>

namespace plat {

// Path of the module that contains address; null names the program. Empty when unknown.
std::string modulePath(const void* address);

}  // namespace plat
