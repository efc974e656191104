/*
 * Runs the settings dialog: a tree of rows on the left, each tied to a page widget, and the
 * selected row's page on the right. setUp must come first; it creates the template, lays out the
 * caption band, restores the place and has buildTree create the pages. From then on a change of
 * the tree's current item drives which page is shown. Closing by any way ends in finishPages,
 * which stores the place, saves the pages if OK was pressed, and deletes them.
 */
#include "ui/progsetup/config_dlg.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/gradient_static.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/window_message.h"
#include "ui/progsetup/config_page.h"

namespace progsetup {

namespace {

constexpr u32 kHelpButton = 3;

QString dialogQs(const std::string& s) { return QString::fromStdString(s); }

// An item carries its page as a void pointer under UserRole, null when the factory made none, and
// its table row under UserRole + 1.
ConfigPage* pageOf(QTreeWidgetItem* item) {
  return item ? static_cast<ConfigPage*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

int rowOf(QTreeWidgetItem* item) { return item ? item->data(0, Qt::UserRole + 1).toInt() : -1; }

std::vector<QRect> screens() {
  std::vector<QRect> out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
  return out;
}

}  // namespace

ConfigDlg::ConfigDlg(void* server, int startRow, CConfigInfo* config, QWidget* owner, u32 flags)
    : plat::ui::TemplateDialog(owner),
      server_(server),
      startRow_(startRow),
      config_(config ? config : g_pConfigData),
      flags_(flags) {}

// Covers a dialog destroyed without done(); after done() the call does nothing.
ConfigDlg::~ConfigDlg() { finishPages(); }

QTreeWidget* ConfigDlg::tree() const { return control<QTreeWidget>(kConfigTree); }

int ConfigDlg::currentRow() const { return current_ ? current_->row() : -1; }

int ConfigDlg::selectedRow() const {
  QTreeWidget* t = tree();
  return t ? rowOf(t->currentItem()) : -1;
}

u32 ConfigDlg::setUp(const ConnectionView& connection, bool tcpip) {
  if (u32 r = create(kConfigDlgTemplate)) return r;
  // Set only once the template exists, so a dialog that failed to build does not store a place.
  built_ = true;
  // The buttons must reach onCommand, which notes OK before the dialog closes.
  setCloseOnStandardButtons(false);
  plat::AcceleratorTable table;
  if (plat::ui::currentChain().accelerators(kAcceleratorTable, table) == 0)
    plat::ui::installAccelerators(table, this, [this](u32 id) { dispatchCommand(id); });
  if (!parentWidget()) {
    if (QWidget* help = control(kHelpButton)) help->hide();
  }
  if (tcpip && connection.exists && !connection.displayName.empty())
    setWindowTitle(windowTitle() + " - \"" + dialogQs(connection.displayName) + "\"");
  // Rights given in the flags win over the connection's own. Without them a missing connection
  // means no administrator.
  administrator_ = (flags_ & kDlgRightsGiven) ? (flags_ & kDlgAdministrator) != 0
                                              : connection.exists && connection.administrator;

  QTreeWidget* t = tree();
  QWidget* band = control(kConfigCaption);
  if (!t || !band) return 0;
  t->setHeaderHidden(true);
  t->setIconSize(QSize(16, 16));
  // One pixel taller than the default rows.
  t->setStyleSheet("QTreeView::item { padding-top: 1px; }");
  caption_ = std::make_unique<CGradientStatic>();
  caption_->SubclassDlgItem(kConfigCaption, this);
  const QRect bandRect = band->geometry();
  // QRect::right() is the last pixel inside, hence the - 1: a tree ending at 199 and a band
  // starting at 206 leave 6 pixels. The page gets the same distance below the band.
  const int gap = bandRect.left() - t->geometry().right() - 1;
  pageOrigin_ = QPoint(bandRect.left(), bandRect.bottom() + 1 + gap);
  // Read from the global settings, not from config_, which may be a copy being edited.
  const u32 appearance = g_pConfigData ? g_pConfigData->GetDWord(kAppearanceWord) : 0;
  if (!(appearance & kShowCaption)) {
    band->hide();
    const int up = bandRect.bottom() + 1;
    // The page origin moves up with the controls and ends at y = gap.
    pageOrigin_.ry() -= up;
    for (const auto& c : controls()) c.widget->move(c.widget->x(), c.widget->y() - up);
    // A template dialog that is not resizable has a fixed size: it shrinks as a fixed one.
    const QSize smaller(width(), height() - up);
    if (minimumSize() == maximumSize())
      setFixedSize(smaller);
    else
      resize(smaller);
  }
  // The tree reaches down to the buttons' bottom line: every row that fits is shown.
  if (QWidget* ok = control(1)) {
    const int bottom = ok->geometry().bottom();
    if (bottom > t->geometry().bottom()) t->resize(t->width(), bottom - t->y() + 1);
  }

  i32 place[4] = {};
  if (comLoadBinary(kPlaceValue, place, sizeof place) == 0) {
    // Only the stored left and top are used; the size is the current one, which is why this
    // follows the resizing above.
    const QRect at(place[0], place[1], width(), height());
    if (placeTaken(at, screens())) move(at.topLeft());
  }
  int selectRow = -1;
  u32 last = 0;
  // The last row is used only by a dialog that starts at row 0, the same condition under which
  // storePlace writes it.
  if (startRow_ == 0 && comLoadBinary(kLastRowValue, &last, sizeof last) == 0 && lastRowTaken(last))
    selectRow = static_cast<int>(last);
  buildTree(connection, tcpip, selectRow);
  t->setFocus();
  if (t->currentItem()) t->scrollToItem(t->currentItem());
  return 0;
}

void ConfigDlg::buildTree(const ConnectionView& connection, bool tcpip, int selectRow) {
  QTreeWidget* t = tree();
  const CImageList* images = GetCommonImageList();
  RowFilter filter;
  filter.tcpip = tcpip;
  filter.noLocalPages = connection.exists && connection.noLocalPages;
  const bool copy = config_ != g_pConfigData;
  QTreeWidgetItem* root = nullptr;
  QTreeWidgetItem* select = nullptr;
  for (int row : dialogRows(startRow_, copy, filter)) {
    const ConfigPageEntry& e = ConfigPageTable[row];
    const std::string title = plat::ui::currentChain().string(e.titleId);
    ConfigPage* page = ConfigPageFactory::Create(shownTemplate(e, administrator_), e.titleId,
                                                 server_, config_, this);
    auto* item = new QTreeWidgetItem(QStringList(dialogQs(title)));
    if (images) item->setIcon(0, images->icon(static_cast<int>(e.image)));
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(page)));
    item->setData(0, Qt::UserRole + 1, row);
    const bool child = e.kind == kChildPage || e.kind == kAdminChildPage;
    // A child goes under the latest top-level row. If the filter left no row before it, it becomes
    // a top-level row itself.
    if (child && root) {
      root->addChild(item);
      root->setExpanded(true);
    } else {
      t->addTopLevelItem(item);
      root = item;
    }
    rows_.push_back(row);
    if (page) {
      pages_.push_back(page);
      page->setRow(row);
      page->move(pageOrigin_);
      page->AttachTooltips(this, this);
      for (const auto& c : page->controls()) c.widget->installEventFilter(this);
    }
    // The first row is the default and a row equal to selectRow replaces it; with -1 the first
    // stays.
    if (!select || row == selectRow) select = item;
  }
  // Connected after the rows are in; setCurrentItem then shows the first page by the same path as
  // a later click.
  connect(t, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem*) { onCurrentChanged(now); });
  if (select) t->setCurrentItem(select);
}

void ConfigDlg::onCurrentChanged(QTreeWidgetItem* now) {
  // finishPages sets this before it deletes the pages, so a late change cannot touch them.
  if (finished_) return;
  if (current_) current_->hide();
  current_ = pageOf(now);
  if (current_) current_->show();
  if (QTreeWidget* t = tree()) t->setFocus();
  if (!caption_) return;
  // An item without a page still names its row.
  const std::string title = current_ ? current_->GetTitle() : std::string();
  const int row = rowOf(now);
  setText(kConfigCaption, !title.empty() || row < 0
                              ? title
                              : plat::ui::currentChain().string(ConfigPageTable[row].titleId));
  if (current_ && current_->IsWarning())
    caption_->SetRed();
  else
    caption_->SetNormal();
  caption_->Invalidate();
}

void ConfigDlg::movePage(bool forward) {
  QTreeWidget* t = tree();
  if (!t || !t->currentItem()) return;
  // Steps through the rows as displayed, across parent and child levels. At either end next is
  // null and the selection stays.
  QTreeWidgetItem* next = forward ? t->itemBelow(t->currentItem()) : t->itemAbove(t->currentItem());
  if (next) t->setCurrentItem(next);
}

void ConfigDlg::showHelp() {
  plat::ui::postWindowMessage(parentWidget(), WM_SHOW_HELP, 1,
                              current_ ? current_->helpId() : kDefaultHelpId);
}

bool ConfigDlg::onCommand(u32 id) {
  switch (id) {
    case 1:
      // Must be set before accept(), which leads through done() to finishPages, where it decides
      // whether the pages are saved.
      okPressed_ = true;
      accept();
      return true;
    case 2:
      reject();
      return true;
    case kHelpButton:
      showHelp();
      return true;
    case kCmdNextPage:
    case kCmdPreviousPage:
      movePage(id == kCmdNextPage);
      return true;
    default:
      return false;
  }
}

bool ConfigDlg::event(QEvent* e) {
  if (e->type() == plat::ui::WindowMessage::eventType()) {
    auto* m = static_cast<plat::ui::WindowMessage*>(e);
    // Help requests that arrive at this dialog are passed on to its owner unchanged.
    if (m->message == WM_SHOW_HELP) {
      plat::ui::postWindowMessage(parentWidget(), m->message, m->wParam, m->lParam);
      return true;
    }
    if (m->message == WM_COMMAND) {
      dispatchCommand(static_cast<u32>(m->wParam));
      return true;
    }
  }
  return plat::ui::TemplateDialog::event(e);
}

bool ConfigDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ToolTip && current_) {
    auto* w = qobject_cast<QWidget*>(watched);
    // The event filter sits on the controls of every page; the id is looked up in the page now
    // shown.
    const u32 id = w ? current_->controlId(w) : plat::kControlNoId;
    if (id != plat::kControlNoId) {
      std::string text;
      current_->GetTooltipText(id, &text);
      if (!text.empty())
        QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), dialogQs(text), w);
      return true;
    }
  }
  return plat::ui::TemplateDialog::eventFilter(watched, e);
}

void ConfigDlg::keyPressEvent(QKeyEvent* e) {
  // The keypad flag is ignored, so F1 counts as plain unless Shift, Ctrl or the like is held.
  if (e->key() == Qt::Key_F1 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    showHelp();
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(e);
}

void ConfigDlg::done(int result) {
  // The pages are saved and deleted before the base class ends the dialog, for OK and Cancel
  // alike.
  finishPages();
  plat::ui::TemplateDialog::done(result);
}

void ConfigDlg::storePlace() {
  const QRect g = frameGeometry();
  // The right and bottom are stored as the first pixel outside: left 100 and width 300 give 400,
  // where QRect::right() says 399.
  const i32 r[4] = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
  comSaveBinary(kPlaceValue, r, sizeof r);
  if (startRow_ == 0) {
    const u32 row = static_cast<u32>(lastRow_);
    comSaveBinary(kLastRowValue, &row, sizeof row);
  }
}

void ConfigDlg::finishPages() {
  if (finished_) return;
  finished_ = true;
  // Read before the tree is cleared below, since the row lives in the current item. No selection
  // counts as row 0.
  lastRow_ = std::max(selectedRow(), 0);
  if (built_) storePlace();
  current_ = nullptr;
  if (QTreeWidget* t = tree()) {
    // Disconnected before clear(), which changes the current item.
    t->disconnect(this);
    t->clear();
  }
  for (ConfigPage* p : pages_) {
    // After Cancel the && skips Save and the page is only deleted. changeCount_ counts the pages
    // whose Save reported a change.
    if (okPressed_ && p->Save()) ++changeCount_;
    delete p;
  }
  pages_.clear();
}

}  // namespace progsetup
