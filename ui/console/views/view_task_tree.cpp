/*
 * Keeps two groups of text lines in step with the current item. OnMessage turns each notice into a
 * mask of changed facts and passes it to UpdateProperties and UpdateStatistics, which fetch the
 * matching lines and hand them to SetLine. Both groups share lines_, an index from slot to tree
 * row: slots 0 to 8 belong to the first group, 9 to 13 to the second. ClearLines drops rows and
 * index entries together, so no slot keeps a pointer to a deleted row.
 */
#include "ui/console/views/view_task_tree.h"

#include <QContextMenuEvent>

#include "client/sync/client_text.h"
#include "core/server_cfg.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/item_tree.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"

namespace qn::console {

namespace {

// Besides selecting every fact, this exact value makes the update methods rebuild their group; a
// smaller mask normally just changes texts in place.
constexpr u32 kAll = 0xFFFFFFFFu;
constexpr int kPropertiesImage = 32, kStatisticsImage = 4, kLineImage = 5;
constexpr int kLastProperty = 8, kFirstStatistic = 9, kLastStatistic = 13;
// Both flags share one stored DWORD, so 0x10001 means that both groups are expanded.
constexpr u32 kPropertiesExpanded = 0x1, kStatisticsExpanded = 0x10000;
constexpr const char* kExpandValue = "InfoTreeExpand";

}  // namespace

CViewTaskTree::CViewTaskTree(QWidget* parent) : CQuarnTree(parent) {
  setObjectName("CViewTaskTree");
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setFocusPolicy(Qt::StrongFocus);
  properties_ = AddTreeItem(this, 8302, kPropertiesImage, nullptr);
  statistics_ = AddTreeItem(this, 8303, kStatisticsImage, nullptr);
  if (const TaskTreeItem* current = consoleUI() ? consoleUI()->CurrentItem() : nullptr)
    item_.Set(current->kind, current->object);
  UpdateStatistics(kAll);
  UpdateProperties(kAll);
  // registered_ records that AddView really ran, since g_pUI may be null here; the destructor
  // undoes the registration only then.
  if (g_pUI) {
    g_pUI->AddView(1, this);
    registered_ = true;
  }
  const u32 expand = g_pUI ? g_pUI->ReadUIDWord(kExpandValue, 0) : 0;
  properties_->setExpanded((expand & kPropertiesExpanded) != 0);
  statistics_->setExpanded((expand & kStatisticsExpanded) != 0);
}

// The expansion is read here because the base class destructor, which runs afterwards, deletes the
// tree items.
CViewTaskTree::~CViewTaskTree() {
  if (g_pUI) {
    const u32 expand = (properties_->isExpanded() ? kPropertiesExpanded : 0) |
                       (statistics_->isExpanded() ? kStatisticsExpanded : 0);
    g_pUI->WriteUIDWord(kExpandValue, expand);
    if (registered_) g_pUI->RemView(1, this);
  }
}

bool CViewTaskTree::Tcpip() const { return qnscfgIsFlags(SrvFlag::TCPIPInitialized); }

QTreeWidgetItem* CViewTaskTree::Line(int slot) const {
  return slot >= 0 && slot < kPropSlots ? lines_[slot] : nullptr;
}

bool CViewTaskTree::event(QEvent* e) {
  return ::console::handleWindowMessage(e, *this) || CQuarnTree::event(e);
}

plat::ui::LRESULT CViewTaskTree::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_CURRENT_ITEM: {
      // Held by kind and object (a task with a reference): the sender may free its record.
      const auto* current = reinterpret_cast<const TaskTreeItem*>(l);
      item_.Set(current ? current->kind : 0, current ? current->object : nullptr);
      UpdateProperties(kAll);
      UpdateStatistics(kAll);
      return 0;
    }
    case WM_TASK_STATS:
      UpdateProperties(static_cast<u32>(w));
      UpdateStatistics(static_cast<u32>(w));
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW: {
      // Fetched once and kept, so both groups work from the same mask.
      const u32 bits = g_pUI ? g_pUI->TakeChangedBits() : kAll;
      UpdateProperties(bits);
      UpdateStatistics(bits);
      return 0;
    }
    default:
      return 0;
  }
}

// The slot range must cover all of top's rows, because takeChildren detaches every child whatever
// the range says.
void CViewTaskTree::ClearLines(QTreeWidgetItem* top, int first, int last) {
  for (int slot = first; slot <= last; ++slot) lines_[slot] = nullptr;
  qDeleteAll(top->takeChildren());
}

void CViewTaskTree::SetLine(QTreeWidgetItem* top, const InfoLine& line, bool add) {
  const QString text = QString::fromStdString(qn::languageString(line.label) + " " + line.value);
  // A reference into lines_, so assigning the new row below also records it in its slot. New rows
  // are appended to the group, so they stand in order of creation.
  QTreeWidgetItem*& item = lines_[line.slot];
  if (item == nullptr) {
    if (!add) return;
    item = new QTreeWidgetItem(top, QStringList{text});
    if (const CImageList* images = GetCommonImageList()) item->setIcon(0, images->icon(kLineImage));
    return;
  }
  item->setText(0, text);
}

void CViewTaskTree::UpdateProperties(u32 mask) {
  // A computer's lines are always made anew; its item has no statistics.
  const bool computer = item_.Kind() == TI_COMPUTER;
  const bool rebuild = mask == kAll || computer;
  if (rebuild) ClearLines(properties_, 0, kLastProperty);
  if (computer) ClearLines(statistics_, kFirstStatistic, kLastStatistic);
  for (const InfoLine& line : infoPropertyLines(item_, mask, Tcpip()))
    SetLine(properties_, line, true);
}

void CViewTaskTree::UpdateStatistics(u32 mask) {
  if (item_.Task() == nullptr) {
    ClearLines(statistics_, kFirstStatistic, kLastStatistic);
    return;
  }
  const InfoStatistics stats = infoStatisticLines(item_, mask);
  // After this clearing, a task whose stats.shown is false leaves the group empty: SetLine finds
  // no row in the slot and may not add one.
  if (mask == kAll) ClearLines(statistics_, kFirstStatistic, kLastStatistic);
  // Lines are added only for a task that has statistics; otherwise only existing ones change.
  for (const InfoLine& line : stats.lines) SetLine(statistics_, line, stats.shown);
}

void CViewTaskTree::contextMenuEvent(QContextMenuEvent* e) {
  if (consoleUI()) consoleUI()->TrackPopup(parentWidget(), this);
  e->accept();
}

}  // namespace qn::console
