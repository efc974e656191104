// QnIntegDb1: the integrity database module. One record per scanned file holding the fingerprint
// the last scan saw and the one the user accepted, kept in "dbfInt1.dat" in the DBF folder. The
// server binds the twelve dbf* exports by name; every export but dbfInitialize and dbfClose runs
// under the module's lock.
#pragma once
#include "platform/win/types.h"

class ObjectAccess;
struct ScanResultBlock;
struct SThreadStart;

#define QNINTEGDB_API extern "C" __attribute__((visibility("default")))

inline constexpr u32 kIntegrityRecordSize = 156;
inline constexpr u32 kFingerprintSize = 64;

// Record flags.
inline constexpr u32 kIntegNew = 0x1, kIntegDeleted = 0x2, kIntegSaved = 0x4, kIntegCompared = 0x8,
                     kIntegAttributes = 0x10, kIntegCreation = 0x20, kIntegLastWrite = 0x40,
                     kIntegSize = 0x80, kIntegContent = 0x100, kIntegSecurity = 0x200,
                     kIntegUnconfirmed = 0x10000000, kIntegContentRead = 0x20000000;
inline constexpr u32 kIntegChangeBits = 0x3F3;
inline constexpr u32 kIntegReportedMask = 0x200003F3;
// Scan flags.
inline constexpr u32 kIntegIgnoreArchive = 0x1000000, kIntegNoContent = 0x2000000,
                     kIntegContentIfChanged = 0x4000000;

QNINTEGDB_API u32 dbfInitialize();
QNINTEGDB_API u32 dbfClose();
QNINTEGDB_API u32 dbfInitializeDatabase(u8* created);
QNINTEGDB_API u32 dbfCloseDatabase();
QNINTEGDB_API u32 dbfScan(ObjectAccess* access, ScanResultBlock* result, u32 scanFlags);
QNINTEGDB_API u32 dbfScanDeleted(const char* area, char* listFile, const char* tempPrefix,
                                 void* existenceTest, void* memberFindData);
QNINTEGDB_API u32 dbfIgnore(const char* path, u8 accept, u32* flagsBefore);
QNINTEGDB_API u32 dbfIsHere(const char* path);
QNINTEGDB_API u32 dbfGetSize();
QNINTEGDB_API u32 dbfMaintenance(u32* kept, u32* removed, u8 confirm, SThreadStart* thread);
QNINTEGDB_API u32 dbfGetRepairData(const char* path, u8* fingerprint);
QNINTEGDB_API u32 dbfSetRepaired(const char* path);

namespace qn::integdb {
// Seconds clock of the module; tests set another (nullptr restores time()).
__attribute__((visibility("default"))) void setClock(u32 (*now)());
// The security CRC of a file: uid, gid, mode and its access ACL; 0 when it cannot be read.
__attribute__((visibility("default"))) u32 securityCrc(const char* path);
}  // namespace qn::integdb
