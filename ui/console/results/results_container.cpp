/*
 * Keeps one results tab per task and opens, replaces or closes it as messages arrive. tasks_ and
 * pages_ run in parallel: the same index names a task and its page, so CreateTab and CloseTab
 * change both together. WM_OPEN_RESULTS supplies the template that later tabs are made from; a
 * starting run goes through runStarts, which closes an old tab through CloseTab before CreateTab
 * makes the new one. The last-error code carries a failure from CreateTab to runStarts.
 */
#include "ui/console/results/results_container.h"

#include <QApplication>
#include <algorithm>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/user_int.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"

using namespace qn::console;

namespace console {

namespace {
constexpr u32 kSettingsTabs = 24, kKeepCurrentTab = 0x4;
constexpr u32 kConfirmReplaceResults = 2, kYes = 6;
constexpr u32 kCreateSheetFailed = 22137;
constexpr int kDefaultTabImage = 21;
}  // namespace

CViewResults::CViewResults(ResultsTabs* tabs, QWidget* parent) : QWidget(parent), tabs_(tabs) {
  hide();
  if (g_pUI) g_pUI->AddView(4, this);
}

CViewResults::~CViewResults() {
  if (g_pUI) g_pUI->RemView(4, this);
}

bool CViewResults::event(QEvent* e) { return handleWindowMessage(e, *this) || QWidget::event(e); }

QWidget* CViewResults::PageOf(const CConsoleTask* task) const {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  return it == tasks_.end() ? nullptr : pages_[it - tasks_.begin()];
}

plat::ui::LRESULT CViewResults::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  // Holds a task only for WM_TASK_RESULTS; WM_OPEN_RESULTS passes the template tab in the same
  // parameter.
  auto* task = reinterpret_cast<CConsoleTask*>(l);
  switch (message) {
    case WM_OPEN_RESULTS: {
      templateTab_ = reinterpret_cast<const void*>(l);
      // The tasks are chosen under the task lock, the tabs made after it.
      std::vector<CConsoleTask*> wanted;
      comLockTasks(1);
      for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
        if (!r->object) continue;
        auto* t = static_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
        const bool prepared = (r->flags & TASKREC_PREPARED) && !(r->typeFlags & TYPE_RESIDENT);
        if (t->foundCount > 0 || prepared) wanted.push_back(t);
      }
      comLockTasks(0);
      for (CConsoleTask* t : wanted) {
        // A task with findings gets a tab in any case; a prepared one without findings gets none
        // if flag 0x8 is set.
        if (t->foundCount > 0 || !(t->Cached().flagsGui & 0x8)) CreateTab(t);
      }
      return 0;
    }
    case WM_TASK_RESULTS: {
      if (!task) return 0;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      plat::ui::LRESULT answer = 0;
      if (w == 0) {
        answer = runStarts(task);
      } else {
        QWidget* page = PageOf(task);
        // A w of 1 passes ignoreChanged as true, other nonzero values as false.
        if (page && CloseTab(task, w == 1)) answer = reinterpret_cast<plat::ui::LRESULT>(page);
      }
      QApplication::restoreOverrideCursor();
      return answer;
    }
    default:
      return 0;
  }
}

plat::ui::LRESULT CViewResults::runStarts(CConsoleTask* task) {
  if (PageOf(task)) {
    // Findings are asked about before they are dropped; declining returns here with the old tab
    // and findings untouched. An empty tab is replaced without a question.
    if (task->foundCount > 0) {
      const std::string name = task->CreateShowableName();
      if (resultViewsHost().confirm(kConfirmReplaceResults, name) != kYes)
        return ERROR_QN_CANCELLED;
    }
    CloseTab(task, true);
  }
  // Read after CloseTab, which may have removed the page that was current.
  QWidget* before = tabs_ ? tabs_->CurrentPage() : nullptr;
  if (!CreateTab(task)) {
    // Read at once, before a later call can overwrite it.
    const u32 code = plat::getLastError();
    resultViewsHost().errorMessage(code, kCreateSheetFailed, task->Name());
    return code;
  }
  if (resultViewsHost().clientSettings(kSettingsTabs) & kKeepCurrentTab) {
    if (before) tabs_->SelectPage(before);
  } else {
    tabs_->SelectPage(PageOf(task));
  }
  return 0;
}

QWidget* CViewResults::CreateTab(CConsoleTask* task) {
  if (!tabs_ || !task || PageOf(task)) return PageOf(task);
  const u32 icon = task->GetIcon();
  // The two top values, 0xFFFFFFFE and 0xFFFFFFFF, are not used as an image index and take the
  // default 21.
  const int image = icon >= 0xFFFFFFFEu ? kDefaultTabImage : static_cast<int>(icon);
  plat::setLastError(0);
  QWidget* page = tabs_->AddPage(templateTab_, task->CreateShowableName(), image, task);
  if (!page) {
    // The error was cleared above so that no stale code is reported; a failure without a code
    // becomes -1, since runStarts returns 0 for success.
    if (plat::getLastError() == 0) plat::setLastError(static_cast<u32>(-1));
    return nullptr;
  }
  page->hide();
  page->setGeometry(page->x(), page->y(), 200, 100);
  pages_.push_back(page);
  tasks_.push_back(task);
  if (!tabs_->LayOut(page)) {
    // No saved sizes: the views take their default sizes and column widths.
    u32 size[5] = {};
    // findChildren searches at any depth, so nested views also get message 9 and then message 3.
    for (QObject* view : page->findChildren<QObject*>()) {
      plat::ui::sendWindowMessage(view, qn::uikit::WM_VIEW_BROADCAST, 9,
                                  reinterpret_cast<plat::ui::LPARAM>(size));
      plat::ui::sendWindowMessage(view, qn::uikit::WM_VIEW_BROADCAST, 3, 0);
    }
  }
  if (!(resultViewsHost().clientSettings(kSettingsTabs) & kKeepCurrentTab)) page->show();
  return page;
}

bool CViewResults::CloseTab(CConsoleTask* task, bool ignoreChanged) {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return false;
  const size_t index = static_cast<size_t>(it - tasks_.begin());
  QWidget* page = pages_[index];
  // The entries go first, so PageOf no longer finds the task while its page and views are being
  // taken down.
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(index));
  tasks_.erase(it);
  QWidget* before = tabs_->CurrentPage();
  // The page and its views go before the findings they show.
  tabs_->RemovePage(page);
  task->CloseResults();
  if (CFoundFiles* store = resultViewsHost().store()) store->RemoveTaskResults(task, ignoreChanged);
  const std::vector<QWidget*> left = tabs_->Pages();
  // The former page is chosen again only if it was not the closed one and is still among the tabs;
  // otherwise the first remaining tab is chosen, if there is one.
  if (before && before != page && std::find(left.begin(), left.end(), before) != left.end()) {
    tabs_->SelectPage(before);
  } else if (!left.empty()) {
    tabs_->SelectPage(left.front());
  }
  return true;
}

}  // namespace console
