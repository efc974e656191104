// The product folders RO (programs), RW (data), LOG and DBF and the settings file "Quarn32.ini",
// resolved once per process on first use: machine registry ("Software\Orlex Software\Quarn32"
// values ROPath, RWPath, LOGPath, DBFPath), then the environment (Quarn32_ROPath ...), then the
// defaults (RO: QnCore's own folder; RW: RO; LOG and DBF: RW). Run from a CD, only the defaults
// count. The texts are immutable once resolved and may be read from any thread.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/export.h"

QN_API const char* orxGetROFolder();
QN_API const char* orxGetRWFolder();
QN_API const char* orxGetLOGFolder();
QN_API const char* orxGetDBFFolder();
QN_API const char* orxGetIniFile();

namespace qn {

inline constexpr char kProductRegistryKey[] = "Software\\Orlex Software\\Quarn32";
inline constexpr char kIniFileName[] = "Quarn32.ini";

// Where the folder values come from; lookups give an empty text for a missing value.
struct FolderSources {
  std::function<std::string(const char* valueName)> registry;  // null: no registry key
  std::function<std::string(const char* variable)> environment;
  std::string moduleFolder;  // the folder of QnCore's own file
  bool runFromCD = false;
};

struct ProductFolders {
  std::string ro, rw, log, dbf, ini;
};

ProductFolders resolveFolders(const FolderSources& sources);

// Expands %VAR%, $VAR and ${VAR}; a reference to an unknown variable is kept as written.
std::string expandEnvironment(std::string_view text,
                              const std::function<std::string(const char*)>& lookup);
std::string processEnvironment(const char* variable);

// The folder of QnCore's own file.
std::string moduleFolder();

// QnCore's own file lies on a CD-ROM drive (resolved with the folders).
bool processRunFromCD();

// Resolves the folders (and the ini-ciphered flag) again from the current registry and
// environment (tests and tools that change them within one process).
void reloadProcessFolders();

// A string value of the machine registry; false when the key or value is missing.
bool readMachineRegistryString(const char* key, const char* value, std::string& out);

}  // namespace qn
