// SServerCfg: the computer-wide configuration record, 3008 bytes in the named mapping
// "q32Engin.mem", mapped by every process of the suite at qncoreInitialize and reached through
// globalServerCfg. The layout is a shared format: every offset is fixed.
//
// The record holds no pointers: pResidentTask and pServerLog carry markers that only the owning
// process can turn back into its objects (qn::localMarker*). Flag words change only through atomic
// operations on the mapped word, so concurrent changes by different processes are never lost.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

#include "core/export.h"

struct WinSystemTime {
  u16 wYear;
  u16 wMonth;
  u16 wDayOfWeek;
  u16 wDay;
  u16 wHour;
  u16 wMinute;
  u16 wSecond;
  u16 wMilliseconds;
};
static_assert(sizeof(WinSystemTime) == 16);

// The time-zone record in its Windows form: biases in minutes (UTC = local + Bias), names in
// UTF-16, transition dates as month / day of week / week of month (5 = last) / hour.
struct WinTimeZoneInformation {
  i32 Bias;
  char16_t StandardName[32];
  WinSystemTime StandardDate;
  i32 StandardBias;
  char16_t DaylightName[32];
  WinSystemTime DaylightDate;
  i32 DaylightBias;
};
static_assert(sizeof(WinTimeZoneInformation) == 172);

// One update entry (0 SecurityUpdate, 1 TaskUpdate, 2 reserved, 3 FileUpdate, 4 QnsUpdate,
// 5 SPUpdate).
struct UpdStruct {
  u32 dwCheck;  // 0x1 automatic, 0x2 manual allowed, 0x4 command line allowed, 0x10 manual pending
  u32 dwInterval;
  u32 dwStamp;
  u32 dwLastStart;
};
static_assert(sizeof(UpdStruct) == 16);

struct SServerCfg {
  u32 dwFlags;
  u32 dwServerThreadId;
  u32 dwResidentContext;
  u32 dwSendRetryCount;
  u32 dwSendRetryInterval;
  u32 dwIdleProcessCheck;
  u32 dwIdleProcessFree;
  u32 dwReserved28;
  u32 dwComputerID;
  u32 dwExecWaitTime;
  u32 dwStatSendCount;
  u32 dwMinTestFileSize;
  u32 dwScanFlags;
  u32 dwHandleCounter;
  u32 dwClientCount;
  u32 dwCheckEngineInterval;
  u32 dwCheckEngineCount;
  u32 dwInfoEngineInterval;
  u32 dwUpdateProcessCount;
  u32 dwLastUpdateResult;
  u32 dwUpdateInstallCount;
  u32 dwFileOpDelay;
  u32 dwComputerCRC16;
  u32 dwOSFlags;
  u32 dwTotalMemory;
  u32 dwPacksAvailable;
  u32 dwQdfVersion;
  u8 reserved108[120];
  u32 pResidentTask;  // marker of the server's running resident task, 0 when none
  u32 dwResidentTaskOwner;
  u32 pServerLog;  // marker of the server's binary-log session; meaningful in the server only
  u32 dwLocalSession;
  u8 reserved244[32];
  char szNewFileType[32];
  char szBackupFileType[32];
  char szStampFileType[32];
  char szTemporaryFileBase[32];
  char szBatchProcessFileType[32];
  char szDNS[128];
  char szLogFileType[32];
  char szNetDomain[32];
  char szNetUser[32];
  char szComputer[32];
  u8 reserved692[480];
  u8 wsaData[400];
  u32 addrLocal;  // IPv4, network byte order
  u8 reserved1576[1036];
  // Kept zero: the suite's objects get their access from file modes and the suite's group, never
  // from an "everyone" descriptor.
  u8 sdNullDacl[20];
  struct UpdStruct UpdStruct[6];
  u32 dwDriveTypes[26];
  WinTimeZoneInformation tziLocal;
  u32 reserved3004;
};

static_assert(sizeof(SServerCfg) == 3008);
static_assert(offsetof(SServerCfg, dwFlags) == 0);
static_assert(offsetof(SServerCfg, dwServerThreadId) == 4);
static_assert(offsetof(SServerCfg, dwResidentContext) == 8);
static_assert(offsetof(SServerCfg, dwSendRetryCount) == 12);
static_assert(offsetof(SServerCfg, dwSendRetryInterval) == 16);
static_assert(offsetof(SServerCfg, dwIdleProcessCheck) == 20);
static_assert(offsetof(SServerCfg, dwIdleProcessFree) == 24);
static_assert(offsetof(SServerCfg, dwComputerID) == 32);
static_assert(offsetof(SServerCfg, dwExecWaitTime) == 36);
static_assert(offsetof(SServerCfg, dwStatSendCount) == 40);
static_assert(offsetof(SServerCfg, dwMinTestFileSize) == 44);
static_assert(offsetof(SServerCfg, dwScanFlags) == 48);
static_assert(offsetof(SServerCfg, dwHandleCounter) == 52);
static_assert(offsetof(SServerCfg, dwClientCount) == 56);
static_assert(offsetof(SServerCfg, dwCheckEngineInterval) == 60);
static_assert(offsetof(SServerCfg, dwCheckEngineCount) == 64);
static_assert(offsetof(SServerCfg, dwInfoEngineInterval) == 68);
static_assert(offsetof(SServerCfg, dwUpdateProcessCount) == 72);
static_assert(offsetof(SServerCfg, dwLastUpdateResult) == 76);
static_assert(offsetof(SServerCfg, dwUpdateInstallCount) == 80);
static_assert(offsetof(SServerCfg, dwFileOpDelay) == 84);
static_assert(offsetof(SServerCfg, dwComputerCRC16) == 88);
static_assert(offsetof(SServerCfg, dwOSFlags) == 92);
static_assert(offsetof(SServerCfg, dwTotalMemory) == 96);
static_assert(offsetof(SServerCfg, dwPacksAvailable) == 100);
static_assert(offsetof(SServerCfg, dwQdfVersion) == 104);
static_assert(offsetof(SServerCfg, pResidentTask) == 228);
static_assert(offsetof(SServerCfg, dwResidentTaskOwner) == 232);
static_assert(offsetof(SServerCfg, pServerLog) == 236);
static_assert(offsetof(SServerCfg, dwLocalSession) == 240);
static_assert(offsetof(SServerCfg, szNewFileType) == 276);
static_assert(offsetof(SServerCfg, szBackupFileType) == 308);
static_assert(offsetof(SServerCfg, szStampFileType) == 340);
static_assert(offsetof(SServerCfg, szTemporaryFileBase) == 372);
static_assert(offsetof(SServerCfg, szBatchProcessFileType) == 404);
static_assert(offsetof(SServerCfg, szDNS) == 436);
static_assert(offsetof(SServerCfg, szLogFileType) == 564);
static_assert(offsetof(SServerCfg, szNetDomain) == 596);
static_assert(offsetof(SServerCfg, szNetUser) == 628);
static_assert(offsetof(SServerCfg, szComputer) == 660);
static_assert(offsetof(SServerCfg, wsaData) == 1172);
static_assert(offsetof(SServerCfg, addrLocal) == 1572);
static_assert(offsetof(SServerCfg, sdNullDacl) == 2612);
static_assert(offsetof(SServerCfg, UpdStruct) == 2632);
static_assert(offsetof(SServerCfg, dwDriveTypes) == 2728);
static_assert(offsetof(SServerCfg, tziLocal) == 2832);
static_assert(offsetof(SServerCfg, reserved3004) == 3004);

// dwFlags bits. Bits 0-19 come from [Server]; bits 20-31 are run-time bits that a starting and an
// ending server clear (kServerRunTimeMask keeps the rest).
namespace SrvFlag {
inline constexpr u32 StartResidents = 0x1;
inline constexpr u32 TestMemoryOnStart = 0x2;
inline constexpr u32 StartAsService = 0x4;
inline constexpr u32 SessionEnding = 0x8;
inline constexpr u32 IntegrityUsed = 0x10;
inline constexpr u32 PrefereSpeed = 0x20;
inline constexpr u32 UseIPProtocol = 0x40;
inline constexpr u32 DHCPEnabled = 0x80;
inline constexpr u32 NotParanoid = 0x400;
inline constexpr u32 UseDiskInDriveLog = 0x800;
inline constexpr u32 UseInitLog = 0x1000;
inline constexpr u32 UpdateUseInternet = 0x2000;
inline constexpr u32 OSRun = 0x4000;
inline constexpr u32 UseIPProtocolAuto = 0x8000;
inline constexpr u32 MemoryTestAvailable = 0x10000;
inline constexpr u32 EncryptionEnabled = 0x20000;
inline constexpr u32 ServerInTray = 0x40000;
inline constexpr u32 UseUpdLog = 0x80000;
inline constexpr u32 RunFromCD = 0x100000;
inline constexpr u32 ServerStopping = 0x400000;
inline constexpr u32 OsRunAccountReady = 0x800000;
inline constexpr u32 QdfLoadFailed = 0x2000000;
inline constexpr u32 TCPIPInitialized = 0x4000000;
inline constexpr u32 TrayIconShown = 0x8000000;
inline constexpr u32 StopServerRequest = 0x10000000;
inline constexpr u32 StopClientsRequest = 0x20000000;
inline constexpr u32 ResidentsStarted = 0x40000000;
inline constexpr u32 ResidentTaskRunning = 0x80000000;
inline constexpr u32 kServerRunTimeMask = 0xFFFFF;
}  // namespace SrvFlag

// dwScanFlags bits (and, for bits 5-10, dwPacksAvailable).
namespace ScanFlag {
inline constexpr u32 TurboMode = 0x1;
inline constexpr u32 SkipIntegrity = 0x2;
inline constexpr u32 NoScanning = 0x4;
inline constexpr u32 SkipAllPack = 0x10;
inline constexpr u32 SkipExePack = 0x20;
inline constexpr u32 SkipZipPack = 0x40;
inline constexpr u32 SkipMimePack = 0x80;
inline constexpr u32 SkipMapiPack = 0x100;
inline constexpr u32 SkipExchangePack = 0x200;
inline constexpr u32 SkipNotesPack = 0x400;
}  // namespace ScanFlag

// dwOSFlags bits, read by the system tests (aIsNT and its neighbours).
namespace OsFlag {
inline constexpr u32 Admin = 0x1;
inline constexpr u32 Win4 = 0x2;
inline constexpr u32 NTValidSP = 0x4;
inline constexpr u32 Orx = 0x8;
inline constexpr u32 NT = 0x10;
inline constexpr u32 Win95 = 0x20;
inline constexpr u32 Win98 = 0x40;
inline constexpr u32 NTServer = 0x100;
inline constexpr u32 Win95OSR2 = 0x200;
inline constexpr u32 NT2000 = 0x400;
inline constexpr u32 Win98SE = 0x800;
}  // namespace OsFlag

// The process's view of the record; valid between a successful qncoreInitialize and the last
// qncoreClose, null otherwise.
QN_API SServerCfg* globalServerCfg;

// True when any bit of mask is set; mask 0x8000 needs bit 6 as well.
QN_API bool qnscfgIsFlags(u32 mask);
// Atomic dwFlags |= mask and dwFlags &= ~mask.
QN_API void qnscfgSetFlags(u32 mask);
QN_API void qnscfgDelFlags(u32 mask);
// dwFlags as the server decides by. Every process of the server's group maps the record writable,
// so SessionEnding (every session then holds every task right) and ServerStopping (requests are
// then answered without being carried out) count only as this process set them itself.
QN_API u32 qnscfgServerFlags();
// dwScanFlags and dwMinTestFileSize as scans go by: in a server, as it read them from its settings
// at its start (the record's copies are writable by the server's group, and a file below the size
// or a scan flag set there would go unchecked); elsewhere, the record's.
QN_API u32 qnscfgScanFlags();
QN_API u32 qnscfgMinTestFileSize();
// One of the record's names for files (szTemporaryFileBase, szBackupFileType, szNewFileType,
// szStampFileType, szBatchProcessFileType ...), or def where empty: in a server, as it read it from
// its settings at its start (through the record's copies the server's group would pick the names
// of the server's own files, its users and tasks files among them); elsewhere, the record's.
QN_API std::string qnscfgFileName(char (SServerCfg::*field)[32], const char* def);
// address (IPv4, network order) equals addrLocal and name is null, empty or szDNS (any case).
QN_API bool qnscfgIsThisComputer(const u32* address, const char* name);
QN_API bool qnscfgIsThisComputerEx(u32 id);
// True while the server's event "q32Engin.evt" exists.
QN_API bool qnscfgIsServerRunning();
// The next value of the computer-wide handle counter (first 1); 0 without a record.
QN_API u32 qnscfgGetNewHandle();
// CRC-32 of the upper-cased "\<computer>\<second>"; the first argument is not read.
QN_API u32 qnscfgGetComputerID(u32 ignored, const char* second, const char* computer);
// Reads the update entries again from the ini file.
QN_API void qnscfgUpdateRefresh();

namespace qn {

// Names of the record's objects.
inline constexpr char kServerCfgMappingName[] = "q32Engin.mem";
inline constexpr char kHandleLockName[] = "q32handl.evt";
inline constexpr char kServerEventName[] = "q32Engin.evt";

// Process-local table that stands in for the pointers the record used to hold: the owner registers
// its object and stores the marker in the record; a marker that this process did not hand out (or
// that was dropped) gives null. Thread-safe.
u32 localMarkerAdd(void* object);
void* localMarkerGet(u32 marker);
void localMarkerRemove(u32 marker);

}  // namespace qn
