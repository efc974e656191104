// Filling a new configuration record from the settings file and the computer's facts.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/system_facts.h"
#include "platform/win/text.h"

namespace qn {
namespace {

// atoi without its undefined overflow: leading blanks, a sign, decimal digits; saturates.
u32 atoiU32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The clamp runs after each digit, so value is at most 0x80000000 before the next
    // multiplication and cannot overflow long long. The limit is one above the largest positive
    // i32 because -2147483648 needs it; the positive case is lowered to 0x7FFFFFFF after the loop.
    if (value > 0x7FFFFFFFLL + 1) value = 0x7FFFFFFFLL + 1;
  }
  if (!negative && value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  // A negative number keeps its two's complement bits: "-1" returns 0xFFFFFFFF. Text without
  // leading digits returns 0.
  return static_cast<u32>(static_cast<i32>(negative ? -value : value));
}

struct FlagKey {
  const char* key;
  u32 bit;
  // Used when the settings file exists but the key is missing or empty. Without a file,
  // kFlagsWithoutIni replaces the whole table.
  bool onWhenMissing;
};
// The strings are the keys looked up in the "Server" section. Respelling one here makes existing
// settings files fall back to the default for that flag.
constexpr FlagKey kFlagKeys[] = {
    {"StartResidents", SrvFlag::StartResidents, false},
    {"TestMemoryOnStart", SrvFlag::TestMemoryOnStart, false},
    {"StartAsService", SrvFlag::StartAsService, false},
    {"IntegrityUsed", SrvFlag::IntegrityUsed, false},
    {"PrefereSpeed", SrvFlag::PrefereSpeed, false},
    {"UseIPProtocol", SrvFlag::UseIPProtocol, true},
    {"UseIPProtocolAuto", SrvFlag::UseIPProtocolAuto, false},
    {"DHCPEnabled", SrvFlag::DHCPEnabled, true},
    {"NotParanoid", SrvFlag::NotParanoid, false},
    {"UpdateUseInternet", SrvFlag::UpdateUseInternet, true},
    {"MemoryTestAvailable", SrvFlag::MemoryTestAvailable, false},
    {"ServerInTray", SrvFlag::ServerInTray, false},
    {"UseInitLog", SrvFlag::UseInitLog, true},
    {"UseUpdLog", SrvFlag::UseUpdLog, true},
    {"UseDiskInDriveLog", SrvFlag::UseDiskInDriveLog, true},
};
constexpr u32 kFlagsWithoutIni = 0x81880;

struct ScanKey {
  const char* key;
  u32 bit;
};
constexpr ScanKey kScanKeys[] = {
    {"TurboMode", ScanFlag::TurboMode},
    {"NoScanning", ScanFlag::NoScanning},
    {"SkipIntegrity", ScanFlag::SkipIntegrity},
    {"SkipAllPack", ScanFlag::SkipAllPack},
    {"SkipExePack", ScanFlag::SkipExePack},
    {"SkipZipPack", ScanFlag::SkipZipPack},
    {"SkipMimePack", ScanFlag::SkipMimePack},
    {"SkipMapiPack", ScanFlag::SkipMapiPack},
    {"SkipExchangePack", ScanFlag::SkipExchangePack},
    {"SkipNotesPack", ScanFlag::SkipNotesPack},
};

struct NumberKey {
  const char* key;
  u32 SServerCfg::*field;
  // Stored as it stands, without the minimum check, so a new row needs a default that already
  // respects its own minimum.
  u32 defaultValue;
  u32 minimum;  // applied to present values, compared unsigned
};
constexpr NumberKey kNumberKeys[] = {
    {"SendRetryCount", &SServerCfg::dwSendRetryCount, 3, 0},
    {"SendRetryInterval", &SServerCfg::dwSendRetryInterval, 100, 0},
    {"IdleProcessCheck", &SServerCfg::dwIdleProcessCheck, 1000, 0},
    {"IdleProcessFree", &SServerCfg::dwIdleProcessFree, 60, 0},
    {"ExecWaitTime", &SServerCfg::dwExecWaitTime, 15, 0},
    {"StatSendCOunt", &SServerCfg::dwStatSendCount, 10, 0},
    {"MinFileSizeLength", &SServerCfg::dwMinTestFileSize, 16, 4},
    {"CheckEngineInterval", &SServerCfg::dwCheckEngineInterval, 5, 2},
    {"CheckEngineCount", &SServerCfg::dwCheckEngineCount, 3, 1},
    {"InfoEngineInterval", &SServerCfg::dwInfoEngineInterval, 1, 0},
    {"FileOpDelay", &SServerCfg::dwFileOpDelay, 4, 0},
};

struct TextKey {
  const char* key;
  // The array size is part of the pointer type, so a field of another length does not compile
  // here. The copy loop relies on this when it passes 32 as the size.
  char (SServerCfg::*field)[32];
  const char* defaultValue;
};
constexpr TextKey kTextKeys[] = {
    {"NewFileType", &SServerCfg::szNewFileType, "new"},
    {"BackupFileType", &SServerCfg::szBackupFileType, "ori"},
    {"StampFileType", &SServerCfg::szStampFileType, "tm"},
    {"TemporaryFileBase", &SServerCfg::szTemporaryFileBase, "orx"},
    {"BatchProcessFileType", &SServerCfg::szBatchProcessFileType, "batch"},
    {"LogFileType", &SServerCfg::szLogFileType, "log"},
};

// The position is the index into cfg.UpdStruct, so the order must not change. The null at index 2
// makes readUpdateEntries leave that entry untouched.
const char* const kUpdateSections[6] = {"SecurityUpdate", "TaskUpdate", nullptr,
                                        "FileUpdate",     "QnsUpdate",  "SPUpdate"};

// Taking the array by reference lets the compiler supply its size; a plain pointer would not
// match.
template <size_t N>
void copyText(char (&field)[N], std::string_view text) {
  plat::copyTruncated(field, N, text);
}

// The domain and computer name must be stored first, because the OS flags, the computer ID and the
// CRC are computed from the stored, possibly shortened fields and not from the original strings.
void fillTimeZoneAndFacts(SServerCfg& cfg, const SystemFacts& facts) {
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    cfg.dwDriveTypes[letter - 'A'] = facts.driveType(letter);

  std::string domain, user;
  facts.netInfo(domain, user);
  copyText(cfg.szNetDomain, domain);
  copyText(cfg.szNetUser, user);
  copyText(cfg.szComputer, facts.computerName().substr(0, 15));
  cfg.tziLocal = facts.timeZone();

  OsVersionInfo version = facts.osVersion();
  // The product type is asked for on NT alone; osFlagsFrom looks at it only in its NT branch.
  cfg.dwOSFlags = osFlagsFrom(version, version.platformId == kPlatformNT ? facts.productType() : "",
                              cfg.szNetDomain, facts.isAdmin());
  cfg.dwComputerID = qnscfgGetComputerID(0, nullptr, cfg.szComputer);
  // The two names are joined without a separator: domain "AB" and computer "PC1" give the CRC
  // input "ABPC1".
  std::string both = std::string(cfg.szNetDomain) + cfg.szComputer;
  cfg.dwComputerCRC16 = aGenerateCRC16(both.data(), static_cast<u32>(both.size())) & 0xFFFF;
  u64 memory = facts.totalMemory();
  // Larger amounts saturate, since a plain cast would turn 0x100000000 into 0. On other platforms
  // the measured amount is ignored and a constant is stored.
  cfg.dwTotalMemory = version.platformId == kPlatformNT
                          ? static_cast<u32>(memory > 0xFFFFFFFFull ? 0xFFFFFFFFull : memory)
                          : 0x100000;
}

class IniFileSettings final : public SettingsSource {
 public:
  // A null or empty name, a failed stat and a directory all count as no settings file.
  bool exists() const override {
    const char* name = orxGetIniFile();
    struct stat st {};
    return name && *name && stat(name, &st) == 0 && S_ISREG(st.st_mode);
  }
  std::string get(const char* section, const char* key) const override {
    char buffer[1024];
    // With the empty default, a missing key looks the same as a key with an empty value, and the
    // callers treat both as missing.
    qnscfgGetProfileString(section, key, "", buffer, sizeof(buffer));
    return buffer;
  }
};

}  // namespace

u32 osFlagsFrom(const OsVersionInfo& v, const std::string& productType,
                const std::string& netDomain, bool isAdmin) {
  u32 flags = 0;
  if (v.major >= 4) flags |= OsFlag::Win4;
  // Windows 9x keeps its version number in the upper half of the build number, so only the lower
  // 16 bits compare correctly: 0x040A08AE becomes 2222.
  const u32 build = v.build & 0xFFFF;
  if (v.platformId == kPlatformNT) {
    flags |= OsFlag::NT;
    if (v.major > 4) flags |= OsFlag::NT2000;
    bool validSp = true;
    if (v.major < 5) {
      // "Service Pack " is 13 characters long, so "Service Pack 6a" yields 6, as parsing stops at
      // the letter. Shorter or empty text means service pack 0. Version 4 needs at least 3 and
      // older versions at least 5; from version 5 on the text is not examined.
      u32 sp = v.servicePack.size() > 13 ? atoiU32(v.servicePack.substr(13)) : 0;
      if ((v.major == 4 && sp < 3) || (v.major < 4 && sp < 5)) validSp = false;
    }
    if (validSp) flags |= OsFlag::NTValidSP;
    if (plat::asciiIEquals(productType, "ServerNT") || plat::asciiIEquals(productType, "LanmanNT"))
      flags |= OsFlag::NTServer;
  } else if (v.platformId == kPlatformWin9x && (v.major > 4 || (v.major == 4 && v.minor != 0))) {
    flags |= OsFlag::Win98;
    if (build >= 2222) flags |= OsFlag::Win98SE;
  } else {
    flags |= OsFlag::Win95;
    if (build >= 1111) flags |= OsFlag::Win95OSR2;
  }
  if (plat::asciiIEquals(netDomain, kMakerDomain)) flags |= OsFlag::Orx;
  // On Windows 9x the flag is set whatever isAdmin says.
  if (isAdmin || v.platformId == kPlatformWin9x) flags |= OsFlag::Admin;
  return flags;
}

void readUpdateEntries(SServerCfg& cfg, const SettingsSource& ini, bool iniNamed) {
  for (int i = 0; i < 6; ++i) {
    if (!kUpdateSections[i]) continue;
    UpdStruct& u = cfg.UpdStruct[i];
    if (!iniNamed) {
      // 6 is 0x2 | 0x4, the same result that missing keys give below on a zeroed entry: Check off,
      // CheckManual and CheckCmdLine on.
      u.dwCheck = 6;
      u.dwInterval = 0;
      u.dwStamp = 0;
      continue;
    }
    auto bit = [&](const char* key, u32 mask, bool onWhenMissing) {
      std::string v = ini.get(kUpdateSections[i], key);
      bool on = v.empty() ? onWhenMissing : atoiU32(v) != 0;
      // Only the bit in mask changes; other bits that dwCheck already holds are kept.
      u.dwCheck = on ? (u.dwCheck | mask) : (u.dwCheck & ~mask);
    };
    bit("Check", 0x1, false);
    bit("CheckManual", 0x2, true);
    bit("CheckCmdLine", 0x4, true);
    std::string interval = ini.get(kUpdateSections[i], "Interval");
    std::string stamp = ini.get(kUpdateSections[i], "Stamp");
    u.dwInterval = interval.empty() ? 0 : atoiU32(interval);
    u.dwStamp = stamp.empty() ? 0 : atoiU32(stamp);
  }
}

void fillServerCfg(SServerCfg& cfg, const SettingsSource& ini, const SystemFacts& facts,
                   bool iniCiphered) {
  copyText(cfg.szDNS, "localhost");
  cfg.addrLocal = 0x0100007F;  // 127.0.0.1 in network byte order
  const bool present = ini.exists();
  // Without a file each lookup yields an empty string, so the number and text loops below store
  // their defaults without a separate branch.
  auto get = [&](const char* key) { return present ? ini.get("Server", key) : std::string(); };

  if (!present) {
    cfg.dwFlags = kFlagsWithoutIni;
    cfg.dwScanFlags = 0;
  } else {
    // This bit comes from the caller and not from a key. It is applied only when the settings file
    // exists.
    u32 flags = iniCiphered ? SrvFlag::EncryptionEnabled : 0;
    for (const FlagKey& f : kFlagKeys) {
      std::string v = get(f.key);
      // A present value counts as on only if it parses to a nonzero number, so "yes" switches a
      // flag off even where a missing key would leave it on.
      if (v.empty() ? f.onWhenMissing : atoiU32(v) != 0) flags |= f.bit;
    }
    cfg.dwFlags = flags;
    u32 scan = 0;
    for (const ScanKey& s : kScanKeys) {
      std::string v = get(s.key);
      if (!v.empty() && atoiU32(v) != 0) scan |= s.bit;
    }
    // When mailMapix() reports 0 the bit is set even if the settings file has SkipMapiPack=0.
    if (facts.mailMapix() == 0) scan |= ScanFlag::SkipMapiPack;
    cfg.dwScanFlags = scan;
  }
  for (const NumberKey& n : kNumberKeys) {
    std::string v = get(n.key);
    u32 value = v.empty() ? n.defaultValue : atoiU32(v);
    // MinFileSizeLength=2 is raised to 4, while a missing key gives 16. The comparison is
    // unsigned, so "-1" counts as a very large value and stays.
    if (!v.empty() && value < n.minimum) value = n.minimum;
    cfg.*n.field = value;
  }
  for (const TextKey& t : kTextKeys) {
    std::string v = get(t.key);
    plat::copyTruncated(cfg.*t.field, 32, v.empty() ? t.defaultValue : v);
  }
  const char* iniName = orxGetIniFile();
  // The test here is whether a file name is set, not whether the file exists. With a name but no
  // file, the update keys are still asked of ini.
  readUpdateEntries(cfg, ini, iniName && *iniName);
  fillTimeZoneAndFacts(cfg, facts);
}

const SettingsSource& iniSettings() {
  // The object holds no data, so one instance serves all callers; the file name is fetched again
  // on each exists() call.
  static const IniFileSettings settings;
  return settings;
}

}  // namespace qn
