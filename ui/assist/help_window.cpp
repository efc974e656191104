/*
 * Runs the help window: a frame with a toolbar, a browser for the pages, a window for pictures and
 * a pane that carries the frame beside a host. Links, toolbar buttons, keys and messages from the
 * host end in a browser source change, which HelpView::beforeNavigate may allow, redirect or
 * refuse. It also records the visit and sends out which directions are open, and the frame passes
 * these on to the toolbar and the host's callback. Searches share the view's text, found pages and
 * load flag. Work is done on the frame's thread; showMessage brings calls from other threads
 * there.
 */
#include "ui/assist/help_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QToolBar>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <mutex>
#include <set>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/template_dialog.h"
#include "platform/win/spawn.h"
#include "ui/assist/help_topics.h"

namespace qn::assist {
namespace {

constexpr uint32_t kStringNotFound = 22400;  // "Searched string not found"
constexpr uint32_t kPicturesApart = 0x100;   // settings word +16: pictures in a window of their own
constexpr uint32_t kCallbackAvailability = 15;

// The caller chooses the case rule: with Qt::CaseSensitive "plan.gif" is a picture and "PLAN.GIF"
// is not, with Qt::CaseInsensitive both are.
bool isPicture(const QString& path, Qt::CaseSensitivity cs) {
  const QString suffix = QFileInfo(path).suffix();
  for (const char* kind : {"gif", "jpg", "jpe", "jpeg"})
    if (suffix.compare(QLatin1String(kind), cs) == 0) return true;
  return false;
}

// Without loaded settings, pictures stay in the help page.
bool picturesApart() { return g_pConfigData && g_pConfigData->IsFlags(16, kPicturesApart); }

constexpr u32 kPictureTemplate = 181;
constexpr int kPictureMargin = 10;
constexpr char kPicturePlace[] = "HelpImage";

void openInBrowser(const QUrl& url) {
  plat::spawnDetached({"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()});
}

// Takes the first subject field, in upper or lower case, and drops the other fields of the link.
// Both parts are decoded before they are handed on.
void sendMailTo(const QUrl& url) {
  QString subject;
  for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    if (key.compare("subject", Qt::CaseInsensitive) == 0) {
      subject = value;
      break;
    }
  }
  const QString address = url.path(QUrl::FullyDecoded);
  SendMail(address.toStdString().c_str(), subject.toStdString().c_str());
}

// Guards g_frames. The pointers in the set are compared and not followed, so a frame that is
// already gone can be asked about.
std::mutex g_framesLock;
std::set<const HelpFrame*> g_frames;

// Whether w lies inside modal: the modal window itself or a window it owns, at any depth.
bool inside(const QWidget* w, const QWidget* modal) {
  for (; w != nullptr; w = w->parentWidget())
    if (w == modal) return true;
  return false;
}

// A modal dialog takes the input of every window outside it: help asked for from one (F1 in the
// settings) could be read but neither scrolled nor searched. While the dialog is up the help's
// window is the dialog's; when the dialog goes, the owner before gets it back, where and as it was.
class ModalLoan : public QObject {
 public:
  // Parented to the help window, so the loan dies with it. owner_ is read before rehome changes
  // the parent; afterwards it would name the modal.
  ModalLoan(QWidget* help, QWidget* modal)
      : QObject(help), help_(help), owner_(help->parentWidget()), modal_(modal) {
    modal->installEventFilter(this);
    rehome(help, modal);
  }

  // Hide comes before the modal destroys its children, so the help is taken back while it still
  // exists. If the earlier owner died in the meantime, owner_ is null and the help becomes a
  // window without one. The result is false so that the modal still handles the event itself;
  // deleteLater is used because this object is still running.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == modal_ && event->type() == QEvent::Hide) {
      modal_->removeEventFilter(this);
      if (help_) rehome(help_, owner_);
      deleteLater();
    }
    return false;
  }

 private:
  // setParent hides the widget and may move it, so place and visibility are read first and put
  // back after. The window flags are passed along, or the help would become a child drawn inside
  // its new parent.
  static void rehome(QWidget* w, QWidget* parent) {
    const QRect at = w->geometry();
    const bool shown = w->isVisible();
    w->setParent(parent, w->windowFlags());
    w->setGeometry(at);
    if (shown) w->show();
  }

  QPointer<QWidget> help_, owner_, modal_;
};

// Does nothing when the help already belongs to the modal, so asking twice from one dialog makes
// one loan. Loans nest: lent to dialog A and then to B opened over it, the help goes back to A
// when B hides. The loan object deletes itself.
void lendToModal(QWidget* help) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && !inside(help, modal)) new ModalLoan(help, modal);
}

}  // namespace

HelpBrowser::HelpBrowser(HelpView* view, QWidget* parent) : QTextBrowser(parent), view_(view) {
  // With these two settings Qt sends clicked web and mail links to doSetSource as well, instead of
  // opening them through the desktop, so the view decides on them.
  setOpenLinks(true);
  setOpenExternalLinks(false);
}

// Works on a copy because beforeNavigate turns a relative address into a full one. On a refusal
// the browser keeps its source and sourceChanged is not sent.
void HelpBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
  QUrl url = name;
  if (view_->beforeNavigate(url)) QTextBrowser::doSetSource(url, type);
}

// Maps keys to the view's command codes ahead of the base class, since QTextBrowser would answer
// Alt+Left and Alt+Right from its own history and not the view's. Alt is tested before Ctrl, so
// Ctrl+Alt+F searches the whole help, while Ctrl+F searches the page. Shift is ignored in these
// tests.
void HelpBrowser::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  const int key = event->key();
  uint32_t code = 0;
  if (key == Qt::Key_F3) {
    code = kCmdFindNext;
  } else if (mods & Qt::AltModifier) {
    switch (key) {
      case Qt::Key_Left:
        code = kCmdBack;
        break;
      case Qt::Key_Right:
        code = kCmdForward;
        break;
      case Qt::Key_Up:
        code = kCmdPrevious;
        break;
      case Qt::Key_Down:
        code = kCmdNext;
        break;
      case Qt::Key_F:
        code = kCmdFindInHelp;
        break;
      default:
        break;
    }
  } else if (mods == Qt::ControlModifier && key == Qt::Key_F) {
    code = kCmdFind;
  }
  if (code == 0 && (mods & Qt::ControlModifier) && key == Qt::Key_R) {
    reload();
    return;
  }
  if (code == 0) {
    QTextBrowser::keyPressEvent(event);
    return;
  }
  view_->command(code);
  event->accept();
}

// folder_ must end with a separator, because homePage() and the page addresses are joined to it
// directly. The contents are loaded before goHome(), since that first navigation already works out
// the availability from them.
HelpView::HelpView(const std::string& helpFolder, const std::string& programFolder, QWidget* parent)
    : QWidget(parent),
      folder_(helpFolderPath(helpFolder.empty() ? programFolder : helpFolder)),
      browser_(new HelpBrowser(this, this)),
      chain_(&plat::ui::currentChain()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  contents_.load(folder_, programFolder);
  connect(browser_, &QTextBrowser::sourceChanged, this, [this] { loaded(); });
  goHome();
}

// Compares canonical paths, so links and ".." are resolved first; a file that does not exist has
// no canonical path and is compared by its cleaned absolute one. The added slash keeps
// "/opt/help2/a.htm" from counting as inside "/opt/help".
bool HelpView::insideHelp(const QString& path) const {
  auto canonical = [](const QString& p) {
    QString c = QFileInfo(p).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(p).absoluteFilePath()) : c;
  };
  QString folder = canonical(QString::fromStdString(folder_));
  if (!folder.endsWith('/')) folder += '/';
  return canonical(path).startsWith(folder);
}

// Returns true when the browser itself is to load url. A false result covers both refused
// addresses and those already dealt with here, and of these just a picture shown in the page
// enters the history. The relative form is resolved first because the scheme and folder tests need
// a full address.
bool HelpView::beforeNavigate(QUrl& url) {
  if (url.isRelative()) {
    QUrl base = browser_->source();
    // Before the first page there is no source to resolve against, so the help folder stands in.
    if (base.isEmpty()) base = QUrl::fromLocalFile(QString::fromStdString(folder_));
    url = base.resolved(url);
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == "mailto") {
    sendMailTo(url);
    return false;
  }
  if (scheme == "http" || scheme == "https") {
    openInBrowser(url);
    return false;
  }
  if (!url.isLocalFile()) return false;
  const QString path = url.toLocalFile();
  if (!insideHelp(path)) return false;
  if (picturesApart() && isPicture(path, Qt::CaseSensitive)) {
    // A click on a link arrives outside the module's exports, so the view's own resources must be
    // made current before the window loads its template. picture_ turns null when that window is
    // destroyed, and the next picture then builds a new one.
    plat::ui::ChainScope scope(*chain_);
    if (!picture_) picture_ = new HelpImageWnd(this);
    picture_->showPicture(path);
    return false;
  }

  // The history must hold the new address before the availability is worked out from it.
  history_.visited(url.toString().toStdString());
  availability_ = helpAvailability(history_, contents_);
  emit availabilityChanged(availability_);

  if (isPicture(path, Qt::CaseInsensitive)) {
    // A picture on its own would show as text: it goes into a page of its own.
    browser_->setHtml(QString("<html><body><img src=\"%1\"></body></html>")
                          .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped()));
    return false;
  }
  return true;
}

// Text with "://" or a mailto prefix is taken as a URL, which covers the full addresses kept in
// the history. Anything else is a file path: "/h/a.htm#part" becomes the file "/h/a.htm" with the
// fragment "part". The split is needed because fromLocalFile would take the "#" as part of the
// file name.
QUrl HelpView::urlOf(const std::string& address) const {
  QString text = QString::fromStdString(address);
  if (text.contains("://") || text.startsWith("mailto:", Qt::CaseInsensitive)) return QUrl(text);
  QString fragment;
  int hash = text.indexOf('#');
  if (hash >= 0) {
    fragment = text.mid(hash + 1);
    text.truncate(hash);
  }
  QUrl url = QUrl::fromLocalFile(text);
  if (!fragment.isEmpty()) url.setFragment(fragment);
  return url;
}

void HelpView::go(const std::string& address) { browser_->setSource(urlOf(address)); }

void HelpView::goHome() { go(homePage()); }

// Id 0 opens the contents dialog. Otherwise the low 16 bits are looked up, so 0x10042 finds the
// page of 0x42; an id without a page leads to the title page.
void HelpView::showHelpId(uint32_t helpId) {
  if (helpId == 0) {
    plat::ui::ChainScope scope(*chain_);
    runTopicsDialog(this, TopicsTab::kContents);
    return;
  }
  if (auto page = contents_.pageOfId(static_cast<uint16_t>(helpId & 0xFFFF))) {
    go(folder_ + *page);
  } else {
    goHome();
  }
}

void HelpView::command(uint32_t code) {
  plat::ui::ChainScope scope(*chain_);
  // The neighbour is counted from the history's current address; where there is none, the page
  // stays.
  auto neighbour = [this](Neighbour which) {
    if (auto page = contents_.neighbour(history_.current(), which)) go(folder_ + *page);
  };
  switch (code) {
    case kCmdBack:
      if (auto address = history_.back()) go(*address);
      break;
    case kCmdForward:
      if (auto address = history_.forward()) go(*address);
      break;
    case kCmdPrevious:
      neighbour(Neighbour::Previous);
      break;
    case kCmdNext:
      neighbour(Neighbour::Next);
      break;
    case kCmdHome:
      goHome();
      break;
    case kCmdFind:
      find();
      break;
    case kCmdFindNext:
      findNext();
      break;
    case kCmdFindInHelp:
      runTopicsDialog(this, TopicsTab::kSearch);
      break;
    default:
      break;
  }
}

// Searches from the cursor to the end of the page without wrapping; callers that want the whole
// page move the cursor to the start first.
bool HelpView::findInPage() {
  return !searchText_.empty() && browser_->find(QString::fromStdString(searchText_));
}

// Cancel leaves the earlier text and found pages as they were. Accepting drops the found pages, so
// that findNext then stays within the current page; an accepted empty text ends the search.
void HelpView::find() {
  plat::ui::TemplateDialog prompt(this);
  if (prompt.create(406) != 0) return;
  prompt.setText(1084, searchText_);
  if (prompt.exec() != QDialog::Accepted) return;
  searchText_ = prompt.text(1084);
  found_.clear();
  foundIndex_ = -1;
  if (searchText_.empty()) return;
  browser_->moveCursor(QTextCursor::Start);
  if (!findInPage()) ErrorMessage(MB_QN_NOTICE, 0, kStringNotFound, this, nullptr, -1);
}

// Looks further down the current page first. Without found pages it wraps to the top of the same
// page; with them it moves to the next one and wraps at the end of the list: with three pages and
// index 2, (2 + 1) % 3 gives 0.
void HelpView::findNext() {
  if (searchText_.empty()) return;
  if (findInPage()) return;
  if (found_.empty()) {
    browser_->moveCursor(QTextCursor::Start);
    if (!findInPage()) ErrorMessage(MB_QN_NOTICE, 0, kStringNotFound, this, nullptr, -1);
    return;
  }
  foundIndex_ = (foundIndex_ + 1) % static_cast<int>(found_.size());
  goAndFind(found_[foundIndex_]);
}

// The flag is set before go(), because the load may send sourceChanged, and so run loaded(),
// before go() returns.
void HelpView::goAndFind(const std::string& address) {
  findOnLoad_ = true;
  go(address);
  if (findOnLoad_) loaded();  // the same page again: no new source to wait for
}

void HelpView::loaded() {
  if (!findOnLoad_) return;
  // Cleared first, so one request gives one search and later page changes leave the cursor alone.
  findOnLoad_ = false;
  browser_->moveCursor(QTextCursor::Start);
  findInPage();
}

HelpFrame::HelpFrame(const std::string& helpFolder, const std::string& programFolder,
                     QWidget* parent)
    : QWidget(parent, Qt::Window), view_(nullptr) {
  {
    std::lock_guard<std::mutex> hold(g_framesLock);
    g_frames.insert(this);
  }
  // A window of its own, owned by the window that asked; never drawn over it.
  setWindowTitle(QString::fromStdString(plat::ui::currentChain().string(303)));
  resize(520, 600);  // when shown on its own; a pane or a tab lays it out
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const plat::ui::ResourceChain& chain = plat::ui::currentChain();
  plat::ToolbarTemplate bar;
  // Without the toolbar template the frame works with no toolbar; toolBar_ stays null, which
  // onAvailability checks for.
  if (chain.toolbar(315, bar) == 0) {
    toolBar_ = plat::ui::buildToolbar(bar, chain.bitmap(315), chain, this,
                                      [this](u32 id) { onCommand(id); });
    layout->addWidget(toolBar_);
  }
  view_ = new HelpView(helpFolder, programFolder, this);
  layout->addWidget(view_);
  connect(view_, &HelpView::availabilityChanged, this,
          [this](uint32_t bits) { onAvailability(bits); });
  // The view went to its home page in its constructor, before the signal was connected, so its
  // first state is fetched here.
  onAvailability(view_->availability());
  setFocusProxy(view_->browser());  // the focus goes to the view
  view_->browser()->setFocus();
  connect(view_->browser(), &QTextBrowser::sourceChanged, this, [this] {
    const QString title = view_->browser()->documentTitle();
    if (!title.isEmpty()) setWindowTitle(title);
  });
}

HelpFrame::~HelpFrame() {
  std::lock_guard<std::mutex> hold(g_framesLock);
  g_frames.erase(this);
}

bool HelpFrame::alive(const HelpFrame* frame) {
  std::lock_guard<std::mutex> hold(g_framesLock);
  return frame != nullptr && g_frames.count(frame) != 0;
}

// A caller on another thread waits until handle() returns, which keeps a string passed in value
// alive while it is read. It also waits while a topics dialog opened by the message is up, and it
// must not hold anything the frame's thread needs. On the frame's own thread a blocking queued
// call would deadlock, hence the direct one.
void HelpFrame::showMessage(uint32_t code, uintptr_t value) {
  if (QThread::currentThread() == thread()) {
    handle(code, value);
  } else {
    QMetaObject::invokeMethod(
        this, [this, code, value] { handle(code, value); }, Qt::BlockingQueuedConnection);
  }
}

void HelpFrame::handle(uint32_t code, uintptr_t value) {
  // Asked for help: the help's own window comes up (a frame docked in a tab is the tab's).
  QWidget* top = window();
  if (top == this || dynamic_cast<FlowHelpPane*>(top)) {
    // Lent before it is shown, so that it comes up as the modal's window and can take input.
    lendToModal(top);
    if (top->isMinimized()) top->showNormal();
    top->show();
    top->raise();
    top->activateWindow();
  }
  switch (code) {
    case kShowAddress:
      if (value) view_->go(reinterpret_cast<const char*>(value));
      break;
    case kShowHelpId:
      view_->showHelpId(static_cast<uint32_t>(value));
      break;
    case kShowAndFind:
      if (value) view_->goAndFind(reinterpret_cast<const char*>(value));
      break;
    case kShowCommand:
      view_->command(static_cast<uint32_t>(value));
      break;
    default:
      break;
  }
}

void HelpFrame::broadcast(uint32_t code, uintptr_t value) {
  if (callback_) callback_(code, value);
}

// The buttons are set each time, the callback is called on a change. It receives the low 16 bits
// inverted, a set bit meaning not available: 0x0003 is sent as 0xFFFC. lastBits_ is already filled
// during construction, so a callback set later hears of the next change and not of the present
// state.
void HelpFrame::onAvailability(uint32_t bits) {
  if (toolBar_) {
    const std::pair<u32, uint32_t> buttons[] = {{kIdBack, kCanBack},
                                                {kIdForward, kCanForward},
                                                {kIdNext, kCanNext},
                                                {kIdPrevious, kCanPrevious},
                                                {kIdUp, kCanUp}};
    for (const auto& [id, bit] : buttons)
      if (QAction* action = plat::ui::findCommand(toolBar_, id)) action->setEnabled(bits & bit);
  }
  if (bits != lastBits_) {
    lastBits_ = bits;
    if (callback_) callback_(kCallbackAvailability, ~bits & 0xFFFF);
  }
}

void HelpFrame::onCommand(uint32_t id) {
  plat::ui::ChainScope scope(view_->resources());
  switch (id) {
    case kIdContents:
      runTopicsDialog(view_, TopicsTab::kContents);
      break;
    case kIdHome:
      view_->command(kCmdHome);
      break;
    case kIdBack:
      view_->command(kCmdBack);
      break;
    case kIdForward:
      view_->command(kCmdForward);
      break;
    case kIdPrevious:
      view_->command(kCmdPrevious);
      break;
    case kIdNext:
      view_->command(kCmdNext);
      break;
    case kIdUp:
      // Up has no command code of its own, so the parent page is looked up here.
      if (auto page = view_->contents().neighbour(view_->history().current(), Neighbour::Parent))
        view_->go(view_->helpFolder() + *page);
      break;
    case kIdFind:
      view_->command(kCmdFind);
      break;
    case kIdFindInHelp:
      view_->command(kCmdFindInHelp);
      break;
    case kIdFindNext:
      view_->command(kCmdFindNext);
      break;
    case kIdReload:
      view_->browser()->reload();
      break;
    default:
      break;
  }
}

HelpImageWnd::HelpImageWnd(QWidget* owner) : plat::ui::TemplateDialog(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  create(kPictureTemplate);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPictureMargin / 2, kPictureMargin / 2, kPictureMargin / 2,
                             kPictureMargin / 2);
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(label_);
  setWindowIcon(GetCommonImageList()->icon(47));
  // Of the stored rectangle just the corner is used; the size comes from the first picture.
  int32_t place[4] = {};
  QScreen* screen = QGuiApplication::primaryScreen();
  if (comLoadBinary(kPicturePlace, place, sizeof place) == 0 && screen &&
      usableRect(place, screen->availableGeometry()))
    setGeometry(QRect(QPoint(place[0], place[1]), size()));
}

// An unreadable file leaves the present picture and path in place. The first picture sizes the
// window, 300 by 200 giving 310 by 210 with the margins; later ones keep the size the user may
// have changed.
bool HelpImageWnd::showPicture(const QString& path) {
  const QImage image(path);
  if (image.isNull()) return false;
  path_ = path;
  label_->setPixmap(QPixmap::fromImage(image));
  if (!sized_) {
    // The first picture gives the size, within the screen it is shown on.
    sized_ = true;
    QSize size = image.size() + QSize(kPictureMargin, kPictureMargin);
    if (QScreen* screen = QGuiApplication::primaryScreen())
      size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
  }
  show();
  raise();
  return true;
}

void HelpImageWnd::done(int result) {
  const QRect r = geometry();
  // QRect::right() is the last pixel inside, so 1 is added to store an outer edge: left 100 and
  // width 310 give right() 409, stored as 410. usableRect subtracts it again.
  const int32_t place[4] = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  comSaveBinary(kPicturePlace, place, sizeof place);
  plat::ui::TemplateDialog::done(result);
  deleteLater();
}

// The right and bottom edges lie outside the rectangle: {100, 50, 410, 260} is 310 by 210, and
// four zeros are refused as empty. An overlap of a single pixel is enough, so a caller that needs
// the whole window on the screen must still move it.
bool usableRect(const int32_t stored[4], const QRect& area) {
  const QRect rect(QPoint(stored[0], stored[1]), QPoint(stored[2] - 1, stored[3] - 1));
  return rect.width() > 0 && rect.height() > 0 && area.intersects(rect);
}

FlowHelpPane::FlowHelpPane(HelpFrame* frame, bool ownFrame, QWidget* host)
    : QWidget(host, Qt::Window), frame_(frame), ownFrame_(ownFrame) {
  // A top-level window beside its host: docked inside it, it covered the host's menus and
  // buttons.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // setParent without flags makes the frame a plain child of the pane and hides it, so it has to
  // be shown again.
  frame->setParent(this);
  layout->addWidget(frame);
  frame->show();
  setWindowTitle(frame->windowTitle());
  connect(frame, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
  const QScreen* screen = host ? host->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Places are of the window with its frame (move), so that its title bar stays on the screen:
  // a client area placed at the screen's top put the title bar above it.
  int32_t stored[4] = {};
  QRect place;
  if (comLoadBinary("FlowHelp", stored, sizeof stored) == 0 && usableRect(stored, area)) {
    place = QRect(QPoint(stored[0], stored[1]), QPoint(stored[2] - 1, stored[3] - 1));
  } else {
    // Beside the host's window where there is room, else over its right part.
    const QSize size(std::min(520, area.width()), std::min(600, area.height()));
    const QRect owner = host ? host->window()->frameGeometry() : area;
    place = QRect(QPoint(owner.right() + 1, owner.top()), size);
    // On a screen 1920 wide, a host ending at 1799 puts the pane at 1800 to 2319; that is past
    // 1919, so it moves left to 1400.
    if (place.right() > area.right()) place.moveLeft(area.right() + 1 - size.width());
  }
  // The size is cut to the screen before the moves, since std::clamp needs a lower bound that is
  // not above the upper one.
  place.setSize(place.size().boundedTo(area.size()));
  place.moveTop(std::clamp(place.top(), area.top(), area.bottom() + 1 - place.height()));
  place.moveLeft(std::clamp(place.left(), area.left(), area.right() + 1 - place.width()));
  resize(place.size());
  move(place.topLeft());
}

FlowHelpPane::~FlowHelpPane() {
  // Pairs the frame's corner with the size inside the frame, matching move() and resize() in the
  // constructor. Storing the frame's full size would make the window grow at each reopening.
  const QRect rect(frameGeometry().topLeft(), size());
  const int32_t stored[4] = {rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
  comSaveBinary("FlowHelp", stored, sizeof stored);
  // A frame the pane does not own must be released before this point; as a child it would
  // otherwise be destroyed with the pane.
  if (ownFrame_ && frame_) delete frame_.data();
}

// Does nothing for an owned frame or one already given back. Clearing frame_ ends the pane's use
// of it, for F1 as well as in the destructor.
void FlowHelpPane::release() {
  if (!frame_ || ownFrame_) return;
  frame_->hide();
  frame_->setParent(parentWidget(), Qt::Window);
  frame_ = nullptr;
}

// Gets the keys that the widgets inside the pane leave unaccepted.
void FlowHelpPane::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && frame_) {
    frame_->showMessage(kShowHelpId, 19);
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qn::assist
