// Named kernel objects shared by the processes of one computer: memory mappings, events and
// instance locks. Each object is a file in the runtime directory (runtime_dir.h), mode 0660; mappings
// and events are mapped shared.
//
// Lifetime is that of a Windows object: it exists while some process holds it. Every holder keeps
// a shared OFD lock on byte 1 of the file; whoever takes the guard lock (byte 0) and then finds no
// holder knows the file is new or stale and (re)initialises it from zero. The creator may keep the
// guard until its contents are filled (publish()), so no other process ever sees a half-filled
// object, and a creator killed while filling leaves nothing: the next opener creates afresh.
//
// Results follow Win32: factories return null and set the last error on failure; a create that
// found the object already held sets the last error to 183 (kErrAlreadyExists), a new one to 0.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/win/types.h"
#include "platform/win/wait.h"

namespace plat {

class NamedObjectFile;

class SharedMapping {
 public:
  // Creates a zero-filled mapping of size bytes, or opens the one that exists (its own size then
  // counts). With holdUntilPublished a new mapping stays private to the caller until publish():
  // other openers of the name wait for it.
  static std::unique_ptr<SharedMapping> create(std::string_view name, size_t size,
                                               bool holdUntilPublished = false);
  // Opens an existing mapping; null with last error 2 when no process holds one of that name.
  static std::unique_ptr<SharedMapping> open(std::string_view name);
  // A mapping that only this process writes: an object of that name held by others is not
  // adopted but unlinked (they keep what they mapped), and a new file is made exclusively with
  // mode (0640: the group may read it, nobody else may write it). Private until publish().
  static std::unique_ptr<SharedMapping> createOwned(std::string_view name, size_t size,
                                                    unsigned mode);
  // Opens a held mapping for reading, mapped read-only (data() must not be written). Null with
  // last error 2 when nobody holds it, 5 when its file is not this account's or root's or others
  // may write it.
  static std::unique_ptr<SharedMapping> openReadOnly(std::string_view name);

  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* data() const;
  size_t size() const;
  // True when this call made the object (it was zero-filled for us).
  bool created() const;
  // Lets waiting openers in; idempotent. The destructor publishes too.
  void publish();

 private:
  explicit SharedMapping(std::unique_ptr<NamedObjectFile> file);
  std::unique_ptr<NamedObjectFile> file_;
};

class NamedEvent {
 public:
  // Creates an event (manual or auto reset, initial state) or opens the existing one, whose kind
  // and state are kept.
  static std::unique_ptr<NamedEvent> create(std::string_view name, bool manualReset,
                                            bool initialState);
  // Opens an existing event; null with last error 2 when none exists.
  static std::unique_ptr<NamedEvent> open(std::string_view name);
  // True when some process holds an event of that name.
  static bool exists(std::string_view name);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool set();
  bool reset();
  // kWaitObject0 when signalled (an auto-reset event is then reset for the one waiter that got
  // it), kWaitTimeout after timeoutMs (kInfinite: no limit).
  u32 wait(u32 timeoutMs);
  bool manualReset() const;
  bool created() const;

 private:
  explicit NamedEvent(std::unique_ptr<NamedObjectFile> file);
  std::unique_ptr<NamedObjectFile> file_;
};

// A lock that one process at a time holds, for a program that runs once per computer. Only that
// program takes it: clients never open it, so no client can keep a dead holder's lock alive, and the
// kernel drops it when the holder ends, however it ends.
class InstanceLock {
 public:
  // Takes the lock. One still held is tried again for up to graceMs, since the kernel may drop a
  // killed process's locks a little after the process was reaped. Null with last error 183 when
  // another process keeps holding it, or with the system error.
  static std::unique_ptr<InstanceLock> acquire(std::string_view name, u32 graceMs);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plat
