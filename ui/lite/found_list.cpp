/*
 * Keeps findings as separately allocated records behind one lock, and compares, counts and changes
 * them. Add gives each record a serial, Row hands out a copy carrying it, and Update finds the
 * record again by that serial after sorting or removal has shifted the rows. A record owns its
 * move target as C heap memory, which release frees before the record goes. The lock is recursive
 * because Add calls Row, and WithLock runs functions that may call other operations.
 */
#include "ui/lite/found_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kOpMask = 0xF0000000u;

// Bounded by the field's size, so a name without a terminating zero is not read past its end.
std::string_view nameOf(const FoundItem& item) {
  return {item.name, strnlen(item.name, sizeof item.name)};
}

std::string_view virusOf(const FoundItem& item) {
  const auto* d = reinterpret_cast<const char*>(item.data);
  return {d, strnlen(d, sizeof item.data)};
}

int sign(int v) { return (v > 0) - (v < 0); }

template <class T>
int order(T a, T b) {
  return (a > b) - (a < b);
}

// Kind rank: other items first, then changed files, then viruses.
int kindRank(const FoundItem& item) {
  if (item.flags & FOUND_VIRUS) return 2;
  if (item.flags & FOUND_CHANGED) return 1;
  return 0;
}

}  // namespace

bool IsSystemObject(const FoundItem& item) { return item.name[0] == '*'; }

u32 OperationOf(const FoundItem& item) { return item.flags >> FOUND_OP_SHIFT; }

bool IsUnhandled(const FoundItem& item) {
  if (IsSystemObject(item)) return false;
  return (item.flags & kOpMask) == 0 || item.status != 0;
}

int CompareFound(const FoundItem& a, const FoundItem& b, u32 code) {
  // Negates the complete result, name tie-break included: 0x10001 is the reverse of code 1. The
  // flag is cleared first, so this recurses once.
  if (code & kSortDescending) return -CompareFound(a, b, code & ~kSortDescending);
  const int byName = sign(nameOf(a).compare(nameOf(b)));
  int r = 0;
  switch (code) {
    case 1:
      r = order(kindRank(a), kindRank(b));
      if (r == 0) {
        // The ranks are equal here, so testing a alone tells the kind of both.
        if (a.flags & FOUND_VIRUS)
          r = sign(virusOf(a).compare(virusOf(b)));
        else if (a.flags & FOUND_CHANGED)
          r = order(a.value316, b.value316);
        else
          r = order(a.status, b.status);
      }
      break;
    case 2:
      r = order(OperationOf(a), OperationOf(b));
      if (r == 0) r = order(a.status, b.status);
      // Both operations are equal at this point, so testing a is enough. A missing target sorts as
      // an empty one.
      if (r == 0 && OperationOf(a) == FOUND_OP_MOVE) {
        r = sign(std::string_view(a.moveTarget ? a.moveTarget : "")
                     .compare(b.moveTarget ? b.moveTarget : ""));
      }
      break;
    default:
      break;
  }
  return r != 0 ? r : byName;
}

CSimpleFoundList::~CSimpleFoundList() { Empty(); }

void CSimpleFoundList::release(Entry& entry) {
  if (entry.item) {
    // The smart pointer deletes the record but not the text it points to, so the target must be
    // freed first.
    std::free(entry.item->moveTarget);
    entry.item->moveTarget = nullptr;
  }
  entry.item.reset();
}

long CSimpleFoundList::Add(const MessageBody& result, const u32* callerRecord, FoundRow* copy) {
  std::unique_ptr<FoundItem> item(new (std::nothrow) FoundItem{});
  if (!item) return -1;
  sclInitResult(item.get(), &result);
  item->taskRecord = callerRecord;
  if (callerRecord) item->flags |= FOUND_TASK_VALID;
  std::lock_guard l(lock_);
  try {
    // The slot is added before the record moves in. If growing fails, the store and the next
    // serial are unchanged and item still frees the record. The lock hides the empty slot from
    // other threads.
    items_.push_back(Entry{nextSerial_, nullptr});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  items_.back().item = std::move(item);
  ++nextSerial_;
  const long index = static_cast<long>(items_.size() - 1);
  if (copy) Row(static_cast<size_t>(index), copy);
  return index;
}

void CSimpleFoundList::Remove(size_t index) {
  std::lock_guard l(lock_);
  if (index >= items_.size()) return;
  release(items_[index]);
  items_.erase(items_.begin() + static_cast<long>(index));
}

void CSimpleFoundList::Empty() {
  std::lock_guard l(lock_);
  for (Entry& e : items_) release(e);
  items_.clear();
}

size_t CSimpleFoundList::Size() const {
  std::lock_guard l(lock_);
  return items_.size();
}

u32 CSimpleFoundList::UnhandledCount() const {
  std::lock_guard l(lock_);
  return static_cast<u32>(std::count_if(items_.begin(), items_.end(),
                                        [](const Entry& e) { return IsUnhandled(*e.item); }));
}

void CSimpleFoundList::Sort(u32 code) {
  std::lock_guard l(lock_);
  // Only entries move, not the records, so pointers from Items stay valid. Equal findings keep
  // their order.
  std::stable_sort(items_.begin(), items_.end(), [code](const Entry& a, const Entry& b) {
    return CompareFound(*a.item, *b.item, code) < 0;
  });
}

long CSimpleFoundList::SettlePending(const MessageBody& reply) {
  const std::string_view name = reply.text(kFileActionPath, kFileActionPathSize);
  std::lock_guard l(lock_);
  for (size_t i = 0; i < items_.size(); ++i) {
    FoundItem& item = *items_[i].item;
    // One reply settles one finding; a second one waiting under the same name is left for the next
    // reply.
    if (item.status == RC_CONTAINER_IN_USE && nameOf(item) == name) {
      item.status = reply.status();
      return static_cast<long>(i);
    }
  }
  return -1;
}

bool CSimpleFoundList::Row(size_t index, FoundRow* out) const {
  std::lock_guard l(lock_);
  if (index >= items_.size()) return false;
  const FoundItem& item = *items_[index].item;
  out->item = item;
  // The copied pointer still belongs to the store, so it is cleared and the text travels as a
  // string.
  out->item.moveTarget = nullptr;
  out->moveTarget = item.moveTarget ? item.moveTarget : "";
  out->serial = items_[index].serial;
  return true;
}

long CSimpleFoundList::Update(const FoundRow& done) {
  std::lock_guard l(lock_);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].serial != done.serial) continue;
    FoundItem& item = *items_[i].item;
    char* target = nullptr;
    if (!done.moveTarget.empty()) {
      // Duplicated before the old target is freed, so running out of memory leaves the finding as
      // it was. An empty target clears the stored one.
      target = strdup(done.moveTarget.c_str());
      if (!target) return -1;
    }
    std::free(item.moveTarget);
    item.moveTarget = target;
    item.flags = done.item.flags;
    item.status = done.item.status;
    return static_cast<long>(i);
  }
  return -1;
}

// The pointers outlive the lock taken here and are valid until Remove or Empty frees their
// records.
std::vector<FoundItem*> CSimpleFoundList::Items(const std::vector<size_t>& rows) const {
  std::lock_guard l(lock_);
  std::vector<FoundItem*> out;
  for (size_t row : rows)
    if (row < items_.size()) out.push_back(items_[row].item.get());
  return out;
}

std::vector<FoundItem*> CSimpleFoundList::AllItems() const {
  std::lock_guard l(lock_);
  std::vector<FoundItem*> out;
  for (const Entry& e : items_) out.push_back(e.item.get());
  return out;
}

void CSimpleFoundList::CountOperations(int* deleted, int* moved, int* repaired) const {
  std::lock_guard l(lock_);
  *deleted = *moved = *repaired = 0;
  for (const Entry& e : items_) {
    switch (OperationOf(*e.item)) {
      case FOUND_OP_DELETE:
        ++*deleted;
        break;
      case FOUND_OP_MOVE:
        ++*moved;
        break;
      case FOUND_OP_REPAIR:
        ++*repaired;
        break;
      default:
        break;
    }
  }
}

void CSimpleFoundList::WithLock(const std::function<void()>& fn) const {
  std::lock_guard l(lock_);
  fn();
}
