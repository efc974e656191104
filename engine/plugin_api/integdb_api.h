// The integrity database module's interface: the twelve dbf* exports the server binds by name
// (the integrity engine, [Server] DbfEngine), the record flags a scan reports in the result
// block's attributes and the scan flags the engine passes. The module reads an object through the
// engine's ObjectAccess and answers in the engine table's result block, both included here.
#pragma once
#include "engine/engines/engine_table.h"
#include "engine/scan/object_access.h"
#include "platform/win/types.h"

struct SThreadStart;

#define QNINTEGDB_API extern "C" __attribute__((visibility("default")))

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
