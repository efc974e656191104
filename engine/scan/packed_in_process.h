// CPackedInProcess: which containers are being scanned member by member, so that the file actions
// leave them alone meanwhile. A multiset of keys (aGenerateCRCString of the container's name).
// One global instance for the whole server, and one per scan job listing what that job added
// (so the job's end can take back exactly those). Every call takes the instance's lock.
#pragma once
#include <chrono>
#include <map>
#include <set>

#include "core/object_locked.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/types.h"

class CPackedInProcess : public CObjectLocked {
 public:
  // Adds one entry for the container.
  void Add(const char* container);
  // Removes every entry of the container; with a task, then tells the packs that the task is done
  // with it (qnunpackFileProcClose, when the unpacking module is bound).
  void Remove(const char* container, const UnpackTask* task = nullptr);
  // Removes from this instance, for every key that `job` holds, every entry with that key.
  void RemoveAll(CPackedInProcess& job);
  // 0 when nothing of the name (an object name's text, qn::objectNameText) is being scanned;
  // 34605 RC_CONTAINER_IN_USE when the name's container (the file a member name begins with, or
  // the file itself) is in the set, or, for a
  // store name ("*MAPI\..." / "*EXCH\..."), the name or any part of it that ends before one of
  // its backslashes is; otherwise 0 for a store name and the error of finding a real file in any
  // other name (2).
  u32 IsInUse(const char* name);

  // Whether a scan let go of the container (its own name, not a member's) within `within`: the
  // file actions still gather its members' actions then, which its scan's client sends as it
  // catches up.
  bool ReleasedWithin(const char* container, std::chrono::steady_clock::duration within);

  size_t count();
  bool holds(const char* container);

 private:
  // Under the lock: the key is no longer read now.
  void released(u32 key);

  std::multiset<u32> keys_;
  std::map<u32, std::chrono::steady_clock::time_point> released_;  // pruned as entries go
};

// The server's global instance.
CPackedInProcess& packedInProcess();
