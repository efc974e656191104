/*
 * Shows the help topics dialog: a contents tree on one tab and a text search on the other, both
 * feeding the same help view. setUp builds the two pages from templates, fills them from the view
 * and restores the saved position. Choosing an entry goes through display, which sends the view to
 * the page, and the dialog closes if that worked. Search text and found pages are kept in the
 * view, so a later dialog can show them again.
 */
#include "ui/assist/help_topics.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "ui/assist/help_window.h"

namespace qn::assist {
namespace {

constexpr u32 kTemplate = 306, kContentsTemplate = 404, kSearchTemplate = 405;
constexpr u32 kTab = 1000, kDisplay = 10, kOk = 1;
// The tree has the same number as kTab. That works because the tab control sits in the outer
// dialog and the tree in the contents page, so each must be looked up through its own dialog.
constexpr u32 kTree = 1000, kSearchText = 1084, kSearchButton = 1321, kList = 1140;
constexpr u32 kContentsTitle = 800, kSearchTitle = 801;
constexpr u32 kHelpTopicsStringNotFound = 22400;
constexpr u32 kTopicsHelpId = 0x4006;
constexpr int kBookImage = 47, kPageImage = 9;
// Holds the address behind a row: relative to the help folder in the contents tree, folder and
// file name in the search list.
constexpr int kAddressRole = Qt::UserRole + 1;
constexpr char kPlace[] = "HelpCont";

// A rectangle (left, top, right, bottom) that shows at least a grip of the dialog on a screen.
bool onAScreen(const int32_t r[4]) {
  // Right and bottom are one past the edge, while QRect's corner points are inclusive, hence the -
  // 1. An all-zero rectangle therefore has width 0 and is refused below.
  const QRect rect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1));
  if (rect.width() <= 0 || rect.height() <= 0) return false;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    // The title bar's left part must be reachable.
    if (area.intersects(QRect(rect.topLeft(), QSize(std::min(rect.width(), 40), 10)))) return true;
  }
  return false;
}

}  // namespace

// Stores the arguments and nothing more; the controls exist after setUp, which has to succeed
// before the dialog is run.
HelpTopicsDlg::HelpTopicsDlg(HelpView* view, TopicsTab tab)
    : plat::ui::TemplateDialog(view), view_(view), tab_(tab) {}

HelpTopicsDlg::~HelpTopicsDlg() = default;

QTabWidget* HelpTopicsDlg::tabs() const { return control<QTabWidget>(kTab); }

// Returns 0 or the code of the step that failed. Pages are created before they are anchored,
// connected and filled, since those steps look up their controls.
u32 HelpTopicsDlg::setUp() {
  if (u32 rc = create(kTemplate); rc != 0) return rc;
  QTabWidget* tabWidget = tabs();
  if (tabWidget == nullptr) return plat::kErrResDamaged;
  const plat::ui::ResourceChain& chain = plat::ui::currentChain();
  contents_ = new plat::ui::TemplateDialog(tabWidget);
  search_ = new plat::ui::TemplateDialog(tabWidget);
  if (u32 rc = contents_->create(kContentsTemplate); rc != 0) return rc;
  if (u32 rc = search_->create(kSearchTemplate); rc != 0) return rc;
  tabWidget->addTab(contents_, QString::fromStdString(chain.string(kContentsTitle)));
  tabWidget->addTab(search_, QString::fromStdString(chain.string(kSearchTitle)));
  // The pages fill the tab's area; the tab control grows with the dialog, the buttons keep to
  // the lower right corner.
  for (plat::ui::TemplateDialog* page : {contents_.data(), search_.data()}) {
    page->setAnchor(page == contents_ ? kTree : kList,
                    plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight |
                        plat::ui::kAnchorBottom);
  }
  search_->setAnchor(kSearchText,
                     plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight);
  search_->setAnchor(kSearchButton, plat::ui::kAnchorTop | plat::ui::kAnchorRight);
  setAnchor(kTab, plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight |
                      plat::ui::kAnchorBottom);
  setAnchor(kDisplay, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  setAnchor(kOk, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  const QWidget* ok = control(kOk);
  // Three OK buttons wide and equally high: a button of 75 pixels gives 225 by 225. 200 is used
  // when the template has no OK button.
  const int smallest = ok ? 3 * ok->width() : 200;
  setMinimumSize(smallest, smallest);
  connect(search_, &plat::ui::TemplateDialog::command, this, [this](unsigned id) {
    if (id == kSearchButton) search();
  });
  // Activating a row does the same as the display button. The dialog stays open when display() had
  // nothing to show.
  connect(search_, &plat::ui::TemplateDialog::notify, this, [this](unsigned id, int code) {
    if (id == kList && code == plat::ui::kActivated && display()) accept();
  });
  connect(contents_, &plat::ui::TemplateDialog::notify, this, [this](unsigned id, int code) {
    if (id == kTree && code == plat::ui::kActivated && display()) accept();
  });
  connect(tabWidget, &QTabWidget::currentChanged, this, [tabWidget](int index) {
    if (QWidget* page = tabWidget->widget(index)) page->setFocus();
  });
  if (auto* list = search_->control<QTreeWidget>(kList)) list->setHeaderHidden(true);
  fillContents();
  fillSearch();
  // The enum's value serves as the tab index, so its order must follow the addTab calls above:
  // contents first, then search.
  tabWidget->setCurrentIndex(static_cast<int>(tab_));

  int32_t place[4] = {};
  // Comes last, so the saved rectangle overrides the template's size. It is ignored when it cannot
  // be loaded or would put the title bar out of reach.
  if (comLoadBinary(kPlace, place, sizeof place) == 0 && onAScreen(place))
    setGeometry(QRect(QPoint(place[0], place[1]), QPoint(place[2] - 1, place[3] - 1)));
  return 0;
}

// Turns the flat topic list into a tree. last[n] is the newest item at level n, which is where a
// deeper topic that follows will hang.
void HelpTopicsDlg::fillContents() {
  auto* tree = contents_->control<QTreeWidget>(kTree);
  if (tree == nullptr || !view_) return;
  const CImageList* images = GetCommonImageList();
  std::vector<QTreeWidgetItem*> last;  // the last item of each level
  for (const HelpTocEntry& topic : view_->contents().topics()) {
    // readToc gives a negative level to links outside a list; they are shown at the top.
    const auto level = static_cast<size_t>(std::max(0, topic.level));
    QTreeWidgetItem* parent = nullptr;
    if (level > 0) {
      // Under the last topic of the level above (or the nearest level that has one).
      for (size_t up = std::min(level, last.size()); up > 0 && !parent; --up) parent = last[up - 1];
    }
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(topic.title));
    item->setIcon(0, images->icon(level == 0 ? kBookImage : kPageImage));
    item->setData(0, kAddressRole, QString::fromStdString(topic.address));
    // When levels are skipped, the gaps are filled with null, which the parent search above steps
    // over. With levels 0, 2, 2 both deeper topics hang under the first.
    if (last.size() <= level) last.resize(level + 1, nullptr);
    last[level] = item;
    // Forgets deeper items from an earlier branch, so a later topic cannot be attached to them.
    last.resize(level + 1);
  }
  if (tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
}

void HelpTopicsDlg::addRow(const std::string& title, const std::string& address) {
  auto* list = search_->control<QTreeWidget>(kList);
  if (list == nullptr) return;
  auto* row = new QTreeWidgetItem(list);
  row->setText(0, QString::fromStdString(title));
  row->setIcon(0, GetCommonImageList()->icon(kBookImage));
  row->setData(0, kAddressRole, QString::fromStdString(address));
}

// Brings back the text, rows and selection that the view kept from an earlier search. A page
// without a topic title is listed by its file name.
void HelpTopicsDlg::fillSearch() {
  if (!view_) return;
  search_->setText(kSearchText, view_->searchText());
  for (const std::string& page : view_->foundPages()) {
    // Without a '/', find_last_of gives npos and the + 1 wraps to 0, so the whole string is taken.
    const std::string name = page.substr(page.find_last_of('/') + 1);
    addRow(view_->contents().titleOf(name).value_or(name), page);
  }
  auto* list = search_->control<QTreeWidget>(kList);
  const int index = view_->foundIndex();
  if (list && index >= 0 && index < list->topLevelItemCount()) {
    list->setCurrentItem(list->topLevelItem(index));
    list->scrollToItem(list->currentItem());
  }
}

// Returns whether pages were found. An empty text leaves the old rows standing; otherwise they are
// cleared before searching. The view gets the text at once, but the found pages not until
// display() is called.
bool HelpTopicsDlg::search() {
  if (!view_) return false;
  const std::string text = search_->text(kSearchText);
  if (text.empty()) return false;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  view_->setSearchText(upper);
  if (auto* list = search_->control<QTreeWidget>(kList)) list->clear();
  const auto hits = searchHelp(view_->helpFolder(), upper, view_->contents());
  for (const HelpSearchHit& hit : hits) addRow(hit.title, hit.address);
  if (hits.empty()) {
    ErrorMessage(MB_QN_NOTICE, 0, kHelpTopicsStringNotFound, search_, nullptr, -1);
    return false;
  }
  return true;
}

// Returns true once the view has been sent to a page, which callers take as leave to close the
// dialog.
bool HelpTopicsDlg::display() {
  if (!view_) return false;
  if (tabs()->currentWidget() == contents_) {
    auto* tree = contents_->control<QTreeWidget>(kTree);
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    const QString address = item ? item->data(0, kAddressRole).toString() : QString();
    if (address.isEmpty()) return false;
    view_->go(view_->helpFolder() + address.toStdString());
    return true;
  }
  auto* list = search_->control<QTreeWidget>(kList);
  if (list == nullptr || list->topLevelItemCount() == 0) return false;
  // With no row selected the first one is shown; the list is known to have a row here.
  QTreeWidgetItem* row = list->currentItem() ? list->currentItem() : list->topLevelItem(0);
  std::vector<std::string> pages;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    pages.push_back(list->topLevelItem(i)->data(0, kAddressRole).toString().toStdString());
  const int index = list->indexOfTopLevelItem(row);
  // The whole list goes to the view, in row order, so that index means the same row in pages and
  // when fillSearch selects it again.
  view_->setFoundPages(pages, index);
  view_->goAndFind(pages[index]);
  return true;
}

// Returning true marks the command as handled, even when nothing could be shown; other ids, OK
// among them, are left to the base dialog.
bool HelpTopicsDlg::onCommand(u32 id) {
  if (id == kDisplay) {
    // Enter in the search field searches; elsewhere it shows the choice.
    if (tabs()->currentWidget() == search_ && search_->control(kSearchText) &&
        search_->control(kSearchText)->hasFocus()) {
      search();
    } else if (display()) {
      accept();
    }
    return true;
  }
  return false;
}

void HelpTopicsDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && view_) {
    QPointer<HelpView> view = view_;
    // The help page is requested from the event loop after this key event, by which time reject()
    // has begun closing the dialog. With the view as context, Qt drops the call if the view is
    // destroyed first.
    QTimer::singleShot(0, view, [view] { view->showHelpId(kTopicsHelpId); });
    reject();
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(event);
}

// QDialog's accept() and reject() both end here, so the position is saved however the dialog is
// closed that way. right() is inclusive: left 100 and width 400 give 499, stored as 500, and setUp
// takes the 1 off again.
void HelpTopicsDlg::done(int result) {
  const QRect r = geometry();
  const int32_t place[4] = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  comSaveBinary(kPlace, place, sizeof place);
  plat::ui::TemplateDialog::done(result);
}

// Blocks until the dialog closes. If setUp fails, nothing is shown and the saved position stays as
// it was, because done() is not reached.
void runTopicsDialog(HelpView* view, TopicsTab tab) {
  HelpTopicsDlg dlg(view, tab);
  if (dlg.setUp() != 0) return;
  dlg.exec();
}

}  // namespace qn::assist
