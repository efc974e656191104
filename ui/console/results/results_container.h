// CViewResults: the hidden page of the 3.0 layout that opens one results tab per task with
// findings, replaces it when the task runs again (after asking) and closes it when the task's
// results are closed. It reaches the main tab control only through ResultsTabs, which the UI
// manager provides. UI thread only.
#pragma once
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/window_message.h"
#include "ui/console/ui_messages.h"

class CConsoleTask;

namespace console {

// The main tab control as the results container uses it.
class ResultsTabs {
 public:
  virtual ~ResultsTabs() = default;
  // A new page laid out like the template page, titled, with an image of the shared list, for
  // the task; null when it could not be made (the last error says why).
  virtual QWidget* AddPage(const void* templateTab, const std::string& title, int image,
                           CConsoleTask* task) = 0;
  // Takes a page out of the tab control and destroys it with its views.
  virtual void RemovePage(QWidget* page) = 0;
  virtual void SelectPage(QWidget* page) = 0;
  virtual QWidget* CurrentPage() const = 0;
  virtual std::vector<QWidget*> Pages() const = 0;
  // The UI manager lays the new page out; true when it had saved sizes for it.
  virtual bool LayOut(QWidget* page) = 0;
};

class CViewResults : public QWidget {
 public:
  CViewResults(ResultsTabs* tabs, QWidget* parent = nullptr);
  ~CViewResults() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // The task's results page, or null.
  QWidget* PageOf(const CConsoleTask* task) const;
  // Opens a results tab for the task; null when it could not be made (the last error says why).
  QWidget* CreateTab(CConsoleTask* task);
  // Closes the task's tab: the page and its views go first, then the task's results on the
  // server and in the store (changed files ignored when asked). False when it had no tab.
  bool CloseTab(CConsoleTask* task, bool ignoreChanged);

 protected:
  bool event(QEvent* e) override;

 private:
  plat::ui::LRESULT runStarts(CConsoleTask* task);

  ResultsTabs* tabs_;
  const void* templateTab_ = nullptr;
  std::vector<QWidget*> pages_;
  std::vector<CConsoleTask*> tasks_;
};

}  // namespace console
