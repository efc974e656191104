// Facts about the computer and the account that the configuration record is filled from, and the
// settings it reads. Both are interfaces so that the filling can be driven by fakes.
#pragma once
#include <string>

#include "core/server_cfg.h"

namespace qn {

inline constexpr u32 kPlatformWin9x = 1;
inline constexpr u32 kPlatformNT = 2;

struct OsVersionInfo {
  u32 platformId = kPlatformNT;
  u32 major = 0;
  u32 minor = 0;
  u32 build = 0;
  std::string servicePack;  // "Service Pack 6"
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual OsVersionInfo osVersion() const = 0;
  // The machine's product type ("WinNT", "ServerNT", "LanmanNT"; empty when unknown).
  virtual std::string productType() const = 0;
  // At most 15 characters.
  virtual std::string computerName() const = 0;
  virtual void netInfo(std::string& domain, std::string& user) const = 0;
  virtual bool isAdmin() const = 0;
  virtual u64 totalMemory() const = 0;
  // Drive type of a drive letter's root (1 when the letter is not in use).
  virtual u32 driveType(char letter) const = 0;
  virtual WinTimeZoneInformation timeZone() const = 0;
  // [Mail] MAPIX of the system's mail settings, 0 when missing.
  virtual int mailMapix() const = 0;
};

// The facts of this Linux machine.
const SystemFacts& hostSystemFacts();

// The settings file as the record sees it: a value is missing when it is absent, empty or damaged
// (an empty text is returned then).
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual bool exists() const = 0;
  virtual std::string get(const char* section, const char* key) const = 0;
};

// The process's settings file (orxGetIniFile) read through the ini access.
const SettingsSource& iniSettings();

// Fills a zeroed record (the creator's step): defaults, [Server], the update entries and the
// system facts. iniCiphered: the file was found in ciphered form.
void fillServerCfg(SServerCfg& cfg, const SettingsSource& ini, const SystemFacts& facts,
                   bool iniCiphered);

// Maps the record into this process, creating and filling it when no process holds it; a server
// clears the run-time bits of an existing record. 0 or a Win32 error (the record is then unmapped).
u32 openServerCfg(bool server, bool runFromCD, const SettingsSource& ini, const SystemFacts& facts,
                  bool iniCiphered);
// Unmaps the record and drops the handle lock; globalServerCfg becomes null.
void closeServerCfg();
// Reads the five named update entries (entry 2 stays as it is); without a settings-file name each
// gets dwCheck 6, no interval and no stamp.
void readUpdateEntries(SServerCfg& cfg, const SettingsSource& ini, bool iniNamed);
// dwOSFlags from the version facts, the product type, the domain and the Administrators test.
u32 osFlagsFrom(const OsVersionInfo& v, const std::string& productType,
                const std::string& netDomain, bool isAdmin);

// The domain name of the maker's own network (dwOSFlags 0x8).
inline constexpr char kMakerDomain[] = "ORLEX";

}  // namespace qn
