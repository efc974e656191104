/*
 * Resolves pane codes to class names and creation functions through one table. Frame codes go to
 * CFrame, and the other listed codes to a label that shows the name of the view it stands for.
 * Both public lookups share the same search and give null for an unlisted code.
 */
#include "ui/console/pane_views.h"

#include "ui/console/frame.h"
#include "ui/console/layout_tables.h"

namespace qn::console {

namespace {

// A creation function gets only the parent and the task, so the pane code is fixed as a template
// argument: each code has its own function, which looks up its name when called.
template <u32 Code>
QWidget* makePlaceholder(QWidget* parent, CTask*) {
  return new PlaceholderView(paneViewClassName(Code), parent);
}

struct PaneClass {
  Pane code;
  const char* name;
  ViewClass make;
};

template <Pane P>
constexpr PaneClass view(const char* name) {
  return {P, name, &makePlaceholder<static_cast<u32>(P)>};
}

const PaneClass kPaneClasses[] = {
    {Pane::kFrame, "CFrame", &CFrame::MakePending},
    view<Pane::kViewTask>("CViewTask"),
    view<Pane::kSpecialViewTask>("CSpecialViewTask"),
    view<Pane::kViewProp>("CViewProp"),
    {Pane::kResults20, "CFrame", &CFrame::MakePending},
    view<Pane::kVirusesTree>("CViewVirusesTree"),
    view<Pane::kVirusesList>("CViewVirusesList"),
    view<Pane::kSpecialViewViruses>("CSpecialViewViruses"),
    view<Pane::kResultTree>("CViewResultTree"),
    view<Pane::kResultList>("CViewResultList"),
    view<Pane::kSimpleButtons>("CSimpleButtons"),
    view<Pane::kProgress>("CViewProgress"),
    view<Pane::kTaskInfoTree>("CViewTaskTree"),
    view<Pane::kResultList30>("CViewResultList30"),
    {Pane::kExplorer, "CFrame", &CFrame::MakePending},
    view<Pane::kResultTreeEx>("CViewResultTreeEx"),
    view<Pane::kResultListEx>("CViewResultListEx"),
    view<Pane::kTaskTree>("CTaskTree"),
    view<Pane::kSimpleTasks>("CViewSimpleTasks"),
    view<Pane::kFilter>("CSpecialViewFilter"),
};

// The first entry with the code wins, so a second one for it would never be reached.
const PaneClass* find(u32 code) {
  for (const PaneClass& c : kPaneClasses) {
    if (static_cast<u32>(c.code) == code) return &c;
  }
  return nullptr;
}

}  // namespace

PlaceholderView::PlaceholderView(const char* viewClass, QWidget* parent) : QLabel(parent) {
  setObjectName(viewClass);
  setText(viewClass);
  // Plain text keeps Qt from reading the label as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::StyledPanel);
  setMinimumSize(20, 20);
}

const char* paneViewClassName(u32 code) {
  const PaneClass* c = find(code);
  return c ? c->name : nullptr;
}

ViewClass paneViewClass(u32 code) {
  const PaneClass* c = find(code);
  return c ? c->make : nullptr;
}

}  // namespace qn::console
