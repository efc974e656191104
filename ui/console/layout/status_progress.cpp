/*
 * Passes progress steps from the thread that holds the progress lock to the status bar as posted
 * messages, and drops those of other threads.
 */
#include "ui/console/layout/status_progress.h"

#include <QObject>
#include <mutex>

#include "platform/ui/window_message.h"
#include "ui/console/ui_messages.h"

namespace qn::console {

namespace {

std::mutex targetLock;  // the status bar pointer and its posts
QObject* target = nullptr;
std::mutex progressLock;
thread_local int depth = 0;  // this thread's nesting of sequences while it holds the lock

void post(u32 step, u32 value) {
  std::lock_guard guard(targetLock);
  if (target) plat::ui::postWindowMessage(target, WM_STATUS_PROGRESS, step, value);
}

}  // namespace

void StatusProgress::Attach(QObject* statusBar) {
  std::lock_guard guard(targetLock);
  target = statusBar;
}

void StatusProgress::Detach(QObject* statusBar) {
  std::lock_guard guard(targetLock);
  if (target == statusBar) target = nullptr;
}

void StatusProgress::Report(u32 step, u32 value) {
  switch (step) {
    case 0:
      // try_lock on a mutex this thread already owns is undefined, so the depth test has to come
      // first.
      if (depth == 0 && !progressLock.try_lock()) return;
      if (depth++ == 0) post(0, value);
      break;
    case 1:
      if (depth == 1) post(1, value);
      break;
    case 2:
      if (depth == 0) return;
      if (--depth == 0) {
        // Posted before the unlock, so the start of the next thread's sequence can only queue up
        // behind this end.
        post(2, 0);
        progressLock.unlock();
      }
      break;
    default:
      break;
  }
}

bool StatusProgress::HeldHere() { return depth > 0; }

}  // namespace qn::console
