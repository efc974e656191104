/*
 * Keeps the entry points of the engines by slot and carries the server's requests to them.
 * EnginesStart fills and initialises the slots, EngineSessionOpen gathers the engines' handles
 * under one number, EnginesScanObject runs an object through those handles, and EngineSessionClose
 * and EnginesStop undo the opening and the start. Slots, sessions and masking state share one
 * re-entrant lock; scans and single-engine forwarders copy what they need under it and call the
 * engine after letting it go. Scanning needs the records unmasked, which normally lasts from the
 * first session opened to the last one closed.
 */
#include "engine/engines/engine_table.h"

#include <algorithm>
#include <chrono>

#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

const char* const kEngineLogNames[kEngineSlots] = {
    "Standard viruses Engine", "Polymorphic viruses Engine", "Macro viruses Engine",
    "Integrity Engine",        "Emulation Engine",           "VBA viruses Engine"};

namespace {

bool engineUsesDefinitions(u32 slot) {
  return slot == kEngineStandard || slot == kEnginePolymorphic || slot == kEngineMacro ||
         slot == kEngineVba;
}

// Runs an engine entry and turns anything it throws into `onThrow`.
template <typename F>
u32 guarded(u32 onThrow, F&& call) {
  // An exception ends here as a result code, so the caller's loop goes on: EnginesStop, for
  // example, still closes the remaining engines when one of them throws.
  try {
    return call();
  } catch (...) {
    return onThrow;
  }
}

}  // namespace

EngineTable::~EngineTable() { EnginesStop(); }

// Returns a copy of the record, so the caller can run an entry without holding the lock. The index
// is not checked and must be below kEngineSlots.
EngineOps EngineTable::slot(u32 index) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return slots_[index];
}

bool EngineTable::hasEngine(u32 index) const {
  const EngineOps ops = slot(index);
  return ops.EngineInit != nullptr || ops.EngineScan != nullptr;
}

// Slots 0 and 3 in use give 1 | 8 = 9. The lock is taken anew for each slot, so a start or stop
// running alongside can show up in only part of the mask.
u32 EngineTable::engineMask() const {
  u32 mask = 0;
  for (u32 i = 0; i < kEngineSlots; ++i)
    if (hasEngine(i)) mask |= 1u << i;
  return mask;
}

bool EngineTable::unmasked() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return unmasked_;
}

bool EngineTable::held() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return held_;
}

std::size_t EngineTable::sessionCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return sessions_.size();
}

// Works in two passes: the first copies in the slots that qualify, the second initialises them.
// The table is cleared without calling EngineClose, so engines from an earlier start must go
// through EnginesStop first.
u32 EngineTable::EnginesStart(const EngineSetup& setup, bool* definitionsMissing) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  slots_ = {};
  // Without a callback the definitions count as missing.
  const bool definitions = setup.definitionsPresent ? setup.definitionsPresent() : false;
  if (definitionsMissing) *definitionsMissing = !definitions;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    // The emulation slot stays empty even when the setup offers an engine for it.
    if (!setup.engines[i] || i == kEngineEmulation) continue;
    if (engineUsesDefinitions(i) && !definitions) continue;
    if (i == kEngineIntegrity && setup.skipIntegrity) continue;
    slots_[i] = *setup.engines[i];
  }
  u32 status = 0;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    if (!slots_[i].EngineInit) continue;
    const u32 rc = guarded(RC_EXCEPTION, [&] { return slots_[i].EngineInit(); });
    if (setup.initLog) setup.initLog(kEngineLogNames[i], rc);
    // An engine that fails is dropped and the start goes on without it. Only the standard engine
    // running out of memory is reported to the caller; its other errors reach just initLog.
    if (rc != 0) {
      slots_[i] = {};
      if (i == kEngineStandard && rc == plat::kErrNotEnoughMemory) status = rc;
    }
  }
  return status;
}

// Sessions still open are forgotten without EngineCloseSession, and their numbers are refused from
// then on. The session counter is kept, so the next start does not begin again with the same
// numbers. A scan already past the lock goes on with its own copies of the entries.
u32 EngineTable::EnginesStop() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (u32 i = 0; i < kEngineSlots; ++i) {
    if (slots_[i].EngineClose) guarded(0, [&] { return slots_[i].EngineClose(); });
  }
  slots_ = {};
  sessions_.clear();
  unmasked_ = false;
  held_ = false;
  memoryReads_ = 0;
  return 0;
}

// One entry serves both directions, so a call too many would reverse the state. Callers therefore
// hold the lock, test unmasked_ first and update it afterwards.
void EngineTable::toggleLocked() {
  if (slots_[kEngineStandard].EngineToggleMask) {
    guarded(0, [&] { return slots_[kEngineStandard].EngineToggleMask(); });
  }
}

u32 EngineTable::EngineSessionOpen(u32* number, u32 engineMask) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (number) *number = 0;
  ScanSession session;
  // The counter advances on every attempt and never hands out 0.
  if (++counter_ == 0) ++counter_;
  session.number = counter_;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    // Asking for an empty slot is no error: its handle stays 0, and later calls take 0 as not
    // taking part in the session.
    if (!(engineMask & (1u << i)) || !slots_[i].EngineOpenSession) continue;
    const u32 rc =
        guarded(RC_EXCEPTION, [&] { return slots_[i].EngineOpenSession(&session.handles[i]); });
    if (rc != 0) {
      // All or nothing: the engines opened before the failing one are closed again and no session
      // is stored. The number already drawn is not reused, and the caller keeps the 0 written at
      // the top.
      for (u32 k = 0; k < i; ++k) {
        if (session.handles[k] && slots_[k].EngineCloseSession) {
          guarded(0, [&] { return slots_[k].EngineCloseSession(session.handles[k]); });
        }
      }
      return rc;
    }
  }
  sessions_.push_back(session);
  // Only the change from masked to unmasked toggles; further sessions find the records unmasked.
  // During a hold the state is left to EngineMaskControl.
  if (!held_ && !unmasked_) {
    toggleLocked();
    unmasked_ = true;
    unmaskedChanged_.notify_all();
  }
  if (number) *number = session.number;
  return 0;
}

u32 EngineTable::EngineSessionClose(u32 number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const ScanSession& s) { return s.number == number; });
  if (number == 0 || it == sessions_.end()) return plat::kErrInvalidParameter;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    if (it->handles[i] && slots_[i].EngineCloseSession) {
      guarded(0, [&] { return slots_[i].EngineCloseSession(it->handles[i]); });
    }
  }
  sessions_.erase(it);
  // The records are masked again once no session is left that could scan.
  if (!held_ && unmasked_ && sessions_.empty()) {
    toggleLocked();
    unmasked_ = false;
  }
  return 0;
}

// A call with hold counts memory reads and overrides the sessions; one without hold only follows
// whether sessions exist. Two overlapping reads take memoryReads_ through 1, 2, 1, 0: the step to
// 1 at the start masks, the step to 0 at the end unmasks, and the two between return early.
u32 EngineTable::EngineMaskControl(bool unmask, bool hold) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A plain request during a hold is ignored, yet still reports success.
  if (held_ && !hold) return 0;
  if (hold) {
    // Reads of physical memory may overlap: the first one masks, the last one unmasks, and the
    // ones in between leave the state alone.
    if (!unmask) {
      if (memoryReads_++ != 0) {
        held_ = true;
        return 0;
      }
    } else {
      if (memoryReads_ > 0) --memoryReads_;
      if (memoryReads_ != 0) {
        held_ = true;
        return 0;
      }
    }
  }
  if (unmask) {
    if (!unmasked_ && (hold || !sessions_.empty())) {
      toggleLocked();
      unmasked_ = true;
      unmaskedChanged_.notify_all();
    }
  } else if (unmasked_ && (hold || sessions_.empty())) {
    toggleLocked();
    unmasked_ = false;
  }
  held_ = hold;
  return 0;
}

// Asks the session's engines in slot order and returns the first result that is neither 0 nor
// RC_NOT_FOR_ENGINE. Slots after that one keep whatever engineResults held before, which is why
// the block must arrive zeroed.
u32 EngineTable::EnginesScanObject(const ObjectView& object, ScanResultBlock* result,
                                   u32 sessionNumber, u32 flagsEngine) {
  ScanSession session;
  std::array<EngineOps, kEngineSlots> ops;
  {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    if (!unmasked_) {
      if (!held_) return plat::kErrInvalidParameter;
      // A memory read holds the records masked: wait for it to end.
      while (!unmasked_) unmaskedChanged_.wait_for(guard, std::chrono::milliseconds(100));
      held_ = false;
    }
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const ScanSession& s) { return s.number == sessionNumber; });
    if (sessionNumber == 0 || it == sessions_.end()) return plat::kErrInvalidParameter;
    // Copies let the engines run outside the lock, so several jobs can scan at once and a change
    // to sessions_ cannot pull the handles away.
    session = *it;
    ops = slots_;
  }
  const bool compoundOnly = (flagsEngine & kEngineFlagCompoundOnlyMacro) != 0;
  const bool compound = (object.binaryType & ~BINTYPE_BY_NAME) == BINTYPE_COMPOUND;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    u32 rc = RC_NOT_FOR_ENGINE;
    const bool skip = compoundOnly && !compound && (i == kEngineMacro || i == kEngineVba);
    if (session.handles[i] && ops[i].EngineScan && !skip) {
      rc = guarded(RC_EXCEPTION, [&] {
        return ops[i].EngineScan(object, result, session.handles[i], flagsEngine);
      });
    }
    // Having no decision counts as a clean pass, so the next engine is asked.
    if (rc == RC_NO_DECISION) rc = 0;
    result->engineResults[i] = rc;
    if (rc == RC_NOT_FOR_ENGINE) continue;
    if (rc != 0) return rc;
    if (object.wasCut()) break;  // the object is no longer there to be read
  }
  return 0;
}

u32 EngineTable::EnginesScanDeleted(const char* area, u32 sessionNumber, char* listFile,
                                    EngineExistsFn exists, EngineGetFileDataFn getFileData) {
  EngineHandle handle = 0;
  EngineOps ops;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const ScanSession& s) { return s.number == sessionNumber; });
    if (sessionNumber == 0 || it == sessions_.end()) return plat::kErrInvalidParameter;
    handle = it->handles[kEngineIntegrity];
    ops = slots_[kEngineIntegrity];
  }
  // The handle only proves that the session was opened with the integrity engine; it is not passed
  // on.
  if (!handle || !ops.EngineScanDeleted) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION,
                 [&] { return ops.EngineScanDeleted(area, listFile, exists, getFileData); });
}

u32 EngineTable::EnginesRepair(ScanObject* object, RepairRequest* request, i32 detectingEngine) {
  // Segment engines put their segment index above the slot number.
  const bool macro = (static_cast<u32>(detectingEngine) & 0xFFFF) == kEngineMacro;
  const EngineOps ops = slot(macro ? kEngineMacro : kEngineIntegrity);
  if (!ops.EngineRepair) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineRepair(object, request); });
}

u32 EngineTable::EnginesVirusCount(u32* total) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  u32 sum = 0;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    if (!slots_[i].EngineGetVirusCount) continue;
    u32 count = 0;
    const u32 rc = guarded(RC_EXCEPTION, [&] { return slots_[i].EngineGetVirusCount(&count); });
    if (rc != 0) {
      // The listing must agree with the count: a slot that cannot count lists nothing.
      slots_[i].EngineListViruses = nullptr;
      continue;
    }
    sum += count;
  }
  if (total) *total = sum;
  return 0;
}

u32 EngineTable::EnginesListViruses(SVirusInfo* out, u32 capacity, u32* filled) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  u32 position = 0;
  for (u32 i = 0; i < kEngineSlots; ++i) {
    if (!slots_[i].EngineGetVirusCount || !slots_[i].EngineListViruses) continue;
    u32 count = 0;
    if (guarded(RC_EXCEPTION, [&] { return slots_[i].EngineGetVirusCount(&count); }) != 0) {
      continue;
    }
    // Never past the caller's array, even when an engine's count grew since it was sized.
    count = std::min(count, capacity - position);
    if (count == 0) continue;
    SVirusInfo* at = out + position;
    if (guarded(RC_EXCEPTION, [&] { return slots_[i].EngineListViruses(count, at); }) != 0) {
      // position has not moved, so the next engine writes over anything the failed one left.
      continue;
    }
    for (u32 k = 0; k < count; ++k) {
      at[k].engine = i;
      // The index restarts at 0 for each engine, so only engine and index together identify an
      // entry.
      at[k].index = k;
    }
    position += count;
  }
  if (filled) *filled = position;
  return 0;
}

u32 EngineTable::EnginesDataTime(u32* time) {
  const EngineOps ops = slot(kEngineStandard);
  if (!ops.EngineGetDataTime) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineGetDataTime(time); });
}

u32 EngineTable::EnginesDataVersion(u32* version) {
  const EngineOps ops = slot(kEngineStandard);
  if (!ops.EngineGetDataVersion) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineGetDataVersion(version); });
}

u32 EngineTable::EnginesDbSize(u32* size) {
  const EngineOps ops = slot(kEngineIntegrity);
  if (!ops.EngineGetDbSize) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineGetDbSize(size); });
}

u32 EngineTable::EnginesIgnoreChange(const char* name) {
  const EngineOps ops = slot(kEngineIntegrity);
  if (!ops.EngineIgnoreChange) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineIgnoreChange(name); });
}

u32 EngineTable::EnginesAcceptChange(const char* name) {
  const EngineOps ops = slot(kEngineIntegrity);
  if (!ops.EngineAcceptChange) return plat::kErrNotSupported;
  return guarded(RC_EXCEPTION, [&] { return ops.EngineAcceptChange(name); });
}

// No integrity engine, or one that throws, gives the same answer as an unknown object.
bool EngineTable::EnginesIsKnown(const char* name) {
  const EngineOps ops = slot(kEngineIntegrity);
  if (!ops.EngineIsKnown) return false;
  try {
    return ops.EngineIsKnown(name) != 0;
  } catch (...) {
    return false;
  }
}

// The table is made on first use, which the language guards against concurrent callers, and its
// destructor stops the engines at process exit.
EngineTable& engineTable() {
  static EngineTable table;
  return table;
}

u32 EnginesStart(const EngineSetup& setup, bool* definitionsMissing) {
  return engineTable().EnginesStart(setup, definitionsMissing);
}
u32 EnginesStop() { return engineTable().EnginesStop(); }
u32 EngineSessionOpen(u32* number, u32 engineMask) {
  return engineTable().EngineSessionOpen(number, engineMask);
}
u32 EngineSessionClose(u32 number) { return engineTable().EngineSessionClose(number); }
u32 EngineMaskControl(bool unmask, bool hold) {
  return engineTable().EngineMaskControl(unmask, hold);
}
u32 EnginesScanObject(const ObjectView& object, ScanResultBlock* result, u32 session,
                      u32 flagsEngine) {
  return engineTable().EnginesScanObject(object, result, session, flagsEngine);
}
