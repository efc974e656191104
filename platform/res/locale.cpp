/*
 * Turns a Windows locale id into a C library locale name and makes that the process's locale.
 */
#include "platform/res/locale.h"

#include <clocale>

namespace plat {

std::string posixLocaleName(u32 lcid) {
  switch (lcid) {
    case 1029:
      return "cs_CZ";
    case 1031:
      return "de_DE";
    case 1033:
      return "en_US";
    case 2057:
      return "en_GB";
    default:
      return {};
  }
}

bool setRuntimeLocale(u32 lcid) {
  const std::string name = posixLocaleName(lcid);
  if (name.empty()) return false;
  // Systems spell the codeset differently; a failed setlocale changes nothing, so the next
  // spelling can be tried.
  for (const char* suffix : {".UTF-8", ".utf8"}) {
    if (std::setlocale(LC_ALL, (name + suffix).c_str())) return true;
  }
  return false;
}

}  // namespace plat
