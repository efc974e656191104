/*
 * Builds a row or column of resizable panes from a stream of layout words and keeps its sizes and
 * chosen views in the UI's settings. CFrame reads the columns, rows and name, then its
 * CPaneSplitter makes the panes from the same stream, so each pane must leave the stream at the
 * first word of the next. A pane can be a view, another frame, which gets its stream and task
 * through the shared CFrame::pending(), or a switch whose view is replaced in place on a menu
 * command. Broadcasts enter at CFrame::event, are handled there or relayed to the panes, and so
 * reach nested frames too.
 */
#include "ui/console/layout/frame.h"

#include <QFocusEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "client/sync/client_text.h"
#include "platform/ui/menus.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/main_tab_ctrl.h"
#include "ui/console/ui_messages.h"

using namespace qn::console;
using plat::ui::LPARAM;
using plat::ui::LRESULT;
using plat::ui::WPARAM;

namespace {

// No layout holds more panes than this in one frame.
constexpr LayoutWord kMaxPanes = 16;

// With a task its id name goes into the control name, so that the settings can differ from task to
// task. An empty result means no usable name, and CFrame's save and restore then do nothing.
std::string controlName(CTask* task, const char* name) {
  char out[300];
  const std::string id = task ? task->CreateIdName() : std::string();
  if (!CUserInt::CreateControlName(out, sizeof out, task ? id.c_str() : nullptr, name)) return {};
  return out;
}

}  // namespace

// The pane is recognised by its Qt object name, so a view that changes its name loses the
// anchoring.
bool isBottomAnchoredPane(const QWidget* pane) {
  return pane != nullptr &&
         (pane->objectName() == "CSpecialViewViruses" || pane->objectName() == "CSimpleButtons");
}

// --- CPaneSplitter ---

CPaneSplitter::CPaneSplitter(Qt::Orientation orientation, CFrame* frame)
    : QSplitter(orientation, frame), frame_(frame) {
  // Keeps the user from dragging a pane down to nothing.
  setChildrenCollapsible(false);
}

CPaneSplitter::~CPaneSplitter() { SaveSwitches(); }

// Writes once only. ~CFrame calls this first, and the splitter, destroyed afterwards as its child,
// then finds the flag set; a choice made after the first call is not stored.
void CPaneSplitter::SaveSwitches() {
  if (switchesSaved_ || g_pUI == nullptr) return;
  switchesSaved_ = true;
  for (const auto& sw : switches_)
    g_pUI->WriteUIDWord(sw->name.c_str(), switchSelection(sw->selected, sw->choices.size()));
}

QWidget* CPaneSplitter::makeView(LayoutStream& stream, QWidget* parent) {
  // Read before Create, which takes the stream by reference and can move it on.
  const u32 code = static_cast<u32>(*stream);
  ViewClass make = g_pUI ? g_pUI->Create(stream) : nullptr;
  if (make == nullptr) return nullptr;
  // A frame pane reads its parameters from the pending stream: the caller's, or the nested
  // table's (made without a task).
  CTask* task = frame_->task();
  LayoutStream nested = nullptr;
  // Making a frame overwrites the shared slot, so the outer content is put back afterwards. That
  // also removes the address of nested, which is valid only until this method returns.
  CFrame::Pending saved = CFrame::pending();
  if (const LayoutTable* table = nestedTable(code)) {
    // CFrame::build begins with the column count, which in a nested table is the second word.
    nested = table->data() + 1;
    CFrame::pending() = {&nested, nullptr};
    task = nullptr;
  } else {
    CFrame::pending() = {&stream, task};
  }
  QWidget* view = make(parent, task);
  CFrame::pending() = saved;
  return view;
}

// A switch takes the words kSwitch, count and name, then a pane code and a title for each choice:
// two choices make 3 + 2 * 2 = 7 words. Returning false makes the whole frame fail, since the rest
// of the stream can no longer be placed.
bool CPaneSplitter::CreatePane(LayoutStream& stream, int index) {
  if (*stream != static_cast<LayoutWord>(Pane::kSwitch)) {
    QWidget* view = makeView(stream, this);
    if (view == nullptr) return false;
    insertWidget(index, view);
    return true;
  }
  ++stream;
  const LayoutWord count = *stream++;
  const char* name = layoutName(*stream++);
  if (count == 0 || count > kMaxSwitchChoices || name == nullptr) return false;
  auto sw = std::make_unique<ViewSwitch>();
  sw->name = controlName(frame_->task(), name);
  for (LayoutWord i = 0; i < count; ++i) {
    const auto code = static_cast<Pane>(*stream++);
    const auto title = static_cast<u32>(*stream++);
    sw->choices.push_back({code, title});
  }
  sw->selected =
      switchSelection(g_pUI ? g_pUI->ReadUIDWord(sw->name.c_str(), 0) : 0, static_cast<u32>(count));
  sw->index = index;
  // The chosen view gets a stream of this one word. A choice must therefore be a view that reads
  // nothing after its code, or a frame with a nested table of its own.
  LayoutWord choice = static_cast<LayoutWord>(sw->choices[sw->selected].pane);
  LayoutStream at = &choice;
  QWidget* view = makeView(at, this);
  if (view == nullptr) return false;
  insertWidget(index, view);
  // Recorded only when its view is in place, so no entry stands for a pane that was not made.
  switches_.push_back(std::move(sw));
  return true;
}

// Compares by position, not by a kept pointer, so the answer stays right after switchTo has put
// another view at the same index.
ViewSwitch* CPaneSplitter::SwitchOf(const QWidget* pane) const {
  for (const auto& sw : switches_) {
    if (widget(sw->index) == pane) return sw.get();
  }
  return nullptr;
}

// A choice's title id doubles as its command. A match counts as handled even when that choice is
// already shown; if two switches share a title, the first one takes the command.
bool CPaneSplitter::OnCommand(u32 command) {
  for (const auto& sw : switches_) {
    for (u32 i = 0; i < sw->choices.size(); ++i) {
      if (sw->choices[i].titleId != command) continue;
      if (i != sw->selected) switchTo(*sw, i);
      return true;
    }
  }
  // Posted, not sent: the holder gets the command only after the present handler has returned.
  if (QWidget* holder = frame_->parentWidget())
    plat::ui::postWindowMessage(holder, WM_COMMAND, command, 0);
  return false;
}

void CPaneSplitter::switchTo(ViewSwitch& sw, u32 choice) {
  // The page's menu holds the old view's items: emptied now, filled again with the new view's.
  auto* ui = dynamic_cast<CConsoleUI*>(g_pUI);
  CTabItem* page = ui != nullptr ? ui->tabCtrl().ItemOf(this) : nullptr;
  if (page != nullptr && page->page != nullptr) {
    plat::ui::sendWindowMessage(page->page, WM_VIEW_BROADCAST, kBroadcastEmptyMenu,
                                reinterpret_cast<LPARAM>(&page->menu));
    page->menu.Empty();
  }
  // Needed on both ways out, since the menu has been emptied by now. A page is found only when ui
  // is set, so ui needs no test of its own here.
  auto refill = [&] {
    if (page == nullptr || page->page == nullptr) return;
    plat::ui::sendWindowMessage(page->page, WM_VIEW_BROADCAST, kBroadcastFillMenu,
                                reinterpret_cast<LPARAM>(&page->menu));
    if (ui->MainMenu() != nullptr && ui->tabCtrl().CurrentItem() == page)
      page->menu.RebuildMenu(ui->MainMenu(), 2, 4);
  };
  QWidget* old = widget(sw.index);
  // The old view stores its layout while it still has its place and size.
  if (old != nullptr) plat::ui::sendWindowMessage(old, WM_VIEW_BROADCAST, kBroadcastSave, 0);
  LayoutWord code = static_cast<LayoutWord>(sw.choices[choice].pane);
  LayoutStream at = &code;
  QWidget* view = makeView(at, nullptr);  // replaceWidget takes no child of its own
  if (view == nullptr) {  // the old view stays
    refill();
    return;
  }
  // Put back after the replacement, so the neighbouring panes keep their sizes whatever the new
  // view would like to have.
  const QList<int> before = sizes();
  replaceWidget(sw.index, view);
  // The choice usually comes from the old view's own context menu, whose code runs on in that
  // view once the menu returns: it goes when the event loop next runs.
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  }
  setSizes(before);
  anchorBottomPane();
  view->show();
  // The new view takes up its saved layout (a list's column widths) once the splitter has given
  // it its place: the layout requests are posted.
  QTimer::singleShot(0, view, [view] {
    // The view is also the timer's context, so Qt drops this call if the view is destroyed first.
    plat::ui::sendWindowMessage(view, WM_VIEW_BROADCAST, kBroadcastRestore, 0);
  });
  // Set only after the new view exists: when making it fails, the menu mark and the stored choice
  // stay with the old one.
  sw.selected = choice;
  // The new view was not there for the last value broadcast, so it is sent again; 0 counts as no
  // value.
  if (broadcastValue_ != 0)
    plat::ui::sendWindowMessage(view, WM_VIEW_BROADCAST, kBroadcastValue, broadcastValue_);
  refill();
}

// In a column that answers 0, 5, 7 the result is 5 and the third pane is not asked. Panes side by
// side all get the message and the last answer counts, so 5, 0 gives 0.
LRESULT CPaneSplitter::Relay(u32 message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VIEW_BROADCAST && wParam == kBroadcastValue) broadcastValue_ = lParam;
  LRESULT last = 0;
  for (int i = 0; i < count(); ++i) {
    last = plat::ui::sendWindowMessage(widget(i), message, wParam, lParam);
    // Rows of one column: the first that answers ends the column.
    if (orientation() == Qt::Vertical && last != 0) break;
  }
  return last;
}

// Adds the choices below the items already in the view's context menu and checks the one shown. A
// pane without a switch gets nothing.
void CPaneSplitter::fillMenu(QWidget* view, QWidget* menuWidget) {
  auto* menu = qobject_cast<QMenu*>(menuWidget);
  ViewSwitch* sw = SwitchOf(view);
  if (menu == nullptr || sw == nullptr) return;
  if (!menu->actions().isEmpty()) menu->addSeparator();
  std::vector<plat::MenuItem> items;
  for (u32 i = 0; i < sw->choices.size(); ++i) {
    plat::MenuItem item;
    item.id = sw->choices[i].titleId;
    item.text = qn::languageString(item.id);
    if (i == sw->selected) item.flags |= plat::kMenuChecked;
    items.push_back(std::move(item));
  }
  // The menu's callback can run after the splitter has gone, hence the guarded pointer.
  QPointer<CPaneSplitter> self(this);
  plat::ui::insertMenuItems(menu, items, [self](u32 id) {
    if (self) self->OnCommand(id);
  });
}

bool CPaneSplitter::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    if (m->message == WM_VIEW_MENU) {
      fillMenu(reinterpret_cast<QWidget*>(m->wParam), reinterpret_cast<QWidget*>(m->lParam));
      // The request goes on upwards with this frame named as the pane. A splitter further out
      // finds its own switch by that pointer and adds its choices to the same menu.
      if (QWidget* holder = frame_->parentWidget())
        m->result = plat::ui::sendWindowMessage(holder, WM_VIEW_MENU,
                                                reinterpret_cast<WPARAM>(frame_), m->lParam);
      return true;
    }
    if (m->message == WM_COMMAND) {
      // Only the low 16 bits are the command: 0xFFFF8123, as CFrame::broadcast sends it, becomes
      // 0x8123.
      OnCommand(static_cast<u32>(m->wParam & 0xFFFF));
      return true;
    }
  }
  return QSplitter::event(e);
}

void CPaneSplitter::anchorBottomPane() {
  if (orientation() != Qt::Vertical || count() < 2) return;
  if (!isBottomAnchoredPane(widget(count() - 1))) return;
  // The row above the bottom pane takes every change of the frame's height.
  for (int i = 0; i < count(); ++i) setStretchFactor(i, i == count() - 2 ? 1 : 0);
}

// The factors are set before the base class shares out the new size, so they already count for
// this resize.
void CPaneSplitter::resizeEvent(QResizeEvent* e) {
  anchorBottomPane();
  QSplitter::resizeEvent(e);
}

// --- CFrame ---

CFrame::Pending& CFrame::pending() {
  // One slot for all frames: the view maker's signature has only a parent and a task, so makeView
  // leaves the stream here for MakePending.
  static Pending p{nullptr, nullptr};
  return p;
}

CFrame::CFrame(QWidget* parent, CTask* task) : QWidget(parent), task_(task) {
  setObjectName("CFrame");
  setFocusPolicy(Qt::TabFocus);
}

CFrame::~CFrame() {
  if (splitter_ != nullptr) splitter_->SaveSwitches();
}

CFrame* CFrame::Make(LayoutStream& stream, QWidget* parent, CTask* task) {
  auto* frame = new CFrame(parent, task);
  // Deleting a half-built frame also deletes the splitter and the panes made so far, which are its
  // children.
  if (!frame->build(stream)) {
    delete frame;
    return nullptr;
  }
  return frame;
}

QWidget* CFrame::MakePending(QWidget* parent, CTask* task) {
  Pending p = pending();
  if (p.stream == nullptr) return nullptr;
  pending() = {nullptr, nullptr};  // consumed by this frame, not by its panes
  (void)task;
  return Make(*p.stream, parent, p.task);
}

bool CFrame::build(LayoutStream& stream) {
  const LayoutWord columns = *stream++;
  const LayoutWord rows = *stream++;
  const char* name = layoutName(*stream++);
  // One direction must be 1: 3 x 1 and 1 x 3 pass, 2 x 2 does not. The product is thus simply the
  // longer direction, at most 16.
  if (columns == 0 || rows == 0 || (columns > 1 && rows > 1) || columns * rows > kMaxPanes ||
      name == nullptr)
    return false;
  columns_ = static_cast<int>(columns);
  rows_ = static_cast<int>(rows);
  name_ = controlName(task_, name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new CPaneSplitter(columns > 1 ? Qt::Horizontal : Qt::Vertical, this);
  layout->addWidget(splitter_);
  for (int i = 0; i < columns_ * rows_; ++i) {
    if (!splitter_->CreatePane(stream, i)) return false;
  }
  // Comes after the last pane, because the splitter can take one size per pane only when all are
  // there.
  restore();
  return true;
}

QWidget* CFrame::pane(int column, int row) const {
  return splitter_ ? splitter_->widget(columns_ > 1 ? column : row) : nullptr;
}

// Across the panes there is one entry, the splitter's full extent: columns of 200, 300 and 400 in
// a height of 600 give widths {200, 300, 400} and heights {600}.
GridSizes CFrame::CurrentSizes() const {
  GridSizes g;
  const QList<int> sizes = splitter_->sizes();
  if (columns_ > 1) {
    g.widths.assign(sizes.begin(), sizes.end());
    g.heights = {splitter_->height()};
  } else {
    g.widths = {splitter_->width()};
    g.heights.assign(sizes.begin(), sizes.end());
  }
  return g;
}

// Only the sizes along the splitter are used; a single pane fills it anyway.
void CFrame::ApplySizes(const GridSizes& sizes) {
  const std::vector<int>& along = columns_ > 1 ? sizes.widths : sizes.heights;
  if (along.size() > 1) splitter_->setSizes(QList<int>(along.begin(), along.end()));
}

void CFrame::save() {
  if (g_pUI == nullptr || name_.empty()) return;
  const std::vector<u32> value = savedGridValue(CurrentSizes());
  g_pUI->WriteUIBinary(name_.c_str(), value.data(), static_cast<u32>(value.size() * 4));
}

void CFrame::restore() {
  if (g_pUI == nullptr || name_.empty()) return;
  // One word for each column and each row: three columns in one row make 4 words, 16 bytes.
  std::vector<u32> stored(static_cast<size_t>(columns_ + rows_));
  if (!g_pUI->ReadUIBinary(name_.c_str(), stored.data(), static_cast<u32>(stored.size() * 4)))
    return;  // missing or short: the default sizes
  GridSizes sizes;
  if (restoreGridSizes(stored, CurrentSizes(), &sizes)) ApplySizes(sizes);
}

// Asks every pane for its wish and merges it into that pane's column and row. With three rows, all
// three answers go into columns[0] and one into each row.
void CFrame::preferredSize(qn::uikit::PaneSizeInfo* answer) {
  using qn::uikit::PaneSizeInfo;
  std::vector<PaneSizeInfo> columns(static_cast<size_t>(columns_)),
      rows(static_cast<size_t>(rows_));
  for (int i = 0; i < splitter_->count(); ++i) {
    PaneSizeInfo info{};
    plat::ui::sendWindowMessage(splitter_->widget(i), WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                                reinterpret_cast<LPARAM>(&info));
    const int column = columns_ > 1 ? i : 0, row = columns_ > 1 ? 0 : i;
    uinStoreSizeInfo(&columns[column], &info);
    uinStoreSizeInfo(&rows[row], &info);
  }
  const std::vector<u32> value =
      preferredGridValue(CurrentSizes(), columns, rows, width(), height(), answer);
  // Stored under the name that restore() reads, but not applied here: the panes change only at a
  // later restore.
  if (g_pUI != nullptr && !name_.empty())
    g_pUI->WriteUIBinary(name_.c_str(), value.data(), static_cast<u32>(value.size() * 4));
}

// Save and restore act on this frame and then go on to the panes, so nested frames follow. A
// preferred size is answered here, and a command stops at the first pane with a non-zero answer.
LRESULT CFrame::broadcast(WPARAM code, LPARAM value) {
  switch (code) {
    case kBroadcastSave:
      save();
      break;
    case kBroadcastRestore:
      restore();
      break;
    case kBroadcastPreferredSize:
      if (value != 0) preferredSize(reinterpret_cast<qn::uikit::PaneSizeInfo*>(value));
      return 0;
    case kBroadcastCommand:
      for (int i = 0; i < splitter_->count(); ++i) {
        QWidget* pane = splitter_->widget(i);
        // A nested frame gets the broadcast again to try its own panes; any other pane gets a
        // WM_COMMAND whose high word is 0xFFFF.
        const bool frame = dynamic_cast<CFrame*>(pane) != nullptr;
        LRESULT r = frame ? plat::ui::sendWindowMessage(pane, WM_VIEW_BROADCAST, code, value)
                          : plat::ui::sendWindowMessage(pane, WM_COMMAND,
                                                        (value & 0xFFFF) | 0xFFFF0000u, 0);
        if (r != 0) return r;
      }
      return 0;
    default:
      break;
  }
  return splitter_->Relay(WM_VIEW_BROADCAST, code, value);
}

// The frame does not keep the focus. It passes it on in the direction it came from, so that
// Shift+Tab does not lead back into the panes.
void CFrame::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  if (e->reason() == Qt::BacktabFocusReason)
    focusPreviousChild();
  else
    focusNextChild();  // the first pane's first control: the panes follow the frame in tab order
}

bool CFrame::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    // The splitter is null until build has accepted the frame's first words; a broadcast before
    // that goes to the base class.
    if (m->message == WM_VIEW_BROADCAST && splitter_ != nullptr) {
      m->result = broadcast(m->wParam, m->lParam);
      return true;
    }
    if (m->message == WM_NEXT_PANE) {
      focusNextChild();
      return true;
    }
  }
  return QWidget::event(e);
}
