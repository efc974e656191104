// A shared mapping of the first bytes of an open file that survives the file being cut while it is
// mapped. Reading a mapped page that no longer has file behind it raises SIGBUS; for the pages of
// a guarded mapping a process-wide handler puts zeros in place of that page and every later one
// instead, and the mapping reports faulted(). Any other SIGBUS goes on to the handler that was
// there before.
//
// Owner: one thread at a time. Any number of mappings may exist at once (up to kGuardedSlots;
// beyond that map() answers 1450 and the caller reads the file instead).
#pragma once
#include <cstddef>

#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kGuardedSlots = 4096;

class GuardedMapping {
 public:
  GuardedMapping() = default;
  ~GuardedMapping() { unmap(); }
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  // Maps [0, size) of `fd` read-only, or read-write (changes reach the file) when writable. Any
  // mapping held before is dropped first. 0; 87 for a size of 0; 1450 when every slot is taken;
  // else the error of mmap.
  u32 map(int fd, u64 size, bool writable);
  void unmap();

  bool mapped() const { return base_ != nullptr; }
  const u8* data() const { return static_cast<const u8*>(base_); }
  u8* writableData() const { return writable_ ? static_cast<u8*>(base_) : nullptr; }
  u64 size() const { return size_; }
  // True once any page of the mapping was found without its file (it reads as zeros since).
  bool faulted() const;
  // Gives back the memory of the read-only mapping's pages below `upTo` (bytes from the start):
  // a reader that walks the mapping once keeps only what it reads now, whatever the file's size.
  // Pages given back read from the file again when touched; a writable mapping keeps its pages.
  void release(u64 upTo) const;

 private:
  void* base_ = nullptr;
  u64 size_ = 0;
  int slot_ = -1;
  bool writable_ = false;
  mutable u64 released_ = 0;  // pages below this offset were given back
};

}  // namespace plat
