/*
 * Settles on one of four locales, turns it into a module path through an ini entry, and loads what
 * is there. ChooseLanguageModule drives the other two functions and does its reads between its own
 * start and close of QnCore. The caller starts QnCore again for its later work.
 */
#include "maint/faultrep/language.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/folders.h"
#include "core/ini.h"
#include "core/startup.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace qn::faultrep {
namespace {

constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";
constexpr char kModuleFile[] = "QnLangEn.so";

}  // namespace

u32 normalLocale(u32 locale) {
  return locale == 1029 || locale == 1031 || locale == 1033 || locale == 1036 ? locale : 1029;
}

bool languageModulePath(const std::string& programFolder, u32 locale, std::string& out) {
  char key[32];
  std::snprintf(key, sizeof key, "LangFolder%04X", locale & 0xFFFF);
  char name[261] = {};
  qnscfgGetProfileString("Common", key, "", name, sizeof name);
  std::string_view n(name);
  // An empty name passes this test and leaves the module directly in the program folder.
  if (n.find_first_of("/\\") != std::string_view::npos || n == "." || n == "..") return false;
  std::filesystem::path p(programFolder);
  if (!n.empty()) p /= n;
  out = (p / kModuleFile).lexically_normal().string();
  return true;
}

u32 ChooseLanguageModule(std::unique_ptr<plat::ResourceModule>& module, u32& error) {
  module.reset();
  error = qncoreInitialize(nullptr, false, nullptr);
  if (error) return 1029;
  u32 locale = 0;
  // The ini is read only when the registry read fails. A registry value of 1041 therefore still
  // wins and normalLocale turns it into 1029.
  if (plat::regGetDword(plat::kHKeyCurrentUser, kUserKey, "Locale", locale) != 0)
    locale = static_cast<u32>(qnscfgGetProfileInt("Common", "Locale", 0));
  locale = normalLocale(locale);
  std::string path;
  const char* ro = orxGetROFolder();
  if (!languageModulePath(ro ? ro : ".", locale, path)) {
    error = plat::kErrInvalidParameter;
  } else {
    error = plat::ResourceModule::load(path, plat::ModuleTrust::standard(), module);
  }
  qncoreClose(false);
  return locale;
}

}  // namespace qn::faultrep
