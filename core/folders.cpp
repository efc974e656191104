/*
 * Works out the product's folder paths and the settings file's path and keeps them as C strings
 * for the whole process. The exported getters at the end go through folders(), whose first call
 * gathers the sources and has resolveFolders choose among them. The results land in one static set
 * of buffers. A reload overwrites these in place, so pointers handed out earlier stay valid but
 * then show the new text.
 */
#include "core/folders.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/ini.h"
#include "platform/win/drive_map.h"
#include "platform/win/text.h"

namespace qn {
namespace {

// Counts the ending zero: resolveFolders cuts each path to at most 259 characters.
constexpr size_t kPathChars = 260;

struct ProcessFolders {
  char ro[kPathChars]{};
  char rw[kPathChars]{};
  char log[kPathChars]{};
  char dbf[kPathChars]{};
  char ini[kPathChars]{};
  bool runFromCD = false;
};

ProcessFolders gFolders;
std::once_flag gOnce;
std::mutex gReload;

bool isVariableChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void resolveProcessFolders() {
  FolderSources src;
  src.moduleFolder = moduleFolder();
  src.runFromCD = plat::driveTypeOfPath(src.moduleFolder) == plat::kDriveCdRom;
  if (!src.runFromCD) {
    src.registry = [](const char* value) {
      std::string out;
      readMachineRegistryString(kProductRegistryKey, value, out);
      return out;
    };
  }
  // Set even when run from a CD: resolveFolders then takes no folder from it but still expands
  // variables in the defaults with it.
  src.environment = processEnvironment;
  ProductFolders f = resolveFolders(src);
  plat::copyTruncated(gFolders.ro, kPathChars, f.ro);
  plat::copyTruncated(gFolders.rw, kPathChars, f.rw);
  plat::copyTruncated(gFolders.log, kPathChars, f.log);
  plat::copyTruncated(gFolders.dbf, kPathChars, f.dbf);
  plat::copyTruncated(gFolders.ini, kPathChars, f.ini);
  gFolders.runFromCD = src.runFromCD;
}

const ProcessFolders& folders() {
  std::call_once(gOnce, resolveProcessFolders);
  return gFolders;
}

std::string joinName(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  std::string out = folder;
  if (out.back() != '\\' && out.back() != '/') out += '/';
  return out + name;
}

}  // namespace

std::string processEnvironment(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}

// One pass from left to right; inserted values are not scanned again. A failed reference loses
// only its first character to the output, so with just HOME=/h set, "%NO%HOME%" gives "%NO/h": the
// second percent sign opens a new reference.
std::string expandEnvironment(std::string_view text,
                              const std::function<std::string(const char*)>& lookup) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '%') {
      size_t end = text.find('%', i + 1);
      if (end != std::string_view::npos && end > i + 1) {
        std::string name(text.substr(i + 1, end - i - 1));
        // A blank or tab rules out a name, so "50% of 100%" stays as written.
        if (name.find_first_of(" \t") == std::string::npos) {
          std::string value = lookup ? lookup(name.c_str()) : std::string();
          if (!value.empty()) {
            out += value;
            i = end + 1;
            continue;
          }
        }
      }
    } else if (c == '$' && i + 1 < text.size()) {
      size_t start = i + 1, end = start;
      bool braced = text[start] == '{';
      if (braced) {
        end = text.find('}', start + 1);
        // Without a closing brace the name comes out empty and the '$' is copied as plain text.
        if (end == std::string_view::npos) end = start;
      } else {
        while (end < text.size() && isVariableChar(text[end])) ++end;
      }
      std::string name(braced ? text.substr(start + 1, end > start ? end - start - 1 : 0)
                              : text.substr(start, end - start));
      if (!name.empty()) {
        std::string value = lookup ? lookup(name.c_str()) : std::string();
        if (!value.empty()) {
          out += value;
          i = braced ? end + 1 : end;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

ProductFolders resolveFolders(const FolderSources& src) {
  struct Step {
    const char* value;
    const char* variable;
  };
  // The order matters: RW falls back on the finished RO, LOG and DBF on the finished RW.
  static const Step kSteps[4] = {{"ROPath", "Quarn32_ROPath"},
                                 {"RWPath", "Quarn32_RWPath"},
                                 {"LOGPath", "Quarn32_LOGPath"},
                                 {"DBFPath", "Quarn32_DBFPath"}};
  ProductFolders f;
  std::string* out[4] = {&f.ro, &f.rw, &f.log, &f.dbf};
  for (int i = 0; i < 4; ++i) {
    std::string text;
    if (!src.runFromCD && src.registry) text = src.registry(kSteps[i].value);
    if (text.empty() && !src.runFromCD && src.environment)
      text = src.environment(kSteps[i].variable);
    // With only RWPath set, to "/data", and the module in "/opt/q", RO becomes "/opt/q" and the
    // other three "/data".
    if (text.empty()) text = i == 0 ? src.moduleFolder : i == 1 ? f.ro : f.rw;
    if (!text.empty()) text = expandEnvironment(text, src.environment);
    if (text.size() >= kPathChars) text.resize(kPathChars - 1);
    *out[i] = text;
  }
  f.ini = joinName(f.rw, kIniFileName);
  if (f.ini.size() >= kPathChars) f.ini.resize(kPathChars - 1);
  return f;
}

std::string moduleFolder() {
  Dl_info info{};
  // The address of a function in this module makes dladdr report the file that holds this code,
  // which need not be the running program.
  if (dladdr(reinterpret_cast<void*>(&orxGetROFolder), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool processRunFromCD() { return folders().runFromCD; }

void reloadProcessFolders() {
  // Uses up the once flag first; otherwise a later first getter would resolve again, outside the
  // lock.
  folders();
  {
    std::lock_guard<std::mutex> guard(gReload);
    resolveProcessFolders();
  }
  iniLoadCipherFlag();  // reads the file through orxGetIniFile: only once the folders are set
}

}  // namespace qn

const char* orxGetROFolder() { return qn::folders().ro; }
const char* orxGetRWFolder() { return qn::folders().rw; }
const char* orxGetLOGFolder() { return qn::folders().log; }
const char* orxGetDBFFolder() { return qn::folders().dbf; }
const char* orxGetIniFile() { return qn::folders().ini; }
