// The windows registered by kind with the UI object or with one task, and the change bits of the
// WM_TASK_CHANGED_VIEW notices posted to them.
//
// Views are windows of the UI thread: they are added and removed there, and a view removes itself
// before it is destroyed. Posting works from any thread (under the registry's lock, which is never
// held while a message is delivered); sending runs on the UI thread, as a blocking queued call
// when it comes from another thread.
#pragma once
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/window_message.h"

class QObject;

namespace qn::uikit {

using plat::ui::LPARAM;
using plat::ui::LRESULT;
using plat::ui::WPARAM;

inline constexpr u32 WM_TASK_CHANGED_VIEW = 0x529;
inline constexpr u32 WM_VIEW_BROADCAST = 0x554;

// Change bits of posted WM_TASK_CHANGED_VIEW notices: a post of bits to n views adds the bits and
// n to the count; each view, handling its notice, takes the bits and counts one down. The bits go
// when the count reaches 0.
class ChangeCollector {
 public:
  void collect(u32 bits, int notices);
  // The collected bits, counting one notice down.
  u32 takeOne();
  u32 bits() const;
  int pending() const;

 private:
  mutable std::mutex lock_;
  u32 bits_ = 0;
  int count_ = 0;
};

class ViewRegistry {
 public:
  void add(int kind, QObject* view);
  void remove(int kind, QObject* view);
  void clear();
  QObject* first(int kind) const;
  std::vector<QObject*> views(int kind) const;
  bool contains(int kind, const QObject* view) const;

  // Sends to every view of the kind in order; the last answer, 0 without views.
  LRESULT send(int kind, u32 message, WPARAM wParam, LPARAM lParam) const;
  // Sends to every view of every kind once.
  void sendAll(u32 message, WPARAM wParam, LPARAM lParam) const;
  // Posts to every view of the kind (only to the first with firstOnly); the number of posts. The
  // bits of a WM_TASK_CHANGED_VIEW go into changes first, so a view that handles its notice at
  // once finds them.
  int post(int kind, u32 message, WPARAM wParam, LPARAM lParam, ChangeCollector* changes,
           bool firstOnly = false) const;

 private:
  mutable std::mutex lock_;
  std::map<int, std::vector<QObject*>> views_;
};

}  // namespace qn::uikit
