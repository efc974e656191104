// The engine table: six engine slots, each a record of seventeen entry points, the engine
// sessions that scan jobs open and close, the fan-out scan of one object over the engines of a
// session, the forwarders to single engines, and the masking protocol of the signature memory.
//
// Thread contract: one re-entrant lock (the engine session lock) guards the session list, the
// session counter, the masking state and the table's rare changes. Engines are called outside
// it, concurrently from several scan jobs, each job with its own engine session handles.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engines/object_view.h"
#include "engine/engines/virus_info.h"
#include "platform/win/types.h"

struct ScanObject;     // the scan-object layer's record of one object
struct RepairRequest;  // the file actions' repair request

inline constexpr u32 kEngineSlots = 6;
inline constexpr u32 kEngineStandard = 0;
inline constexpr u32 kEnginePolymorphic = 1;
inline constexpr u32 kEngineMacro = 2;
inline constexpr u32 kEngineIntegrity = 3;
inline constexpr u32 kEngineEmulation = 4;
inline constexpr u32 kEngineVba = 5;

// Log names of the slots, in slot order.
extern const char* const kEngineLogNames[kEngineSlots];

// Engine flags (a task's `FlagsEngine`) that the table looks at.
inline constexpr u32 kEngineFlagCompoundOnlyMacro = 0x20000000u;

using EngineHandle = std::uintptr_t;

// Test whether an object exists, and the unpacking module's member lookup, as the integrity
// engine's scan of deleted files receives them.
using EngineExistsFn = bool (*)(const char* name);
using EngineGetFileDataFn = u32 (*)(const char* name, void* findData, u32* packId,
                                    i32* memberOffset);

// What the engines fill for one object; the scan job makes and zeroes it.
struct ScanResultBlock {
  u32 attributes = 0;  // detection attribute word, or the integrity engine's change flags
  i32 engine = -1;     // slot that made the detection
  u32 engineResults[kEngineSlots] = {};
  char data[48] = {};  // detection name (NUL-terminated) or change data
};

// The seventeen entry points of an engine slot; a null entry is an operation the engine does
// not offer.
struct EngineOps {
  u32 (*EngineInit)() = nullptr;
  u32 (*EngineClose)() = nullptr;
  u32 (*EngineOpenSession)(EngineHandle* handle) = nullptr;
  u32 (*EngineCloseSession)(EngineHandle handle) = nullptr;
  u32 (*EngineToggleMask)() = nullptr;
  u32 (*EngineToggleMask2)() = nullptr;
  u32 (*EngineScan)(const ObjectView& object, ScanResultBlock* result, EngineHandle handle,
                    u32 flagsEngine) = nullptr;
  u32 (*EngineScanDeleted)(const char* area, char* listFile /*260*/, EngineExistsFn exists,
                           EngineGetFileDataFn getFileData) = nullptr;
  u32 (*EngineRepair)(ScanObject* object, RepairRequest* request) = nullptr;
  u32 (*EngineGetVirusCount)(u32* count) = nullptr;
  u32 (*EngineListViruses)(u32 count, SVirusInfo* out) = nullptr;
  u32 (*EngineGetDataTime)(u32* time) = nullptr;
  u32 (*EngineGetDataVersion)(u32* version) = nullptr;
  u32 (*EngineGetDbSize)(u32* size) = nullptr;
  u32 (*EngineIgnoreChange)(const char* name) = nullptr;
  u32 (*EngineAcceptChange)(const char* name) = nullptr;
  u8 (*EngineIsKnown)(const char* name) = nullptr;
};

// How the table is filled at start. The server passes the engines it has; tests pass fakes.
struct EngineSetup {
  // Entry points offered for each slot (null = the engine does not exist in this build).
  std::array<const EngineOps*, kEngineSlots> engines{};
  // Tells whether the definitions file can be loaded; false leaves slots 0, 1, 2 and 5 empty.
  std::function<bool()> definitionsPresent;
  bool skipIntegrity = false;
  // Receives one line per engine set-up: (log name, result).
  std::function<void(const char* name, u32 result)> initLog;
};

// One open engine session.
struct ScanSession {
  u32 number = 0;
  EngineHandle handles[kEngineSlots] = {};
};

class EngineTable {
 public:
  EngineTable() = default;
  EngineTable(const EngineTable&) = delete;
  EngineTable& operator=(const EngineTable&) = delete;
  ~EngineTable();

  // Fills the table and sets up every engine. 0; 8 when the standard engine could not get its
  // signature memory (the server cannot start without it). `definitionsMissing` tells whether the
  // definitions could not be loaded (the caller sets its `QdfLoadFailed` bit from it).
  u32 EnginesStart(const EngineSetup& setup, bool* definitionsMissing = nullptr);
  // Closes every engine that was set up; the table is empty afterwards. 0.
  u32 EnginesStop();

  u32 EngineSessionOpen(u32* number, u32 engineMask);
  u32 EngineSessionClose(u32 number);
  // Explicit masking for readers of physical memory: (false, true) before the read, (true, true)
  // after it. Overlapping reads nest: the records are unmasked again only after the last one.
  u32 EngineMaskControl(bool unmask, bool hold);
  u32 EnginesScanObject(const ObjectView& object, ScanResultBlock* result, u32 session,
                        u32 flagsEngine);

  u32 EnginesScanDeleted(const char* area, u32 session, char* listFile, EngineExistsFn exists,
                         EngineGetFileDataFn getFileData);
  u32 EnginesRepair(ScanObject* object, RepairRequest* request, i32 detectingEngine);
  u32 EnginesVirusCount(u32* total);
  // `capacity` records are available at `out` (the caller sized it with EnginesVirusCount).
  u32 EnginesListViruses(SVirusInfo* out, u32 capacity, u32* filled = nullptr);
  u32 EnginesDataTime(u32* time);
  u32 EnginesDataVersion(u32* version);
  u32 EnginesDbSize(u32* size);
  u32 EnginesIgnoreChange(const char* name);
  u32 EnginesAcceptChange(const char* name);
  bool EnginesIsKnown(const char* name);

  // Observers for the server's status and for tests.
  bool hasEngine(u32 slot) const;
  u32 engineMask() const;  // the slots set up, by bit
  bool unmasked() const;
  bool held() const;
  std::size_t sessionCount() const;

 private:
  EngineOps slot(u32 index) const;
  void toggleLocked();

  mutable std::recursive_mutex lock_;
  std::condition_variable_any unmaskedChanged_;
  std::array<EngineOps, kEngineSlots> slots_{};
  std::vector<ScanSession> sessions_;
  u32 counter_ = 0;
  bool unmasked_ = false;
  bool held_ = false;
  u32 memoryReads_ = 0;
};

// The server's one table and its entry points.
EngineTable& engineTable();
u32 EnginesStart(const EngineSetup& setup, bool* definitionsMissing = nullptr);
u32 EnginesStop();
u32 EngineSessionOpen(u32* number, u32 engineMask);
u32 EngineSessionClose(u32 number);
u32 EngineMaskControl(bool unmask, bool hold);
u32 EnginesScanObject(const ObjectView& object, ScanResultBlock* result, u32 session,
                      u32 flagsEngine);

// Brackets a read of physical memory: the signature records stay masked for its whole life,
// whichever way the read ends.
class MemoryReadMaskGuard {
 public:
  explicit MemoryReadMaskGuard(EngineTable& table) : table_(table) {
    table_.EngineMaskControl(false, true);
  }
  ~MemoryReadMaskGuard() { table_.EngineMaskControl(true, true); }
  MemoryReadMaskGuard(const MemoryReadMaskGuard&) = delete;
  MemoryReadMaskGuard& operator=(const MemoryReadMaskGuard&) = delete;

 private:
  EngineTable& table_;
};
