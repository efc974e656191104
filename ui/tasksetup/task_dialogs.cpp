/*
 * Runs a task's settings dialog in three styles, tree, tabs and wizard, all working on one
 * TaskConfig. A common base does the work around the pages: placement, caption or side picture,
 * tooltips, help and commands, and setUp calls the style's initDialog. Table pages are made for
 * the rows whose mask meets the task's type word; tree and tabs add the providers' own pages.
 * Moving off a page validates it and then saves it into the configuration, and OK goes through
 * finish(), which can refuse. A changed task type or a click on the all-pages box leads to
 * rebuild(), so page pointers must not be kept across it.
 */
#include "ui/tasksetup/task_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <map>

#include "core/folders.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/ui_resource.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "ui/common/tree_type_ahead.h"

namespace tasksetup {

namespace {

constexpr u32 kHelpButton = 3;
constexpr u32 kTree = 1098, kTreeAllPages = 1195;
constexpr u32 kTabs = 1015, kTabAllPages = 1087;
constexpr u32 kFrame = 1041, kNext = 1040, kBack = 1042, kMore = 1088, kWizardLine = 1043;
// Tooltip texts are cut to what the notification's buffer held.
constexpr size_t kToolTipChars = 79;

QString dialogQs(const std::string& s) { return QString::fromStdString(s); }

// Without a settings object the word reads as 0, so options tested through it count as off.
u32 settingsWord(u32 word) { return g_pConfigData ? g_pConfigData->GetDWord(word) : 0; }

// A template of fixed size stays fixed at its new size.
void setSize(QWidget* w, int width, int height) {
  // Equal minimum and maximum sizes are what setFixedSize leaves behind; a plain resize would be
  // held to those old limits and do nothing.
  if (w->minimumSize() == w->maximumSize())
    w->setFixedSize(width, height);
  else
    w->resize(width, height);
}

// The page's picture from the common image list.
QIcon pageIcon(TaskPage* page) {
  const CImageList* list = GetCommonImageList();
  return list ? list->icon(page->GetImage()) : QIcon();
}

// The page pointer travels in the item's user data as a void pointer and is not owned by the item,
// so it dangles once the page is deleted. A null item gives a null page.
TaskPage* pageOf(QTreeWidgetItem* item) {
  return item ? static_cast<TaskPage*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace

TaskDialog::TaskDialog(TaskConfig& config, u32 templateId, QWidget* parent)
    : CQuarnDlg(0, templateId, parent), config_(config) {}

// The tree and tab dialogs have already emptied the page lists in their own destructors, so for
// them this call finds nothing left to delete.
TaskDialog::~TaskDialog() { destroyPages(); }

// Second stage of construction: initDialog is overridden by each style, and a base constructor
// could not reach the override. Returns 0, or the resource error when the dialog's template could
// not be set up.
u32 TaskDialog::setUp() {
  if (!OnInitDialog()) return plat::kErrResNotFound;
  // Ids 1 and 2 are handled in onCommand, which must be able to keep the dialog open when finish()
  // refuses.
  setCloseOnStandardButtons(false);
  plat::AcceleratorTable table;
  if (plat::ui::currentChain().accelerators(kAcceleratorTable, table) == 0)
    plat::ui::installAccelerators(table, this, [this](u32 id) { dispatchCommand(id); });
  // Help requests are posted to the parent window, so without a parent the button would have no
  // receiver.
  if (!parentWidget()) {
    if (QWidget* help = control(kHelpButton)) help->hide();
  }
  // initDialog may change the dialog's size, and restorePlacement tests the stored place with that
  // final size, so the order matters.
  initDialog();
  restorePlacement();
  return 0;
}

// Read from the settings at each call, so a rebuild straight after toggleAllPages sees the new
// choice.
bool TaskDialog::allPages() { return (settingsWord(kDialogWord) & kAllPages) != 0; }

// At least 10 by 10 pixels must lie on a single screen. On a screen 1920 wide starting at 0, a
// dialog at x 1910 still shows 10 columns and passes, while one at 1911 shows 9 and fails.
bool TaskDialog::placeOnScreen(const QRect& place) {
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect shared = place.intersected(s->geometry());
    if (shared.width() >= 10 && shared.height() >= 10) return true;
  }
  return false;
}

// One common bit is enough: a row with mask TT_ORDINARY | TT_RESIDENT (0x3) fits a task of type
// 0x1002 through bit 0x2.
bool TaskDialog::rowMeets(int row) const {
  return (TaskPageTable[row].mask & config_.taskType) != 0;
}

// Overwrites the row's slot without deleting what was there, so the slot must be empty first. The
// result can be null, which callers have to allow for.
TaskPage* TaskDialog::makeRowPage(int row, QWidget* area) {
  TaskPage* page = TaskPageFactory::Create(TaskPageTable[row].templateId, config_, this, area);
  pages_[row] = page;
  return page;
}

void TaskDialog::destroyPages() {
  // A provider's pages use its settings library, which the providers page may free with itself.
  for (TaskPage* p : providerPages_) delete p;
  providerPages_.clear();
  // Taken by reference so that each slot is nulled as its page goes; a later call or rebuild then
  // finds no stale pointers.
  for (TaskPage*& p : pages_) {
    delete p;
    p = nullptr;
  }
  current_ = nullptr;
}

void TaskDialog::refreshTitle() { setWindowTitle(dialogQs(config_.GetDialogTitle())); }

void TaskDialog::showCaption(TaskPage* page) {
  if (caption_ && page) caption_->label()->setText(dialogQs(page->GetTitle()));
}

std::string TaskDialog::captionText() const {
  return caption_ ? caption_->label()->text().toStdString() : std::string();
}

// When the template has no caption control, caption_ stays null, and the other methods take that
// to mean there is no caption to update.
void TaskDialog::makeCaption(bool vertical) {
  caption_ = new CGradientStatic;
  caption_->SetVertical(vertical);
  if (!caption_->SubclassDlgItem(kCaptionControl, this)) {
    delete caption_;
    caption_ = nullptr;
    return;
  }
  caption_->label()->show();
}

void TaskDialog::attachToolTips(TaskPage* page) {
  if (!page) return;
  page->SetToolTipWindow(this, this);
  // Qt sends a tooltip event to the control under the mouse, not to the dialog, so each control of
  // the page needs the filter.
  for (const auto& c : page->controls()) c.widget->installEventFilter(this);
}

// Looks the control up in the current page and asks that page for the text. A control without an
// id or with an empty text falls through to the base class; true is returned only when a tip was
// shown.
bool TaskDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && current_) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const u32 id = widget ? current_->controlId(widget) : plat::kControlNoId;
    if (id != plat::kControlNoId) {
      std::string text;
      current_->GetToolTipText(id, &text);
      if (!text.empty()) {
        if (text.size() > kToolTipChars) text.resize(kToolTipChars);
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), dialogQs(text), widget);
        return true;
      }
    }
  }
  return CQuarnDlg::eventFilter(watched, event);
}

// Makes room at the left of the pages, either for a picture or for a vertical caption band, and
// does nothing when captions are switched off. In the picture layout, moved controls go right and
// down, the page area goes right only, and grown controls move down and widen by the shift. The
// band layout ignores both lists and moves all controls right.
void TaskDialog::setUpSideArea(QWidget* pageArea, const std::vector<u32>& moved,
                               const std::vector<u32>& grown) {
  const u32 appearance = settingsWord(kAppearanceWord);
  if (!pageArea || !(appearance & kShowCaption)) return;
  const QPoint areaAt = pageArea->pos();
  if (appearance & kSidePicture) {
    std::string folder = orxGetROFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    QImage loaded(dialogQs(folder + kSidePictureFile));
    // The canvas has a fixed size and starts in the window colour, so a smaller picture blends
    // into the dialog around its edges.
    picture_ = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
    picture_.fill(palette().color(QPalette::Window));
    if (!loaded.isNull()) {
      QPainter p(&picture_);
      p.drawImage(0, 0, loaded.convertToFormat(QImage::Format_RGB888));
    } else {
      picture_ = QImage();  // a missing file leaves the side area empty
    }
    pictureAt_ = areaAt;
    const int shift = areaAt.x() + kPictureWidth;
    // The dialog must hold the picture with the page area's top margin above and below it, and is
    // never shrunk. With a picture height of 300, a margin of 10 and a dialog height of 280, it
    // grows by 300 + 20 - 280 = 40.
    const int grow = std::max(0, kPictureHeight + 2 * areaAt.y() - height());
    setSize(this, width() + shift, height() + grow);
    if (parentWidget() && parentWidget()->isVisible())
      move(parentWidget()->geometry().center() - rect().center());
    for (u32 id : moved) {
      if (QWidget* w = control(id)) w->move(w->x() + shift, w->y() + (w == pageArea ? 0 : grow));
    }
    for (u32 id : grown) {
      if (QWidget* w = control(id))
        w->setGeometry(w->x(), w->y() + grow, w->width() + shift, w->height());
    }
    return;
  }
  const int shift = areaAt.x() + kCaptionWidth;
  int bottom = pageArea->geometry().bottom();
  // The band reaches down to the lower edge of the OK button, or of the page area when there is no
  // such button.
  if (QWidget* ok = control(1)) bottom = ok->geometry().bottom();
  for (const auto& c : controls()) c.widget->move(c.widget->x() + shift, c.widget->y());
  setSize(this, width() + shift, height());
  // The loop above has moved the band along with the other controls, so it is put back at the page
  // area's former corner, which was copied before the move. QRect's bottom is inclusive, hence the
  // + 1: top 10 and bottom 299 make a height of 290.
  if (QWidget* band = control(kCaptionControl))
    band->setGeometry(areaAt.x(), areaAt.y(), kCaptionWidth, bottom - areaAt.y() + 1);
  makeCaption(true);
}

void TaskDialog::paintEvent(QPaintEvent* event) {
  CQuarnDlg::paintEvent(event);
  if (!picture_.isNull()) {
    QPainter p(this);
    p.drawImage(pictureAt_, picture_);
  }
}

void TaskDialog::restorePlacement() {
  i32 r[4] = {};
  // The dialog stays where it is when no placement can be loaded.
  if (comLoadBinary(kPlacementValue, r, sizeof r) != 0) return;
  // The dialog keeps its own size and goes to the stored place only where it can be seen.
  if (placeOnScreen(QRect(r[0], r[1], width(), height()))) move(r[0], r[1]);
}

void TaskDialog::storePlacement() {
  const QRect g = frameGeometry();
  // Stored as left, top and exclusive right and bottom edges. QRect's right is inclusive: a frame
  // at 100 with width 400 has right 499 and is stored as 500.
  const i32 r[4] = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
  comSaveBinary(kPlacementValue, r, sizeof r);
}

void TaskDialog::showHelp() {
  const u32 id = current_ ? current_->GetHelpId() : kDefaultHelpId;
  postMessage(parentWidget(), WM_SHOW_HELP, 1, id);
}

void TaskDialog::beep() { QApplication::beep(); }

// Qt reports the click after the box has flipped, so when the current page refuses to be left, the
// box has to be flipped back by hand.
void TaskDialog::toggleAllPages(u32 checkId) {
  auto* box = control<QCheckBox>(checkId);
  if (!box) return;
  if (current_ && !current_->Validate()) {
    const QSignalBlocker block(box);
    box->setChecked(!box->isChecked());
    beep();
    return;
  }
  if (g_pConfigData) {
    // The setting must change before rebuild, because the new set of pages is chosen through
    // allPages().
    g_pConfigData->ProcessDWord(kDialogWord, kAllPages, box->isChecked());
    g_pConfigData->Save();
  }
  rebuild(true);
}

// Returns true for a command handled here. OK closes the dialog only if finish() succeeds, Cancel
// closes it without asking the pages, and both store the placement first.
bool TaskDialog::onCommand(u32 id) {
  switch (id) {
    case 1:
      if (finish()) {
        storePlacement();
        accept();
      }
      return true;
    case 2:
      storePlacement();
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

// Takes the messages posted to the dialog. For a changed task type, a nonzero wParam asks rebuild
// to save the pages before replacing them; help requests are passed on to the dialog's parent.
bool TaskDialog::event(QEvent* event) {
  if (event->type() == WindowMessage::eventType()) {
    auto* m = static_cast<WindowMessage*>(event);
    switch (m->message) {
      case WM_TASK_TYPE_CHANGED:
        rebuild(m->wParam != 0);
        return true;
      case WM_SHOW_HELP:
        postMessage(parentWidget(), m->message, m->wParam, m->lParam);
        return true;
      case WM_COMMAND:
        dispatchCommand(static_cast<u32>(m->wParam));
        return true;
      default:
        break;
    }
  }
  return CQuarnDlg::event(event);
}

void TaskDialog::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out so that it does not count as a modifier; Shift+F1 and the like
  // go to the base class.
  if (event->key() == Qt::Key_F1 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    showHelp();
    return;
  }
  CQuarnDlg::keyPressEvent(event);
}

// Tree style.

TaskConfigDlg::TaskConfigDlg(TaskConfig& config, QWidget* parent)
    : TaskDialog(config, kTreeTemplate, parent) {}

TaskConfigDlg::~TaskConfigDlg() {
  // The pages go while the tree's signals still reach a whole dialog.
  rebuilding_ = true;
  if (QTreeWidget* t = tree()) t->disconnect(this);
  destroyPages();
}

QTreeWidget* TaskConfigDlg::tree() const { return control<QTreeWidget>(kTree); }

void TaskConfigDlg::initDialog() {
  QTreeWidget* t = tree();
  QWidget* band = control(kCaptionControl);
  // Without the tree or the band there is nothing to measure the page area from, and the dialog
  // comes up without pages.
  if (!t || !band) return;
  t->setHeaderHidden(true);
  new qnui::TreeTypeAhead(t);
  const QRect bandRect = band->geometry();
  // The space between tree and band is used again between band and page. With the tree's right
  // edge at 149 and the band starting at 160 the gap is 10, so a band with bottom 29 puts the
  // page's top at 40.
  const int gap = bandRect.left() - t->geometry().right() - 1;
  pageArea_ = QRect(QPoint(bandRect.left(), bandRect.bottom() + 1 + gap),
                    QPoint(bandRect.right(), t->geometry().bottom()));
  if (settingsWord(kAppearanceWord) & kShowCaption) {
    makeCaption(false);
  } else {
    band->hide();
    const int up = bandRect.bottom() + 1;
    for (const auto& c : controls()) c.widget->move(c.widget->x(), c.widget->y() - up);
    // The page area is a stored rectangle and not a control, so the loop above does not move it.
    pageArea_.translate(0, -up);
    setSize(this, width(), height() - up);
  }
  if (auto* all = control<QCheckBox>(kTreeAllPages)) {
    all->setChecked(allPages());
    connect(all, &QCheckBox::clicked, this, [this] { toggleAllPages(kTreeAllPages); });
  }
  connect(t, &QTreeWidget::currentItemChanged, this, &TaskConfigDlg::onCurrentChanged);
  build(-1);
  refreshTitle();
}

// Makes the pages and their tree items in the order basic rows, provider pages, then the remaining
// rows if all pages are wanted. Row selectRow is selected, or the first item when that row is -1
// or no longer fits. The tree must be empty and the old pages destroyed beforehand.
void TaskConfigDlg::build(int selectRow) {
  QTreeWidget* t = tree();
  rebuilding_ = true;
  QTreeWidgetItem* lastTop = nullptr;
  QTreeWidgetItem* selected = nullptr;
  auto add = [&](int row) {
    TaskPage* page = makeRowPage(row, this);
    if (!page) return;
    page->setGeometry(pageArea_);
    page->hide();
    attachToolTips(page);
    auto* item = new QTreeWidgetItem(QStringList{dialogQs(page->GetTitle())});
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(page));
    item->setIcon(0, pageIcon(page));
    // A level 2 row goes under the last top item. If the mask left no top item before it, it
    // becomes one itself, and the level 2 rows after it become its children.
    if (TaskPageTable[row].level == 2 && lastTop) {
      lastTop->addChild(item);
      lastTop->setExpanded(true);
    } else {
      t->addTopLevelItem(item);
      lastTop = item;
    }
    if (row == selectRow) selected = item;
  };
  for (int row = 0; row < kBasicPageRows; ++row)
    if (rowMeets(row)) add(row);
  // Lets a provider page find its parent's item. The parent has to be reported before its
  // children; a page whose parent is null or not yet known becomes a top item.
  std::map<TaskPage*, QTreeWidgetItem*> providerItems;
  TaskPageFactory::CreateProviderPages(config_, this, this, [&](TaskPage* page, TaskPage* parent) {
    if (!page) return;
    providerPages_.push_back(page);
    page->setGeometry(pageArea_);
    page->hide();
    attachToolTips(page);
    auto* item = new QTreeWidgetItem(QStringList{dialogQs(page->GetTitle())});
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(page));
    auto up = providerItems.find(parent);
    if (up != providerItems.end()) {
      up->second->addChild(item);
      up->second->setExpanded(true);
    } else {
      t->addTopLevelItem(item);
    }
    providerItems[page] = item;
  });
  if (allPages()) {
    for (int row = kBasicPageRows; row < kPageRows; ++row)
      if (rowMeets(row)) add(row);
  }
  if (!selected) selected = t->topLevelItemCount() ? t->topLevelItem(0) : nullptr;
  // The flag must be down before the selection, because it is onCurrentChanged that shows the
  // selected page.
  rebuilding_ = false;
  t->setCurrentItem(selected);
  t->setFocus();
}

// The tree has already moved when this runs. If the old page fails its check, the selection is put
// back under rebuilding_, so that the correction does not start another page change.
void TaskConfigDlg::onCurrentChanged(QTreeWidgetItem* now, QTreeWidgetItem* before) {
  if (rebuilding_) return;
  TaskPage* next = pageOf(now);
  TaskPage* old = current_;
  if (old && old != next) {
    if (!old->Validate()) {
      beep();
      rebuilding_ = true;
      tree()->setCurrentItem(before);
      rebuilding_ = false;
      return;
    }
    old->Save();
    refreshTitle();
  }
  select(next);
}

// Shows a page without validating or saving the one it replaces. onCurrentChanged has done that
// already, while finish() calls this to bring up a page that failed.
void TaskConfigDlg::select(TaskPage* page) {
  if (current_ && current_ != page) current_->hide();
  current_ = page;
  if (!page) return;
  QTreeWidget* t = tree();
  for (QTreeWidgetItemIterator it(t); *it; ++it) {
    // Needed when the call comes from finish(): the tree still stands on another item, and the
    // flag keeps that move from validating the old page.
    if (pageOf(*it) == page && t->currentItem() != *it) {
      rebuilding_ = true;
      t->setCurrentItem(*it);
      rebuilding_ = false;
    }
  }
  page->show();
  page->raise();
  // The pages are made after the dialog's buttons: Tab from the tree goes into the shown page
  // first, as if it stood between the tree and the buttons.
  QWidget* before = t;
  // Chains each focusable control behind the one before it, starting from the tree.
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
    QWidget::setTabOrder(before, w);
    before = w;
  }
  postMessage(page, WM_PAGE_SHOWN);
  t->setFocus();
  if (caption_ && t->currentItem()) caption_->label()->setText(t->currentItem()->text(0));
}

// Steps through the tree as displayed, children of expanded items included, and stops at both
// ends. The change goes through onCurrentChanged and can be refused there.
void TaskConfigDlg::movePage(bool forward) {
  QTreeWidget* t = tree();
  QTreeWidgetItem* item = t->currentItem();
  if (!item) return;
  QTreeWidgetItem* next = forward ? t->itemBelow(item) : t->itemAbove(item);
  if (next) t->setCurrentItem(next);
}

// Pages do not survive a rebuild, so the place is remembered as a table row and a control id. A
// provider page has no row, which leaves -1 and selects the first item. Saving here does not
// validate.
void TaskConfigDlg::rebuild(bool save) {
  int row = -1;
  u32 focusId = plat::kControlNoId;
  if (current_) {
    for (int r = 0; r < kPageRows; ++r)
      if (pages_[r] == current_) row = r;
    if (QWidget* f = QApplication::focusWidget(); f && current_->isAncestorOf(f))
      focusId = current_->controlId(f);
    current_->hide();
  }
  if (save) {
    for (TaskPage* p : pages_)
      if (p) p->Save();
    for (TaskPage* p : providerPages_) p->Save();
  }
  rebuilding_ = true;
  // The items go before the pages they point to, and the flag hides the selection changes that
  // clearing causes.
  tree()->clear();
  destroyPages();
  rebuilding_ = false;
  build(row);
  // Comes after build, which gives the focus to the tree. If a different page was selected and
  // lacks that id, the focus stays there.
  if (current_ && focusId != plat::kControlNoId) {
    if (QWidget* w = current_->control(focusId)) w->setFocus();
  }
}

// Checks and saves the table pages first, then the provider pages, and stops at the first that
// refuses. Pages before it are already saved into the configuration by then; nothing is written to
// the task itself here.
bool TaskConfigDlg::finish() {
  std::vector<TaskPage*> order;
  for (TaskPage* p : pages_)
    if (p) order.push_back(p);
  order.insert(order.end(), providerPages_.begin(), providerPages_.end());
  for (TaskPage* p : order) {
    if (!p->Validate()) {
      select(p);
      beep();
      return false;
    }
    p->Save();
  }
  return true;
}

// Tab style.

TaskTabDlg::TaskTabDlg(TaskConfig& config, QWidget* parent)
    : TaskDialog(config, kTabTemplate, parent) {}

TaskTabDlg::~TaskTabDlg() {
  rebuilding_ = true;
  // Deleting a page removes its tab and can change the current index, which must no longer reach
  // this object.
  if (QTabWidget* t = tabs()) t->disconnect(this);
  destroyPages();
}

QTabWidget* TaskTabDlg::tabs() const { return control<QTabWidget>(kTabs); }

void TaskTabDlg::initDialog() {
  QTabWidget* t = tabs();
  if (!t) return;
  setUpSideArea(t, {kTabs, 2, 1, kHelpButton, kTabAllPages}, {});
  refreshTitle();
  rebuilding_ = true;
  // Only the first fitting row of 0 to 2 is used; it becomes the first tab, and rebuild keeps it.
  for (int row = 0; row < 3; ++row) {
    if (!rowMeets(row)) continue;
    addTab(makeRowPage(row, t));
    break;
  }
  if (auto* all = control<QCheckBox>(kTabAllPages)) {
    all->setChecked(allPages());
    connect(all, &QCheckBox::clicked, this, [this] { toggleAllPages(kTabAllPages); });
  }
  addTabs();
  rebuilding_ = false;
  connect(t, &QTabWidget::currentChanged, this, &TaskTabDlg::onCurrentChanged);
  t->setCurrentIndex(0);
  // Index 0 is already current once the first tab has been added, so setCurrentIndex sends no
  // signal and the first page has to be announced by hand.
  onCurrentChanged(0);
}

void TaskTabDlg::addTab(TaskPage* page) {
  if (!page) return;
  attachToolTips(page);
  tabs()->addTab(page, pageIcon(page), dialogQs(page->GetTitle()));
}

// Adds what follows the first tab. Tabs are flat, so a provider page's parent is ignored.
void TaskTabDlg::addTabs() {
  for (int row = 3; row < kBasicPageRows; ++row)
    if (rowMeets(row)) addTab(makeRowPage(row, tabs()));
  TaskPageFactory::CreateProviderPages(config_, this, tabs(), [this](TaskPage* page, TaskPage*) {
    if (!page) return;
    providerPages_.push_back(page);
    addTab(page);
  });
  if (allPages()) {
    for (int row = kBasicPageRows; row < kPageRows; ++row)
      if (rowMeets(row)) addTab(makeRowPage(row, tabs()));
  }
}

void TaskTabDlg::onCurrentChanged(int index) {
  if (rebuilding_) return;
  QTabWidget* t = tabs();
  // Qt passes only the new index, so shownIndex_ records which tab is being left; -1 means there
  // is no page to validate or save.
  auto* old = shownIndex_ >= 0 ? static_cast<TaskPage*>(t->widget(shownIndex_)) : nullptr;
  auto* next = index >= 0 ? static_cast<TaskPage*>(t->widget(index)) : nullptr;
  if (old && old != next) {
    if (!old->Validate()) {
      beep();
      rebuilding_ = true;
      t->setCurrentIndex(shownIndex_);
      rebuilding_ = false;
      return;
    }
    old->Save();
    if (shownIndex_ == 0) refreshTitle();
  }
  shownIndex_ = index;
  current_ = next;
  if (!next) return;
  postMessage(next, WM_PAGE_SHOWN);
  next->setFocus();
  showCaption(next);
}

void TaskTabDlg::movePage(bool forward) {
  QTabWidget* t = tabs();
  const int n = t->count();
  if (n == 0) return;
  // Wraps at both ends. With 4 tabs, back from 0 gives (0 + 3) % 4 = 3 and forward from 3 gives 4
  // % 4 = 0.
  t->setCurrentIndex((t->currentIndex() + (forward ? 1 : n - 1)) % n);
}

// The first tab's page survives and is saved whatever the argument says; the other pages are
// replaced and saved only on request. Provider pages go before the table pages, as in
// destroyPages.
void TaskTabDlg::rebuild(bool save) {
  QTabWidget* t = tabs();
  const int former = t->currentIndex();
  TaskPage* first = t->count() ? static_cast<TaskPage*>(t->widget(0)) : nullptr;
  if (first) first->Save();
  rebuilding_ = true;
  for (TaskPage* p : providerPages_) {
    if (save) p->Save();
    delete p;
  }
  providerPages_.clear();
  for (TaskPage*& p : pages_) {
    if (!p || p == first) continue;
    if (save) p->Save();
    delete p;  // leaves its tab
    p = nullptr;
  }
  addTabs();
  // The position is kept, not the page: if index 6 was shown and 5 tabs remain, the first tab is
  // shown.
  const int index = former < t->count() ? former : 0;
  t->setCurrentIndex(index);
  rebuilding_ = false;
  // The former page may be deleted and its index may now belong to another page, so
  // onCurrentChanged must not treat it as a page being left.
  shownIndex_ = -1;
  current_ = nullptr;
  onCurrentChanged(index);
}

bool TaskTabDlg::finish() {
  QTabWidget* t = tabs();
  for (int i = 0; i < t->count(); ++i) {
    auto* p = static_cast<TaskPage*>(t->widget(i));
    if (!p->Validate()) {
      // The failed page is brought up with the flag set and the state updated by hand, since
      // onCurrentChanged would first validate the page shown before and could refuse the switch.
      rebuilding_ = true;
      t->setCurrentIndex(i);
      rebuilding_ = false;
      shownIndex_ = i;
      current_ = p;
      showCaption(p);
      beep();
      return false;
    }
    p->Save();
  }
  return true;
}

// Wizard style.

TaskWizardDlg::TaskWizardDlg(TaskConfig& config, QWidget* parent)
    : TaskDialog(config, kWizardTemplate, parent) {}

// Next fitting row after from, or -1. Starting at -1 gives the first one. Rows past the basic ones
// count even when all pages are off.
int TaskWizardDlg::nextRow(int from) const {
  for (int r = from + 1; r < kPageRows; ++r)
    if (rowMeets(r)) return r;
  return -1;
}

int TaskWizardDlg::previousRow(int from) const {
  for (int r = from - 1; r >= 0; --r)
    if (rowMeets(r)) return r;
  return -1;
}

void TaskWizardDlg::place(TaskPage* page) {
  if (!page) return;
  if (QWidget* frame = control(kFrame)) page->setGeometry(frame->geometry());
  page->show();
  page->raise();
  if (caption_) {
    attachToolTips(page);
    showCaption(page);
  }
  current_ = page;
  postMessage(page, WM_PAGE_SHOWN);
  page->setFocus();
}

void TaskWizardDlg::initDialog() {
  // The providers page offers its own properties button in this style.
  setProperty("userData", kWizardTemplate);
  refreshTitle();
  setUpSideArea(control(kFrame), {kFrame, 2, 1, kNext, kBack, kMore, kHelpButton}, {kWizardLine});
  row_ = nextRow(-1);
  if (row_ >= 0) place(makeRowPage(row_, this));
  enable(kBack, false);
  const int after = nextRow(row_);
  // The More button stands in for Next when the following row is the first one past the basic rows
  // and all pages are off.
  const bool more = !allPages() && after == kBasicPageRows;
  if (QWidget* m = control(kMore)) m->setVisible(more);
  enable(kNext, !more && after >= 0);
}

// Only one page exists at a time: the old one is checked, saved and deleted before the next is
// made, and going back makes a page anew from the configuration. Without a target row the current
// page is left untouched.
void TaskWizardDlg::movePage(bool forward) {
  const int target = forward ? nextRow(row_) : previousRow(row_);
  if (target < 0) return;
  if (current_) {
    if (!current_->Validate()) {
      beep();
      return;
    }
    current_->Save();
    if (row_ == 0) refreshTitle();
    delete current_;
    current_ = nullptr;
    // The slot must not keep the deleted page, or destroyPages would delete it again.
    pages_[row_] = nullptr;
  }
  const int left = row_;
  row_ = target;
  place(makeRowPage(row_, this));
  QWidget* more = control(kMore);
  if (forward) {
    const int after = nextRow(row_);
    const bool showMore = !allPages() && after == kBasicPageRows;
    if (more) more->setVisible(showMore);
    enable(kNext, !showMore && after >= 0);
    enable(kBack, true);
  } else {
    const bool showMore = !allPages() && left == kBasicPageRows;
    if (more) more->setVisible(showMore);
    enable(kBack, previousRow(row_) >= 0);
    enable(kNext, true);
  }
}

bool TaskWizardDlg::onCommand(u32 id) {
  if (id == kNext || id == kMore) {
    movePage(true);
    return true;
  }
  if (id == kBack) {
    movePage(false);
    return true;
  }
  return TaskDialog::onCommand(id);
}

// The page on show is not remade. Other pages are made only when reached, with the type word
// tested at each step, so just the Next button needs a new state.
void TaskWizardDlg::rebuild(bool save) {
  if (save && current_) current_->Save();
  enable(kNext, nextRow(row_) >= 0);
}

// Pages visited earlier were validated and saved when they were left, so only the one on show
// remains to be checked.
bool TaskWizardDlg::finish() {
  if (!current_) return true;
  if (!current_->Validate()) {
    beep();
    return false;
  }
  current_->Save();
  return true;
}

}  // namespace tasksetup
