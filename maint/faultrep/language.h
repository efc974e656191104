// The language module of the problem-report program: the user's locale (user hive, else the ini)
// names a language folder under the program folder, whose module gives the dialog, texts and icon.
#pragma once
#include <memory>
#include <string>

#include "platform/res/resource_module.h"
#include "platform/win/types.h"

namespace qn::faultrep {

// 1029, 1031, 1033 and 1036 stay; any other locale becomes 1029.
u32 normalLocale(u32 locale);

// The module file of a locale: the program folder, the ini's "LangFolder%04X" of [Common] (one
// folder name or nothing) and "QnLangEn.so". False when the ini names anything but a single
// folder name, which could lead the loader out of the program folder.
bool languageModulePath(const std::string& programFolder, u32 locale, std::string& out);

// Starts QnCore for the reading, takes the locale and loads its module (under the module trust
// rules: a regular file owned by root or this account that nobody else may change). Returns the
// locale; `module` stays empty and `error` says why when it cannot be loaded.
u32 ChooseLanguageModule(std::unique_ptr<plat::ResourceModule>& module, u32& error);

}  // namespace qn::faultrep
