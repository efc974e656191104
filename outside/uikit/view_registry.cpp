/*
 * Keeps, under one mutex, a list of window pointers per kind and delivers window messages to them,
 * either waiting for the answer or posting. Synchronous delivery works on a copy of the lists and
 * looks each window up again before its turn, so the lock is free while a handler runs; posting
 * walks the live list under the lock. A post of WM_TASK_CHANGED_VIEW also feeds a ChangeCollector,
 * whose bits the receivers take back one notice at a time.
 */
#include "outside/uikit/view_registry.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace qn::uikit {

void ChangeCollector::collect(u32 bits, int notices) {
  // Bits without a notice would have no takeOne call to clear them.
  if (notices <= 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  bits_ |= bits;
  count_ += notices;
}

// Returns the bits of all pending notices together, not those of one post. After collect(1, 2) and
// collect(4, 1) the count is 3: three calls each return 5, and the third clears both fields. A
// call with nothing pending returns 0 and leaves the count at 0.
u32 ChangeCollector::takeOne() {
  std::lock_guard<std::mutex> hold(lock_);
  u32 bits = bits_;
  if (--count_ <= 0) {
    count_ = 0;
    bits_ = 0;
  }
  return bits;
}

u32 ChangeCollector::bits() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bits_;
}

int ChangeCollector::pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void ViewRegistry::add(int kind, QObject* view) {
  if (view == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  auto& list = views_[kind];
  if (std::find(list.begin(), list.end(), view) == list.end()) list.push_back(view);
}

void ViewRegistry::remove(int kind, QObject* view) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = views_.find(kind);
  if (it == views_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), view), list.end());
  if (list.empty()) views_.erase(it);
}

void ViewRegistry::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  views_.clear();
}

QObject* ViewRegistry::first(int kind) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = views_.find(kind);
  return it == views_.end() || it->second.empty() ? nullptr : it->second.front();
}

std::vector<QObject*> ViewRegistry::views(int kind) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = views_.find(kind);
  return it == views_.end() ? std::vector<QObject*>() : it->second;
}

bool ViewRegistry::contains(int kind, const QObject* view) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = views_.find(kind);
  return it != views_.end() &&
         std::find(it->second.begin(), it->second.end(), view) != it->second.end();
}

LRESULT ViewRegistry::send(int kind, u32 message, WPARAM wParam, LPARAM lParam) const {
  LRESULT result = 0;
  plat::ui::callOnUiThread([&] {
    // A view may remove itself or others while it handles the message: each one is checked
    // again just before its turn.
    for (QObject* view : views(kind)) {
      if (!contains(kind, view)) continue;
      result = plat::ui::sendWindowMessage(view, message, wParam, lParam);
    }
  });
  return result;
}

void ViewRegistry::sendAll(u32 message, WPARAM wParam, LPARAM lParam) const {
  plat::ui::callOnUiThread([&] {
    std::vector<std::pair<int, QObject*>> all;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& [kind, list] : views_)
        for (QObject* view : list) all.emplace_back(kind, view);
    }
    std::set<QObject*> done;
    for (const auto& [kind, view] : all) {
      // A window registered under two kinds is in the copy twice; the set lets only its first
      // entry through.
      if (!done.insert(view).second || !contains(kind, view)) continue;
      plat::ui::sendWindowMessage(view, message, wParam, lParam);
    }
  });
}

int ViewRegistry::post(int kind, u32 message, WPARAM wParam, LPARAM lParam,
                       ChangeCollector* changes, bool firstOnly) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = views_.find(kind);
  if (it == views_.end() || it->second.empty()) return 0;
  int count = firstOnly ? 1 : static_cast<int>(it->second.size());
  // The collector's lock is taken inside the registry's here. The collector's methods take no
  // other lock, so the two cannot block each other.
  if (message == WM_TASK_CHANGED_VIEW && changes != nullptr)
    changes->collect(static_cast<u32>(wParam), count);
  for (int i = 0; i < count; ++i)
    plat::ui::postWindowMessage(it->second[i], message, wParam, lParam);
  return count;
}

}  // namespace qn::uikit
