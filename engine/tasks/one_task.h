// COneTask: one task of the store: its property block, run flags, the sessions that locked it or
// prepared it, the current run and the objects fed to it.
//
// Every property read and change happens under the task's own lock, so a save never copies a
// block half-changed. The run flags are one atomic word: the dispatcher, the run thread and the
// job's threads each set and clear only their own bits. The sessions are written on the
// dispatcher thread only.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/object_locked.h"
#include "core/threads.h"
#include "engine/tasks/property_block.h"
#include "engine/tasks/scan_job.h"

namespace qn::tasks {

// Run flags.
inline constexpr u32 kTaskNew = 0x1;
inline constexpr u32 kTaskChanged = 0x2;
inline constexpr u32 kTaskDeleted = 0x4;
inline constexpr u32 kTaskTemporary = 0x100;
inline constexpr u32 kTaskRunning = 0x100000;
inline constexpr u32 kTaskPaused = 0x200000;
inline constexpr u32 kTaskStopAsked = 0x400000;

// FlagsType bit of a resident task (listed only on request, not a reason to save).
inline constexpr u32 kTypeResident = 0x100000;

// Longest property block a task may grow to; a change beyond it is refused with 8.
inline constexpr size_t kMaxBlockSize = 1u << 20;
// Most objects that may wait in a task's fed list.
inline constexpr size_t kMaxFedObjects = 65536;

class COneTask : public CObjectLocked {
 public:
  COneTask(u32 handle, PropertyBlock block, u32 runFlags)
      : handle_(handle), block_(std::move(block)), runFlags_(runFlags) {}

  u32 handle() const { return handle_; }

  // ---- properties (under the task's lock) ----
  std::string property(std::string_view key);
  std::optional<std::string> findProperty(std::string_view key);
  // 0 (changed or not), or 8 when the block would grow past kMaxBlockSize. A change sets
  // kTaskChanged.
  u32 setProperty(std::string_view key, std::string_view value);
  // Appends value to the present value (sets it when absent). 0 or 8.
  u32 addProperty(std::string_view key, std::string_view value);
  bool removeProperty(std::string_view key);
  size_t removePropertyPrefix(std::string_view prefix,
                              const std::function<bool(std::string_view)>& keep);
  void forEachProperty(const std::function<void(std::string_view, std::string_view)>& f);
  // A consistent copy of the block and the change count it belongs to.
  PropertyBlock snapshot(u64* changeCount = nullptr);
  u64 changeCount();

  // ---- run flags ----
  u32 runFlags() const { return runFlags_.load(); }
  bool has(u32 bits) const { return runFlags_.load() & bits; }
  void setFlags(u32 bits) { runFlags_.fetch_or(bits); }
  void clearFlags(u32 bits) { runFlags_.fetch_and(~bits); }
  // After a save: clears kTaskNew, and kTaskChanged unless the block changed after the snapshot
  // of savedCount.
  void markSaved(u64 savedCount);

  // ---- sessions ----
  u32 lockingSession() const { return locking_.load(); }
  void setLockingSession(u32 s) { locking_ = s; }
  u32 runSession() const { return run_.load(); }
  void setRunSession(u32 s) { run_ = s; }

  // ---- the current run ----
  std::shared_ptr<ScanJob> job();
  void setJob(std::shared_ptr<ScanJob> job);
  QNTHREAD runThread() const { return runThread_.load(); }
  void setRunThread(QNTHREAD t) { runThread_ = t; }

  // ---- fed objects ----
  // 0, or 8 when the list is full.
  u32 feed(FedObject object);
  // 0 and the oldest entry, or 259 when the list is empty.
  u32 takeFed(FedObject& out);
  bool waitFed(u32 timeoutMs);

 private:
  // Under m_cs: a change happened.
  void changed();

  const u32 handle_;
  PropertyBlock block_;
  u64 changes_ = 0;
  std::atomic<u32> runFlags_;
  std::atomic<u32> locking_{0}, run_{0};
  std::atomic<QNTHREAD> runThread_{0};
  std::shared_ptr<ScanJob> job_;
  std::deque<FedObject> fed_;
  std::condition_variable_any fedCv_;
};

}  // namespace qn::tasks
