/*
 * Builds the small panels of the console's layouts and keeps them in step with the rest of the UI
 * through window messages. Each panel's constructor registers it with g_pUI under a view group and
 * its destructor removes it under the same number; both steps are skipped when g_pUI is null. An
 * event override hands window messages to OnMessage, which refreshes the controls or answers a
 * size request by writing into the caller's block. Code that needs the selected task fetches it
 * anew through currentConsoleTask and has to pair that with releaseTask.
 */
#include "ui/console/views/special_views.h"

#include <strings.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <cstring>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "outside/shared/qnshared.h"
#include "outside/uikit/item_tree.h"
#include "outside/uikit/user_int.h"
#include "platform/res/format_text.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/view_task.h"
#include "ui/console/views/virus_views.h"

namespace qn::console {

namespace {

std::string text(u32 id) { return qn::languageString(id); }
constexpr int kButtonWidth = 70, kButtonHeight = 25;

// Answers kBroadcastPreferredSize by writing into the u32 block whose address came as lParam, so
// that block must have room for at least five words. Word 4 takes the height in both cases; word 2
// takes it only with withHeight and otherwise keeps the caller's value. A zero lParam is ignored.
void fillSize(plat::ui::LPARAM l, int height, bool withHeight) {
  if (l == 0) return;
  auto* size = reinterpret_cast<u32*>(l);
  size[0] = 0xE;
  if (withHeight) size[2] = static_cast<u32>(height);
  size[4] = static_cast<u32>(height);
}

}  // namespace

// Scans the direct children in child-list order, without wrapping around. With children A, B
// (disabled) and C and the focus in A, the scan starts at index 1, skips B and focuses C. Focus
// outside the panel leaves start at -1, so the scan begins at the first child.
bool specialTabWalk(QWidget* view) {
  QWidget* focus = QApplication::focusWidget();
  const QList<QWidget*> controls = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  int start = -1;  // the view itself starts before its first control
  if (focus && focus != view) {
    start = static_cast<int>(controls.indexOf(focus));
    if (start < 0) {
      // A control's inner widget has the focus: find its control.
      for (int i = 0; i < controls.size(); ++i)
        if (controls[i]->isAncestorOf(focus)) start = i;
    }
  }
  for (int i = start + 1; i < controls.size(); ++i) {
    QWidget* c = controls[i];
    // TabFocus is one bit of the policy, so controls with StrongFocus or WheelFocus pass this test
    // too.
    if ((c->focusPolicy() & Qt::TabFocus) && c->isEnabled() && c->isVisible()) {
      c->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  // Without a grandparent no message goes out, yet the key still counts as used.
  QWidget* frame = view->parentWidget() ? view->parentWidget()->parentWidget() : nullptr;
  if (frame)
    plat::ui::sendWindowMessage(frame, WM_NEXT_PANE, 0, reinterpret_cast<plat::ui::LPARAM>(view));
  return true;
}

// A non-null result must be handed to releaseTask, or the record's reference count stays one too
// high. Items of another kind, items without an object and tasks that are not a CConsoleTask give
// null. A task without a record comes back with no reference taken.
CConsoleTask* currentConsoleTask() {
  const TaskTreeItem* item = taskViewsHost().currentItem();
  if (!item || item->kind != TI_TASK || !item->object) return nullptr;
  auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(item->object));
  if (task && task->Record()) comRefTask(task->Record(), 1);
  return task;
}

// Mirrors the checks of currentConsoleTask, so its result can be passed in even when it is null or
// has no record.
void releaseTask(CConsoleTask* task) {
  if (task && task->Record()) comRefTask(task->Record(), -1);
}

// ---- CSpecialView ----

CSpecialView::CSpecialView(QWidget* parent) : QWidget(parent) {
  // Qt does not paint a child widget's Window colour by itself; without this the palette change
  // below would not show.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, p.color(QPalette::Button));
  setPalette(p);
}

bool CSpecialView::focusNextPrevChild(bool) { return specialTabWalk(this); }

bool CSpecialView::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    // The answer travels back inside the event object, where the sender can read it after
    // delivery.
    m->result = OnMessage(m->message, m->wParam, m->lParam);
    return true;
  }
  // Tab reaches the panel before any focus chain does.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab)
    return specialTabWalk(this);
  return QWidget::event(e);
}

// ---- CSimpleButtons ----

CSimpleButtons::CSimpleButtons(QWidget* parent) : CSpecialView(parent) {
  setObjectName("CSimpleButtons");
  // The id serves as text id, object name and command, so a click ends in the same OnCommand call
  // as a WM_COMMAND message with that id.
  auto make = [this](u32 id, bool isDefault) {
    auto* b = new QPushButton(QString::fromStdString(text(id)), this);
    b->setObjectName(QString::number(id));
    b->resize(kButtonWidth, kButtonHeight);
    b->setDefault(isDefault);
    connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
  };
  // The row of the buttons keeps its height; the list above takes every change.
  setMinimumHeight(45);
  quit_ = make(kIdQuit, true);
  start_ = make(kIdStart, false);
  help_ = make(kIdHelp, false);
  if (g_pUI) g_pUI->AddView(1, this);
  // Has to follow the creation of the buttons, because it writes to start_.
  UpdateStart();
}

CSimpleButtons::~CSimpleButtons() {
  if (g_pUI) g_pUI->RemView(1, this);
}

QPushButton* CSimpleButtons::Button(u32 id) const {
  return id == kIdQuit ? quit_ : id == kIdStart ? start_ : id == kIdHelp ? help_ : nullptr;
}

void CSimpleButtons::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The buttons hang on the lower right corner. At the size hint of 250 x 45 they land at x 170,
  // 90 and 10, all at y 10; being 70 wide, they keep 10 pixels between them.
  const int cx = width(), cy = height();
  quit_->move(cx - 80, cy - 35);
  start_->move(cx - 160, cy - 35);
  help_->move(cx - 240, cy - 35);
}

// With no console task selected the button falls back to text 30046, the same as for a task that
// is not running.
void CSimpleButtons::UpdateStart() {
  CConsoleTask* task = currentConsoleTask();
  const bool runs = task && (task->RecordFlags() & TASKREC_RUNNING);
  start_->setText(QString::fromStdString(text(runs ? 30047 : 30046)));
  releaseTask(task);
}

plat::ui::LRESULT CSimpleButtons::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_CURRENT_ITEM:
      UpdateStart();
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW:
      if (g_pUI) g_pUI->TakeChangedBits();
      if (w & 0x800) UpdateStart();
      return 0;
    case WM_VIEW_BROADCAST:
      if (w == kBroadcastPreferredSize) fillSize(l, 45, false);
      return 0;
    case WM_COMMAND:
      OnCommand(static_cast<u32>(w & 0xFFFF));
      return 0;
    default:
      return 0;
  }
}

void CSimpleButtons::OnCommand(u32 id) {
  switch (id) {
    case kIdStart: {
      CConsoleTask* task = currentConsoleTask();
      if (!task) return;
      // Read once before Start, since the call may change the flag: the same value picks the
      // direction and, on failure, the message that matches it.
      const bool runs = task->RecordFlags() & TASKREC_RUNNING;
      const std::string name = task->Name();
      // A failed start or stop is told, as in the task list.
      if (const u32 rc = task->Start(!runs); rc != 0 && rc != ERROR_QN_CANCELLED)
        taskViewsHost().errorMessage(rc, runs ? 22240 : 22235, name);
      // The reference is given back on success and failure alike; UpdateStart then takes and
      // releases one of its own.
      releaseTask(task);
      UpdateStart();
      return;
    }
    case kIdQuit:
      // Posted rather than sent, so the click handler has returned before the main window acts on
      // the exit command.
      taskViewsHost().postToMainWindow(WM_COMMAND, kCmdProgramExit, 0);
      return;
    case kIdHelp:
      if (consoleUI()) consoleUI()->ShowHelp(0xFFFFFFFFu, 0);
      return;
    default:
      return;
  }
}

// ---- CSpecialViewTask ----

CSpecialViewTask::CSpecialViewTask(QWidget* parent) : CSpecialView(parent) {
  setObjectName("CSpecialViewTask");
  const QFont base = g_pUI && g_pUI->MainWindow() ? g_pUI->MainWindow()->font() : font();
  const int pixel = QFontMetrics(base).height();
  // A font height of 16 gives 16 * 7 / 4 + 4 = 32 pixels per line.
  lineHeight_ = pixel * 7 / 4 + 4;
  QFont titleFont = base;
  // pointSizeF is not positive when the font was set in pixels; the title then gets a fixed 12
  // points instead of one and a half times the base size.
  titleFont.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 3 / 2 : 12);
  titleFont.setBold(true);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(titleFont);
  auto line = [this, &base] {
    auto* e = new QLineEdit(this);
    e->setReadOnly(true);
    e->setFont(base);
    return e;
  };
  stateLine_ = line();
  folderLine_ = line();
  fileLine_ = line();
  LayoutLines();
  // The 23 covers 7 above the first line, three gaps of 3 and 7 below the last. With lines of 32
  // the panel wants 151 pixels. Keep this in step with LayoutLines.
  preferredHeight_ = 4 * lineHeight_ + 23;
  if (g_pUI) g_pUI->AddView(1, this);
  Update(0xFFFFFFFFu);
}

CSpecialViewTask::~CSpecialViewTask() {
  if (g_pUI) g_pUI->RemView(1, this);
}

// Stacks the four lines at full width less 7 on the left and 6 on the right. With a line height of
// 32 the tops are 7, 42, 77 and 112. The width is clamped at 0 for panels narrower than the
// margins.
void CSpecialViewTask::LayoutLines() {
  const int w = width();
  QWidget* lines[4] = {title_, stateLine_, folderLine_, fileLine_};
  int top = 7;
  for (QWidget* l : lines) {
    l->setGeometry(7, top, std::max(0, w - 6 - 7), lineHeight_);
    top += lineHeight_ + 3;
  }
}

void CSpecialViewTask::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutLines();
}

QString CSpecialViewTask::Line(int index) const {
  switch (index) {
    case 0:
      return title_->text();
    case 1:
      return stateLine_->text();
    case 2:
      return folderLine_->text();
    case 3:
      return fileLine_->text();
    default:
      return {};
  }
}

plat::ui::LRESULT CSpecialViewTask::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_CURRENT_ITEM:
      Update(0xFFFFFFFFu);
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW:
      // The bits come from g_pUI here and not from wParam; without a UI object everything is
      // refreshed.
      Update(g_pUI ? g_pUI->TakeChangedBits() : 0xFFFFFFFFu);
      return 0;
    case WM_TASK_STATS:
      Update(static_cast<u32>(w));
      return 0;
    case WM_VIEW_BROADCAST:
      if (w == kBroadcastPreferredSize) fillSize(l, preferredHeight_, true);
      return 0;
    default:
      return 0;
  }
}

// Refreshes the lines the mask selects: 0x800 the title and state, either bit of 0x3000 the folder
// and file. The full mask also blanks the lines first, so they stay empty when no console task is
// selected. A partial mask without a task leaves the old text standing.
void CSpecialViewTask::Update(u32 mask) {
  CConsoleTask* task = currentConsoleTask();
  if (mask == 0xFFFFFFFFu) {
    title_->clear();
    stateLine_->clear();
    folderLine_->clear();
    fileLine_->clear();
  }
  if (!task) return;
  if (mask & 0x800) {
    title_->setText(QString::fromStdString(task->CreateShowableName()));
    stateLine_->setText(
        QString::fromStdString(plat::formatText("%s %s", {text(9264), task->GetStateText()})));
  }
  if (mask & 0x3000) {
    std::string object;
    // A task that is not running shows no object, so both lines below get the placeholder text
    // 9279.
    if (task->RecordFlags() & TASKREC_RUNNING) object = task->Snapshot().currentObject;
    // The name is cut to 519 bytes; the zeroed array supplies the terminator.
    char shown[520] = {};
    std::memcpy(shown, object.data(), std::min(object.size(), sizeof shown - 1));
    std::string computer;
    // The computer belongs to the task record, so its name is copied out under the task lock and
    // only the copy is used afterwards. A local computer leaves the name empty, which is passed on
    // as null.
    comLockTasks(1);
    const _SComputer* c = task->Record() ? task->Record()->computer : nullptr;
    if (c && !(c->flags & COMPUTER_LOCAL)) computer = c->name;
    comLockTasks(0);
    if (!object.empty()) sclCreateFriendFileName(shown, computer.empty() ? nullptr : computer.c_str());
    const std::string display = shown;
    // Splits at the last separator of either style: "/home/a/b.txt" becomes folder "/home/a" and
    // file "b.txt". A bare "b.txt" has no folder and "/b.txt" an empty one, so both show text 9279
    // as the folder.
    const size_t cut = display.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : display.substr(0, cut);
    std::string file = cut == std::string::npos ? display : display.substr(cut + 1);
    if (folder.empty()) folder = text(9279);
    if (file.empty()) file = text(9279);
    // The folder line is rewritten only when the folder changed, ignoring case. The full mask has
    // just cleared the line, so it must write even for an unchanged folder.
    if (mask == 0xFFFFFFFFu || strcasecmp(folder.c_str(), lastFolder_.c_str()) != 0) {
      folderLine_->setText(QString::fromStdString(plat::formatText("%s %s", {text(9265), folder})));
      lastFolder_ = folder;
    }
    fileLine_->setText(QString::fromStdString(plat::formatText("%s %s", {text(9266), file})));
  }
  releaseTask(task);
}

// ---- CSpecialViewFilter ----

CSpecialViewFilter::CSpecialViewFilter(QWidget* parent) : plat::ui::TemplateDialog(parent) {
  setObjectName("CSpecialViewFilter");
  // Turns the dialog into an ordinary child widget; with its dialog flag it would open as a window
  // of its own.
  setWindowFlags(Qt::Widget);
  setCloseOnStandardButtons(false);
  create(421);
  setAutoFillBackground(true);
  preferredHeight_ = templateSize().height();
  char name[260] = {};
  CUserInt::CreateControlName(name, sizeof name, nullptr, "VirusFilter");
  controlName_ = name;
  if (g_pUI) g_pUI->AddView(2, this);
  // Restores the state the destructor stored under the same control name; 0, the default, means
  // the attribute boxes are hidden.
  ShowAdvanced(g_pUI && g_pUI->ReadUIDWord(controlName_.c_str(), 0) != 0);
  // Posted, so the first filter is shown only after the constructor has finished and the event
  // loop runs.
  plat::ui::postWindowMessage(this, WM_VIRUS_FILTER, 0, kFilterLetterA);
}

CSpecialViewFilter::~CSpecialViewFilter() {
  if (g_pUI) {
    g_pUI->WriteUIDWord(controlName_.c_str(), advanced_ ? 1 : 0);
    g_pUI->RemView(2, this);
  }
}

bool CSpecialViewFilter::event(QEvent* e) {
  // This class derives from TemplateDialog and not from CSpecialView, so it needs its own message
  // and Tab handling. A change to one of the two event overrides probably belongs in the other as
  // well.
  if (auto* m = plat::ui::asWindowMessage(e)) {
    m->result = OnMessage(m->message, m->wParam, m->lParam);
    return true;
  }
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab)
    return specialTabWalk(this);
  return plat::ui::TemplateDialog::event(e);
}

bool CSpecialViewFilter::focusNextPrevChild(bool) { return specialTabWalk(this); }

plat::ui::LRESULT CSpecialViewFilter::OnMessage(u32 message, plat::ui::WPARAM w,
                                                plat::ui::LPARAM l) {
  switch (message) {
    case WM_VIRUS_FILTER:
      ShowFilter(static_cast<u32>(l));
      return 0;
    case WM_VIEW_BROADCAST:
      if (w == kBroadcastPreferredSize) fillSize(l, preferredHeight_, true);
      return 0;
    default:
      return 0;
  }
}

// Reports each command as handled, including those it merely forwards to the parent.
bool CSpecialViewFilter::onCommand(u32 id) {
  switch (id) {
    case 1369:
      Search();
      return true;
    case 1372:
      ShowAdvanced(true);
      return true;
    case 1001:
      ShowAdvanced(false);
      return true;
    default:
      // Menu and accelerator commands go on to the frame.
      if (parentWidget()) plat::ui::sendWindowMessage(parentWidget(), WM_COMMAND, id, 0);
      return true;
  }
}

// Controls 1372 and 1001 swap places: just one of them is shown, the one that leads to the other
// state. The choice is written to the settings only on destruction.
void CSpecialViewFilter::ShowAdvanced(bool show) {
  advanced_ = show;
  for (const AttributeBox& b : kAttributeBoxes)
    if (QWidget* c = control(b.control)) c->setVisible(show);
  if (QWidget* more = control(1372)) more->setVisible(!show);
  if (QWidget* less = control(1001)) less->setVisible(show);
}

void CSpecialViewFilter::Search() {
  BoxState states[6];
  for (int i = 0; i < 6; ++i) {
    auto* box = control<QCheckBox>(kAttributeBoxes[i].control);
    // A missing box counts as partially checked and thus ends up as indeterminate.
    const Qt::CheckState s = box ? box->checkState() : Qt::PartiallyChecked;
    states[i] = s == Qt::Checked ? kBoxChecked : s == Qt::Unchecked ? kBoxUnchecked : kBoxIndeterminate;
  }
  ownFilter_ = searchFilter(text(1368), advanced_, states);
  // The message is posted, so the views of group 2 take up the filter after Search has returned.
  // ownFilter_ must be filled before its handle is made.
  if (g_pUI) g_pUI->MyPostMessage(2, WM_VIRUS_FILTER, 0, filterHandle(ownFilter_), nullptr);
}

// Loads a filter into the controls. Values below 0x10000 are fixed filters and larger ones are
// record handles; a handle that finds no record shows an all-zero record, hence an empty pattern.
void CSpecialViewFilter::ShowFilter(u32 value) {
  // The record shown is a copy: a fixed value's, or the one its handle names.
  const VirusFilterRecord* named = filterRecord(value);
  const VirusFilterRecord shown = value < 0x10000 ? fixedFilterRecord(value)
                                  : named         ? *named
                                                  : VirusFilterRecord{};
  ownFilter_ = shown;
  // The pattern may fill its array without a terminator, so the length is bounded by the field
  // size.
  setText(1368, std::string(shown.pattern, strnlen(shown.pattern, sizeof shown.pattern)));
  for (const AttributeBox& b : kAttributeBoxes) {
    auto* box = control<QCheckBox>(b.control);
    if (!box) continue;
    const BoxState s = boxState(shown, b.bits);
    box->setCheckState(s == kBoxChecked     ? Qt::Checked
                       : s == kBoxUnchecked ? Qt::Unchecked
                                            : Qt::PartiallyChecked);
  }
  if (auto* field = control<QLineEdit>(1368)) {
    field->selectAll();
    field->setCursorPosition(field->text().size());
    // Setting the cursor position drops the selection, so it is made again; the next typed
    // character then replaces the whole pattern.
    field->selectAll();
  }
}

void CSpecialViewFilter::resizeEvent(QResizeEvent* e) {
  plat::ui::TemplateDialog::resizeEvent(e);
  if (QWidget* less = control(1001)) {
    // Keeps the control at the right edge and below its siblings. In Qt lower() also moves it to
    // the front of the child list, which is the order specialTabWalk follows.
    less->move(width() - less->width(), less->y());
    less->lower();
  }
}

void CSpecialViewFilter::contextMenuEvent(QContextMenuEvent* e) { TrackContextMenu(e->globalPos()); }

void CSpecialViewFilter::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Menu ||
      (e->key() == Qt::Key_Insert && (e->modifiers() & Qt::ControlModifier))) {
    // The keyboard gives no mouse position, so the menu opens at the panel's centre.
    TrackContextMenu(mapToGlobal(rect().center()));
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(e);
}

// The parent fills the menu while the message is being handled. It must be sent, not posted,
// because the menu lives on this stack frame. If nothing was added, no menu appears.
void CSpecialViewFilter::TrackContextMenu(const QPoint& global) {
  QMenu menu(this);
  if (parentWidget())
    plat::ui::sendWindowMessage(parentWidget(), WM_VIEW_MENU, reinterpret_cast<plat::ui::WPARAM>(this),
                                reinterpret_cast<plat::ui::LPARAM>(&menu));
  if (!menu.actions().isEmpty()) menu.exec(global);
}

// ---- CSpecialViewViruses ----

CSpecialViewViruses::CSpecialViewViruses(QWidget* parent) : CSpecialView(parent) {
  setObjectName("CSpecialViewViruses");
  field_ = new QPlainTextEdit(this);
  field_->setReadOnly(true);
  if (g_pUI && g_pUI->MainWindow()) field_->setFont(g_pUI->MainWindow()->font());
  if (g_pUI) g_pUI->AddView(3, this);
}

CSpecialViewViruses::~CSpecialViewViruses() {
  if (g_pUI) g_pUI->RemView(3, this);
}

void CSpecialViewViruses::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  field_->setGeometry(rect().adjusted(7, 7, -7, -7));
}

// Room for three text lines, the field's own frame and 19 more pixels. A font height of 16 and a
// frame of 2 give 48 + 2 + 19 = 69. A viewport taller than the field counts as no frame.
int CSpecialViewViruses::PreferredHeight() const {
  const int frame = field_->height() - field_->viewport()->height();
  return 3 * QFontMetrics(field_->font()).height() + std::max(0, frame) + 19;
}

plat::ui::LRESULT CSpecialViewViruses::OnMessage(u32 message, plat::ui::WPARAM w,
                                                 plat::ui::LPARAM l) {
  switch (message) {
    case WM_VIRUS_SELECTED:
      // The description is built from the attribute word alone; 0 means no selection and empties
      // the field.
      field_->setPlainText(l == 0 ? QString()
                                  : QString::fromStdString(CreateVirusDescription(static_cast<u32>(l))));
      return 0;
    case WM_VIEW_BROADCAST:
      if (w == kBroadcastPreferredSize) fillSize(l, PreferredHeight(), true);
      return 0;
    default:
      return 0;
  }
}

}  // namespace qn::console
