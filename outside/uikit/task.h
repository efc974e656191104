// CTask: the UI framework's base of a program's task object. It keeps the task's views by kind
// (0 its result views, 1 its progress view), delivers messages to them, collects the change bits
// of the WM_TASK_CHANGED_VIEW notices posted to them, and names the task for display and for
// stored values and command lines.
#pragma once
#include <string>

#include "outside/shared/qnshared.h"
#include "outside/uikit/view_registry.h"

class CTask {
 public:
  CTask() = default;
  virtual ~CTask() = default;
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;

  // Forgets every view (the UI is being rebuilt).
  void InitViews() { views_.clear(); }
  void AddView(int kind, QObject* view) { views_.add(kind, view); }
  void RemView(int kind, QObject* view) { views_.remove(kind, view); }
  QObject* GetFirstView(int kind) const { return views_.first(kind); }

  // The record after `record` in QnShared's task list, or null; walk only under comLockTasks.
  static _STask* GetNext(const _STask* record) { return comGetNextTask(record); }

  // Sends to every view of the kind (on the UI thread); the last answer, 0 without views.
  qn::uikit::LRESULT MySendMessage(int kind, u32 message, qn::uikit::WPARAM wParam,
                                   qn::uikit::LPARAM lParam) const {
    return views_.send(kind, message, wParam, lParam);
  }
  // Posts to every view of the kind; the number of views posted to.
  int MyPostMessage(int kind, u32 message, qn::uikit::WPARAM wParam, qn::uikit::LPARAM lParam) {
    return views_.post(kind, message, wParam, lParam, &changes_);
  }
  // For a view handling WM_TASK_CHANGED_VIEW: the collected change bits, one notice counted down.
  u32 TakeChangedBits() { return changes_.takeOne(); }
  const qn::uikit::ChangeCollector& Changes() const { return changes_; }

  // The task's name for people: the name alone on the local server, else "name (computer)".
  std::string CreateShowableName() const;
  // The task's path, which names it in stored values and on command lines: the name alone on the
  // local server, else the computer's network name, a backslash and the name.
  std::string CreateIdName() const;

  _STask* Record() const { return record_; }
  void SetRecord(_STask* record) { record_ = record; }

 protected:
  _STask* record_ = nullptr;  // QnShared's record of this task

 private:
  qn::uikit::ViewRegistry views_;
  qn::uikit::ChangeCollector changes_;
};
