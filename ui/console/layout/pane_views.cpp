/*
 * Maps the numeric pane codes of a layout to functions that build the matching widgets. One
 * constant table pairs each code with a class name and a maker, and the two public lookups search
 * it and hand back the name or the maker without building anything themselves. The makers share
 * one signature, parent and task, so a caller can use any of them alike; some pass the task on as
 * a CConsoleTask, the others ignore it.
 */
#include "ui/console/layout/pane_views.h"

#include "ui/console/explorer/task_tree.h"
#include "ui/console/layout/frame.h"
#include "ui/console/layout/layout_tables.h"
#include "ui/console/results/progress_view.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/result_tree_view.h"
#include "ui/console/server/console_task.h"
#include "ui/console/views/special_views.h"
#include "ui/console/views/view_prop.h"
#include "ui/console/views/view_task.h"
#include "ui/console/views/view_task_tree.h"
#include "ui/console/views/virus_views.h"

namespace qn::console {

namespace {

// Sets the object name from outside, for views that get theirs here and not from their own code.
// The name must match the one in kPaneClasses, as nothing ties the two strings together.
template <class View>
QWidget* named(View* view, const char* name) {
  view->setObjectName(name);
  return view;
}

// Gives null when the task is null or of another type, so the views built from the result can be
// handed a null task.
CConsoleTask* consoleTask(CTask* task) { return dynamic_cast<CConsoleTask*>(task); }

QWidget* makeResultTree(QWidget* parent, CTask*) {
  return named(new ::console::CViewResultTree(parent), "CViewResultTree");
}
QWidget* makeResultList(QWidget* parent, CTask*) {
  return named(new ::console::CViewResultList(parent), "CViewResultList");
}
QWidget* makeProgress(QWidget* parent, CTask* task) {
  return named(new ::console::CViewProgress(consoleTask(task), parent), "CViewProgress");
}
QWidget* makeResultList30(QWidget* parent, CTask* task) {
  return named(new ::console::CViewResultList30(consoleTask(task), parent), "CViewResultList30");
}
QWidget* makeResultTreeEx(QWidget* parent, CTask* task) {
  return named(new ::console::CViewResultTreeEx(consoleTask(task), parent), "CViewResultTreeEx");
}
QWidget* makeResultListEx(QWidget* parent, CTask* task) {
  return named(new ::console::CViewResultListEx(consoleTask(task), parent), "CViewResultListEx");
}

// Serves view classes whose constructor needs the parent alone. It sets no object name, so a class
// listed with it has to do that itself.
template <class View>
QWidget* make(QWidget* parent, CTask*) {
  return new View(parent);
}

// Needs its own maker because Create() has to run after construction, before the tree is handed
// out.
QWidget* makeTaskTree(QWidget* parent, CTask*) {
  auto* tree = new CTaskTree(parent);
  tree->Create();
  return tree;
}

struct PaneClass {
  Pane code;
  const char* name;
  ViewClass make;
};

// A new pane code needs one row here. Three codes share CFrame::MakePending, so the class name
// alone does not tell which code a frame came from.
const PaneClass kPaneClasses[] = {
    {Pane::kFrame, "CFrame", &CFrame::MakePending},
    {Pane::kViewTask, "CViewTask", &make<CViewTask>},
    {Pane::kSpecialViewTask, "CSpecialViewTask", &make<CSpecialViewTask>},
    {Pane::kViewProp, "CViewProp", &make<CViewProp>},
    {Pane::kResults20, "CFrame", &CFrame::MakePending},
    {Pane::kVirusesTree, "CViewVirusesTree", &make<CViewVirusesTree>},
    {Pane::kVirusesList, "CViewVirusesList", &make<CViewVirusesList>},
    {Pane::kSpecialViewViruses, "CSpecialViewViruses", &make<CSpecialViewViruses>},
    {Pane::kResultTree, "CViewResultTree", &makeResultTree},
    {Pane::kResultList, "CViewResultList", &makeResultList},
    {Pane::kSimpleButtons, "CSimpleButtons", &make<CSimpleButtons>},
    {Pane::kProgress, "CViewProgress", &makeProgress},
    {Pane::kTaskInfoTree, "CViewTaskTree", &make<CViewTaskTree>},
    {Pane::kResultList30, "CViewResultList30", &makeResultList30},
    {Pane::kExplorer, "CFrame", &CFrame::MakePending},
    {Pane::kResultTreeEx, "CViewResultTreeEx", &makeResultTreeEx},
    {Pane::kResultListEx, "CViewResultListEx", &makeResultListEx},
    {Pane::kTaskTree, "CTaskTree", &makeTaskTree},
    {Pane::kSimpleTasks, "CViewSimpleTasks", &make<CViewSimpleTasks>},
    {Pane::kFilter, "CSpecialViewFilter", &make<CSpecialViewFilter>},
};

// Compares as plain numbers, so a code outside the Pane enum just finds no row and ends as null.
const PaneClass* find(u32 code) {
  for (const PaneClass& c : kPaneClasses) {
    if (static_cast<u32>(c.code) == code) return &c;
  }
  return nullptr;
}

}  // namespace

const char* paneViewClassName(u32 code) {
  const PaneClass* c = find(code);
  return c ? c->name : nullptr;
}

// The null for an unknown code is a null function pointer, so test it before calling.
ViewClass paneViewClass(u32 code) {
  const PaneClass* c = find(code);
  return c ? c->make : nullptr;
}

}  // namespace qn::console
