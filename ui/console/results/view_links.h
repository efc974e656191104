// What the result views share beside their contents: the tasks a view of every task is a view of,
// the items they add to their page's menu, and their context popup.
#pragma once
#include <QEvent>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/window_message.h"
#include "platform/win/types.h"
#include "ui/common/fit_path.h"

class CConsoleTask;
class CQuarn32Menu;
class QFont;
class QObject;
class QWidget;
struct _STask;

namespace console {

// The tasks a view registered with (kind 0); it unregisters from all of them when it goes.
class TaskViewLinks {
 public:
  // Registers with every task of QnShared whose record the filter takes (under the task lock).
  void attachAll(QObject* view, const std::function<bool(const _STask&, CConsoleTask&)>& wanted);
  void attach(QObject* view, CConsoleTask* task);
  void detach(QObject* view, CConsoleTask* task);
  void detachAll(QObject* view);

 private:
  std::vector<CConsoleTask*> tasks_;
};

// One item of a view's menu; command 0 is a separator.
struct ViewMenuItem {
  u32 command, stringId, bit;
};
void addViewMenuItems(CQuarn32Menu& menu, int menuNumber, int popup,
                      const std::vector<ViewMenuItem>& items);

// The popup of the allowed items at a point of view's viewport: offered to the view's parent
// frame first (WM_VIEW_MENU), then run; the chosen command goes to onCommand.
void runViewPopup(QWidget* view, QWidget* viewport, CQuarn32Menu& menu, int menuNumber, int popup,
                  u32 allowed, const QPoint& point, const std::function<void(u32)>& onCommand);

// A view's event(): a window message goes to its OnMessage, whose answer becomes the result.
template <class View>
bool handleWindowMessage(QEvent* e, View& view) {
  auto* m = plat::ui::asWindowMessage(e);
  if (!m) return false;
  m->result = view.OnMessage(m->message, m->wParam, m->lParam);
  return true;
}

}  // namespace console
