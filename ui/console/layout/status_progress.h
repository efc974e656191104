// The main window's status-bar progress (WM_STATUS_PROGRESS): one sequence of start, steps and
// end shows at a time, whichever thread reports it. The thread that starts a sequence holds the
// progress lock until it ends it; its steps are posted to the status bar, so no holder ever waits
// for the UI thread. The progress lock is taken before the found-file store's lock.
#pragma once
#include "platform/win/types.h"

class QObject;

namespace qn::console {

class StatusProgress {
 public:
  // The status bar that shows the progress (UI thread); Detach forgets it when it is the one set.
  static void Attach(QObject* statusBar);
  static void Detach(QObject* statusBar);

  // step 0 starts a sequence of `value` units, 1 reaches `value`, 2 ends it. A start made while
  // another thread's sequence runs is not shown, and neither are its steps and end: waiting for
  // the lock could wait for a thread that itself waits for this one. A start inside this thread's
  // own sequence nests in it (only the outermost shows). Steps and ends without a start are
  // ignored.
  static void Report(u32 step, u32 value);

  // Whether this thread holds the progress lock.
  static bool HeldHere();
};

}  // namespace qn::console
