// CSimpleFoundList: every finding of QnLite's current scan. The task control's callback thread
// adds findings and settles pending file actions; the user-interface thread reads, sorts, removes
// and empties. Every operation takes the store's lock; nobody reads an item outside it (readers
// get copies), so the array may grow or be sorted at any time.
//
// The records stay where they are while they are in the store (the array holds pointers), so the
// user-interface thread may hand them to the result operations, which change them in place; only
// that thread removes or empties.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "protocol/message.h"

// A copy of one finding: the record without its move-target pointer, and the target itself.
struct FoundRow {
  FoundItem item{};
  std::string moveTarget;
  std::uint64_t serial = 0;  // the finding's own number in this store, never reused
};

inline constexpr u32 kSortDescending = 0x10000;

// Object names that begin with '*' are system objects ("*MEM", "*BOOTA", ...).
bool IsSystemObject(const FoundItem& item);
u32 OperationOf(const FoundItem& item);
// Unhandled: no operation done or a status other than success, system objects aside.
bool IsUnhandled(const FoundItem& item);
// The order of the results list's columns: 0 name, 1 kind, 2 operation (plus kSortDescending).
// Negative, 0 or positive.
int CompareFound(const FoundItem& a, const FoundItem& b, u32 code);

class CSimpleFoundList {
 public:
  CSimpleFoundList() = default;
  ~CSimpleFoundList();
  CSimpleFoundList(const CSimpleFoundList&) = delete;
  CSimpleFoundList& operator=(const CSimpleFoundList&) = delete;

  // Appends the finding of a MSG_OBJECT_RESULT body; callerRecord goes into the record for the
  // file operations (its third word the task). The index, or -1 without memory. *copy (when
  // given) receives the new row.
  long Add(const MessageBody& result, const u32* callerRecord, FoundRow* copy = nullptr);
  // Frees the item at index; an index outside the store is ignored.
  void Remove(size_t index);
  void Empty();
  size_t Size() const;
  u32 UnhandledCount() const;
  void Sort(u32 code);
  // The first item still waiting (status 34605) for the reply's object name takes the reply's
  // status; its index, or -1.
  long SettlePending(const MessageBody& reply);
  // A copy of the row at index; false outside the store.
  bool Row(size_t index, FoundRow* out) const;
  // Carries what was done on a copy (operation bits, status, move target) back to the finding of
  // the same serial, wherever it is now; its index, or -1 when it is gone.
  long Update(const FoundRow& done);
  // The records at the given rows (rows outside the store are left out).
  std::vector<FoundItem*> Items(const std::vector<size_t>& rows) const;
  std::vector<FoundItem*> AllItems() const;
  // Counts the operations done: deleted, moved, repaired.
  void CountOperations(int* deleted, int* moved, int* repaired) const;

  // Runs fn under the store's lock (operations may be called inside it).
  void WithLock(const std::function<void()>& fn) const;

 private:
  struct Entry {
    std::uint64_t serial;
    std::unique_ptr<FoundItem> item;
  };
  static void release(Entry& entry);

  mutable std::recursive_mutex lock_;
  std::vector<Entry> items_;
  std::uint64_t nextSerial_ = 1;
};
