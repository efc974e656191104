// The property view's rows and values, without the display: which row slots an explorer item
// kind shows and the value texts of an item by change bits.
//
// An item is held as its kind and object, never as the explorer's item record (which goes with
// the tree item). A task item holds a reference on its task record for as long as it is held,
// so its console task outlives its deletion; a computer or a group is looked up in its list
// before it is read, so one that went shows nothing.
#pragma once
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/types.h"

class CConsoleTask;
struct _SComputer;
struct _GROUP;

namespace qn::console {

inline constexpr int kPropSlots = 14;

// One explorer item as a view keeps it.
class HeldItem {
 public:
  HeldItem() = default;
  HeldItem(u32 kind, void* object) { Set(kind, object); }
  ~HeldItem() { Clear(); }
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;

  // Takes kind and object (a task item's reference is taken, the previous one released).
  void Set(u32 kind, void* object);
  void Clear() { Set(0, nullptr); }
  bool Empty() const { return kind_ == 0 && object_ == nullptr; }
  bool Is(u32 kind, const void* object) const { return kind_ == kind && object_ == object; }
  u32 Kind() const { return kind_; }
  void* Object() const { return object_; }
  // The console task of a task item; null otherwise.
  CConsoleTask* Task() const;

 private:
  u32 kind_ = 0;
  void* object_ = nullptr;
};

struct PropRow {
  int slot;
  u32 label;  // string id
};
// The rows of a kind in order; tcpip: this computer runs the network transport.
std::vector<PropRow> propRows(u32 kind, bool tcpip);
// The values named by mask (all bits -1) as (slot, text); computers and groups give every value.
std::vector<std::pair<int, std::string>> propValues(const HeldItem& item, u32 mask, bool tcpip);

// One line of the information tree: its slot (0 to 8 under "Properties", 9 to 13 under
// "Statistics"), its label string and its value.
struct InfoLine {
  int slot;
  u32 label;
  std::string value;
};
// The "Properties" lines of the item named by mask (all bits -1); computers and groups give every
// line.
std::vector<InfoLine> infoPropertyLines(const HeldItem& item, u32 mask, bool tcpip);
// The "Statistics" lines of a task item by mask; shown is false when the task has none (no task,
// a task that runs without its console, a resident task).
struct InfoStatistics {
  bool shown = false;
  std::vector<InfoLine> lines;
};
InfoStatistics infoStatisticLines(const HeldItem& item, u32 mask);

// A special task of a computer by name: its console task with a reference on its record, or null.
CConsoleTask* findSpecialTask(const _SComputer* computer, const char* name);

// A time as the console shows one (the locale's date and time).
std::string formatTime(time_t t);
// The special kind of an explorer item kind: 0 an ordinary task, 1 screen saver, 2 explorer
// extension, 4 simple interface, -1 another special item.
int specialKind(u32 kind);

}  // namespace qn::console
