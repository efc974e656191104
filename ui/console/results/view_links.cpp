/*
 * Keeps a view's registrations with tasks in step with its own list, and fills and runs the views'
 * context menus. attachAll walks the shared task records and hands each accepted task to attach;
 * detach and detachAll undo that. The list holds bare pointers and owns no task, so a task has to
 * be detached before it is destroyed.
 */
#include "ui/console/results/view_links.h"

#include <QFontMetrics>
#include <QMenu>
#include <QWidget>
#include <algorithm>

#include "outside/shared/qnshared.h"
#include "outside/uikit/quarn32_menu.h"
#include "platform/ui/menus.h"
#include "platform/ui/window_message.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/server/console_task.h"

using namespace qn::console;

namespace console {

void TaskViewLinks::attachAll(QObject* view,
                              const std::function<bool(const _STask&, CConsoleTask&)>& wanted) {
  // The task lock is held for the whole walk, so the filter and AddView run under it.
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
    if (!r->object) continue;
    // Attach stores the object as a CTask pointer, so the cast goes back through CTask first.
    auto* task = static_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
    if (wanted(*r, *task)) attach(view, task);
  }
  comLockTasks(0);
}

void TaskViewLinks::attach(QObject* view, CConsoleTask* task) {
  // A task already listed is skipped, so one RemView in detach is enough to undo its registration.
  if (!task || std::find(tasks_.begin(), tasks_.end(), task) != tasks_.end()) return;
  task->AddView(0, view);
  tasks_.push_back(task);
}

void TaskViewLinks::detach(QObject* view, CConsoleTask* task) {
  if (!task) return;
  task->RemView(0, view);
  tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
}

void TaskViewLinks::detachAll(QObject* view) {
  for (CConsoleTask* task : tasks_) task->RemView(0, view);
  tasks_.clear();
}

void addViewMenuItems(CQuarn32Menu& menu, int menuNumber, int popup,
                      const std::vector<ViewMenuItem>& items) {
  constexpr u32 kSeparator = 0xFFFFFFFFu;
  for (const ViewMenuItem& i : items) {
    if (i.command == 0) {
      menu.AddItem(menuNumber, kSeparator, kSeparator, popup, -1);
    } else {
      menu.AddItem(menuNumber, i.bit, i.command, popup, static_cast<i32>(i.stringId));
    }
  }
}

void runViewPopup(QWidget* view, QWidget* viewport, CQuarn32Menu& menu, int menuNumber, int popup,
                  u32 allowed, const QPoint& point, const std::function<void(u32)>& onCommand) {
  QMenu* shown = menu.CreatePopup(menuNumber, popup, true, allowed, view);
  if (!shown) return;
  if (QWidget* frame = view->parentWidget()) {
    plat::ui::sendWindowMessage(frame, WM_VIEW_MENU, reinterpret_cast<plat::ui::WPARAM>(view),
                                reinterpret_cast<plat::ui::LPARAM>(shown));
  }
  // exec returns null when the popup is dismissed, and an action with command id 0 runs nothing.
  if (QAction* chosen = shown->exec(viewport->mapToGlobal(point))) {
    if (const u32 command = plat::ui::commandId(chosen)) onCommand(command);
  }
  delete shown;
}

}  // namespace console
