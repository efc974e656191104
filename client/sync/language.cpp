// Library start and the language module. The module is a resource module (code mapped into the
// process) named from the writable ini, so its folder name must be a single name under the
// program folder and the file must pass the trust rules of plat::ResourceModule, with the
// program folder's owner (the suite's account) trusted beside root and the running user.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/startup.h"
#include "platform/res/format_text.h"
#include "platform/res/locale.h"
#include "platform/win/registry.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";
constexpr char kModuleFile[] = "QnLangEn.so";
constexpr u32 kLocaleCzech = 1029;
constexpr u32 kLocaleGerman = 1031;
constexpr u32 kLocaleEnglish = 1033;

std::mutex g_mutex;  // everything below
u32 g_libraryCount = 0;
u32 g_locale = kLocaleCzech;
std::shared_ptr<const plat::ResourceModule> g_module;
// Modules replaced by a reload: other threads and libraries may still read them through the
// plain pointer sclGetLanguageModule gave, so they stay loaded until the library ends.
std::vector<std::shared_ptr<const plat::ResourceModule>> g_retired;

u32 normalLocale(u32 locale) {
  return locale == kLocaleCzech || locale == kLocaleGerman || locale == kLocaleEnglish
             ? locale
             : kLocaleCzech;
}

u32 readLocale() {
  u32 v = 0;
  if (plat::regGetDword(plat::kHKeyCurrentUser, kUserKey, "Locale", v) != 0) {
    v = static_cast<u32>(qnscfgGetProfileInt("Common", "Locale", 0));
  }
  return normalLocale(v);
}

std::string folderKey(u32 locale) {
  char key[32];
  std::snprintf(key, sizeof key, "LangFolder%04X", locale & 0xFFFF);
  return key;
}

std::string programFolder() {
  const char* ro = orxGetROFolder();
  return ro ? ro : "";
}

// The language folder of a locale: the program folder, '/', the ini's folder name. False for a
// name that would leave the program folder or reach below one level.
bool languageFolder(u32 locale, std::string& out) {
  char name[261] = {};
  qnscfgGetProfileString("Common", folderKey(locale).c_str(), "", name, sizeof name);
  std::string_view n(name);
  if (n.find_first_of("/\\") != std::string_view::npos || n == "." || n == "..") return false;
  out = programFolder();
  if (out.empty() || out.back() != '/') out += '/';
  out += n;
  return true;
}

plat::ModuleTrust moduleTrust() {
  plat::ModuleTrust t = plat::ModuleTrust::standard();
  struct stat st {};
  if (::stat(programFolder().c_str(), &st) == 0) t.owners.push_back(st.st_uid);
  return t;
}

u32 loadModule(const std::string& path, std::unique_ptr<plat::ResourceModule>& out) {
  return plat::ResourceModule::load(std::filesystem::path(path).lexically_normal().string(),
                                    moduleTrust(), out);
}

// Loads the module of a locale; on success the locale becomes current (the caller holds g_mutex).
std::shared_ptr<const plat::ResourceModule> loadLanguage(u32 locale) {
  std::string folder;
  if (!languageFolder(locale, folder)) return nullptr;
  std::unique_ptr<plat::ResourceModule> m;
  if (loadModule(folder + "/" + kModuleFile, m) != 0) return nullptr;
  g_locale = locale;
  plat::setRuntimeLocale(locale);
  return std::shared_ptr<const plat::ResourceModule>(std::move(m));
}

std::shared_ptr<const plat::ResourceModule> currentModule() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_module;
}

}  // namespace

QN_API u32 sclInitLibrary(bool loadLanguageModule) {
  std::lock_guard<std::mutex> l(g_mutex);
  const bool first = g_libraryCount == 0;
  if (first) {
    if (u32 r = qncoreInitialize(nullptr, false, nullptr)) return r;
  }
  g_locale = readLocale();
  if (loadLanguageModule && !g_module) {
    for (u32 locale : {g_locale, kLocaleCzech, kLocaleGerman, kLocaleEnglish}) {
      if ((g_module = loadLanguage(locale))) break;
    }
    if (!g_module) {
      // No window system here: the text goes where a console program's user sees it.
      std::fprintf(stderr,
                   "Quarn32: Fatal error\nCan not found language DLL. Please reinstall "
                   "program.\n");
      if (first) qncoreClose(false);
      return ERROR_QN_NO_LANGUAGE_MODULE;
    }
  }
  ++g_libraryCount;
  return 0;
}

QN_API std::string sclInitFailureText(u32 rc) {
  if (rc == ERROR_QN_NO_LANGUAGE_MODULE)
    return "the language module could not be loaded (" + std::to_string(rc) + ")";
  const char* words = plat::win32ErrorText(rc);
  const std::string reason =
      (words ? std::string(words) : "error") + " (" + std::to_string(rc) + ")";
  const std::string folder = plat::runtimeDirectory();
  // A folder refused as it stands (no directory, a link, not ours) says what is wrong with it; one
  // this user may not even look at is the server group's (below).
  struct stat st {};
  std::string why;
  if (rc == plat::kErrAccessDenied && (::lstat(folder.c_str(), &st) == 0 || errno != EACCES) &&
      plat::checkRuntimeDirectory(&why) == plat::kErrAccessDenied)
    return why;
  if (rc == plat::kErrAccessDenied)
    return "the scanning server's runtime folder " + folder + " cannot be used: " + reason +
           " Local users reach the server as members of its group, \"quarn32\" unless [Server] "
           "LocalUsersGroup names another (an administrator adds one with usermod -aG quarn32 "
           "<user>, effective from the user's next login)";
  return "the suite's shared state in " + folder + " could not be opened: " + reason;
}

QN_API u32 sclFreeLibrary() {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_libraryCount == 0 || --g_libraryCount > 0) return 0;
  g_module.reset();
  g_retired.clear();
  return qncoreClose(false);
}

QN_API u32 sclGetLanguage() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_locale;
}

QN_API const plat::ResourceModule* sclGetLanguageModule() { return currentModule().get(); }

QN_API u32 sclSaveLocale(u32 locale) {
  locale = normalLocale(locale);
  {
    std::lock_guard<std::mutex> l(g_mutex);
    g_locale = locale;
  }
  plat::HKEY key;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, kUserKey, &key) == 0) {
    u32 r = plat::regSetValue(key, "Locale", plat::kRegDword, &locale, sizeof locale);
    plat::regCloseKey(key);
    if (r == 0) return 0;
  }
  // Through the ini access, so a ciphered ini gets a ciphered entry that it can read back.
  return qnscfgWriteProfileString("Common", "Locale", std::to_string(locale).c_str())
             ? 0
             : plat::kErrAccessDenied;
}

QN_API bool sclReloadLanguage(u32 locale) {
  locale = normalLocale(locale);
  {
    std::lock_guard<std::mutex> l(g_mutex);
    auto m = loadLanguage(locale);
    if (!m) return false;
    if (g_module) g_retired.push_back(std::move(g_module));
    g_module = std::move(m);
  }
  sclSaveLocale(locale);
  return true;
}

QN_API u32 sclCreateLanguageFolder(char* out) {
  if (!out) return plat::kErrInvalidParameter;
  out[0] = 0;
  std::string folder;
  if (!languageFolder(sclGetLanguage(), folder)) return plat::kErrInvalidParameter;
  if (folder.size() >= 260) return plat::kErrFilenameTooLong;
  plat::copyTruncated(out, 260, folder);
  return 0;
}

QN_API u32 sclGetLanguageName(u32 locale, char* out, u32 size) {
  return qnscfgGetProfileString("Common", folderKey(locale).c_str(), "", out, size);
}

QN_API plat::ResourceModule* sclLoadPrivateResources(const char* format) {
  // The format comes from the program; still, only "%s" (once) and "%%" are taken.
  std::string_view f = format ? format : "";
  plat::FormatSignature sig;
  if (!plat::formatSignature(f, sig) || sig.conversions != std::vector<std::string>{"s"}) {
    plat::setLastError(plat::kErrInvalidParameter);
    return nullptr;
  }
  std::string folder;
  if (!languageFolder(sclGetLanguage(), folder)) {
    plat::setLastError(plat::kErrInvalidParameter);
    return nullptr;
  }
  std::unique_ptr<plat::ResourceModule> m;
  if (u32 r = loadModule(plat::formatText(f, {folder}), m)) {
    plat::setLastError(r);
    return nullptr;
  }
  return m.release();
}

QN_API void sclFreePrivateResources(plat::ResourceModule* module) {
  std::unique_ptr<plat::ResourceModule> owned(module);
}

namespace qn {

u32 loadLanguageModule(u32 locale, std::unique_ptr<plat::ResourceModule>& out) {
  std::string folder;
  if (!languageFolder(locale, folder)) return plat::kErrInvalidParameter;
  return loadModule(folder + "/" + kModuleFile, out);
}

std::string languageString(u32 id) {
  auto m = currentModule();
  return m ? m->string(id) : std::string();
}

std::string languageMessage(u32 id, std::initializer_list<std::string_view> inserts) {
  auto m = currentModule();
  return m ? m->message(id, std::span<const std::string_view>(inserts.begin(), inserts.size()))
           : std::string();
}

}  // namespace qn
