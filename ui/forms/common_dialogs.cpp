/*
 * Runs small modal dialogs for choosing a task, editing a line, viewing a text file and requesting
 * updates. The exported functions at the end gather the data, build a dialog, call setUp before
 * exec and turn the outcome into a return code. Server and task data is copied under its lock
 * beforehand, so no lock is held while a dialog is open. The update path goes on after OK: it
 * stores the choice, sends the requests and, for a session, polls the server's profile until
 * results appear or the wait ends.
 */
#include "ui/forms/common_dialogs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "core/system_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/res/resource_image.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/window_message.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kCommonDialogsOk = 1, kCancel = 2;
constexpr u32 kCommonDialogsTree = 1000, kContinueTemplate = 255;
constexpr u32 kEditTemplate = 191, kEdit = 1030;
constexpr u32 kShowTemplate = 338, kShowEdit = 1281;
constexpr u32 kUpdateTemplate = 413, kTasksBox = 1178, kUpdateHelp = 16394;
// The outcome of the update runs asked for.
constexpr u32 kUpdateWaiting = 22410, kUpdateTitle = 22411, kUpdateFailed = 22412,
              kUpdateRefused = 22413, kUpdateNoResult = 22414;
constexpr char kShowFileRect[] = "ShowFile";
constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";
constexpr char kUpdateNow[] = "UpdateNow";
constexpr u32 kAllUpdates = 0xFFFFFFFFu;

std::string str(u32 id) { return plat::ui::currentChain().string(id); }

}  // namespace

bool helpKey(QWidget* dialog, QKeyEvent* event, u32 helpId) {
  if (event->key() != Qt::Key_F1 || event->modifiers() != Qt::NoModifier) return false;
  // A dialog without a parent falls back to the main window. The event counts as handled even when
  // neither window exists.
  QWidget* target = dialog->parentWidget() ? dialog->parentWidget()->window() : comGetParentWnd();
  if (target) plat::ui::postWindowMessage(target, WM_SHOW_HELP, 1, helpId);
  event->accept();
  return true;
}

// Task choice.

std::vector<ServerTasks> continueChoices(bool localOnly) {
  std::vector<ServerTasks> out;
  // Runs parallel to out: the session at index i belongs to the server at index i, which is how
  // tasks find their server below.
  std::vector<u32> sessions;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c; c = comGetNextServer(c)) {
    if (!c->connection) continue;
    const bool local = (c->flags & COMPUTER_LOCAL) || c->address == 0;
    if (localOnly && !local) continue;
    out.push_back({local ? std::string() : c->name, {}});
    sessions.push_back(c->connection);
  }
  comLockServers(0);
  // Taken only after the server lock is released, so the two locks are never nested here. A task
  // whose session was not collected, such as one of a remote server under localOnly, finds no
  // match and is dropped.
  comLockTasks(1);
  for (_STask* t = comGetFirstTask(); t; t = comGetNextTask(t)) {
    if (t->name.empty() || t->name[0] == '*') continue;
    auto it = std::find(sessions.begin(), sessions.end(), t->session);
    if (it != sessions.end()) out[it - sessions.begin()].tasks.push_back(t->name);
  }
  comLockTasks(0);
  return out;
}

std::string continuePath(const std::string& server, const std::string& task) {
  return server + "\\" + task;
}

ContinueTreeDlg::ContinueTreeDlg(std::vector<ServerTasks> choices, QWidget* owner)
    : CQuarnDlg(0x2300, kContinueTemplate, owner), choices_(std::move(choices)) {}

u32 ContinueTreeDlg::setUp() {
  if (u32 e = create(kContinueTemplate); e != 0) return e;
  OnInitDialog();
  auto* tree = control<QTreeWidget>(kCommonDialogsTree);
  if (!tree) return plat::kErrResDamaged;
  tree->setHeaderHidden(true);
  for (const ServerTasks& s : choices_) {
    auto* root = new QTreeWidgetItem(tree);
    root->setText(0, QString::fromStdString(s.server.empty() ? aGetComputer() : s.server));
    // The visible text of the local server is the computer name, so the real value, empty for
    // local, is kept apart as item data. onCommand builds the path from it: task Scan gives
    // "\Scan" locally and "SRV\Scan" on server SRV.
    root->setData(0, Qt::UserRole, QString::fromStdString(s.server));
    for (const std::string& t : s.tasks) {
      auto* child = new QTreeWidgetItem(root);
      child->setText(0, QString::fromStdString(t));
    }
    if (!s.tasks.empty()) root->setExpanded(true);
  }
  connect(tree, &QTreeWidget::currentItemChanged, this, [this] { follow(); });
  connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] {
    // A double click on a server row does nothing here, since OK is enabled for task rows only.
    if (okEnabled()) dispatchCommand(kCommonDialogsOk);
  });
  setAnchor(kCommonDialogsTree, plat::ui::kAnchorLeft | plat::ui::kAnchorTop |
                                    plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  setAnchor(kCommonDialogsOk, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  setAnchor(kCancel, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  // The template's own size becomes the smallest the user can shrink the dialog to.
  setMinimumSize(size());
  // Sets the OK button for the starting state, before any selection change has been signalled.
  follow();
  return 0;
}

bool ContinueTreeDlg::okEnabled() const {
  auto* tree = control<QTreeWidget>(kCommonDialogsTree);
  const QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
  // Servers are top-level items and tasks their children, so having a parent is what marks a task.
  return item && item->parent();
}

void ContinueTreeDlg::follow() { enable(kCommonDialogsOk, okEnabled()); }

bool ContinueTreeDlg::onCommand(u32 id) {
  if (id != kCommonDialogsOk) return false;
  const QTreeWidgetItem* item = control<QTreeWidget>(kCommonDialogsTree)->currentItem();
  // Tested again because the command may arrive whatever state the button is in; the dialog then
  // stays open.
  if (!item || !item->parent()) {
    QApplication::beep();
    return true;
  }
  result_ = continuePath(item->parent()->data(0, Qt::UserRole).toString().toStdString(),
                         item->text(0).toStdString());
  accept();
  return true;
}

// Show file.

u32 readShownFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Here *out is left as it was; errors after the open clear it.
  if (fd < 0) return plat::win32FromErrno(errno);
  struct stat st;
  u32 e = 0;
  // The type and size are taken from the open descriptor, so they describe the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    e = plat::win32FromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    // Directories, pipes and devices are refused, as their size says nothing about how much a read
    // would return.
    e = plat::kErrAccessDenied;
  } else if (static_cast<u64>(st.st_size) > kShowFileMax) {
    e = plat::kErrNotEnoughMemory;
  } else {
    out->clear();
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        // A signal interrupted the read before it delivered data, so it is simply tried again.
        if (errno == EINTR) continue;
        e = plat::win32FromErrno(errno);
        break;
      }
      if (n == 0) break;
      if (out->size() + static_cast<size_t>(n) > kShowFileMax) {
        e = plat::kErrNotEnoughMemory;  // it grew while being read
        break;
      }
      out->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // A failure halfway through must not leave a partial text that could pass for the whole file.
  if (e) out->clear();
  return e;
}

// QRect's right and bottom are the last pixels inside, while the stored edges lie one past them. A
// window 100 wide at left 0 has right() 99 and is stored with 100; placeFromStored takes the 1 off
// again.
StoredRect toStored(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

bool placeFromStored(const StoredRect& r, QRect* out) {
  if (r.right == 0 || r.bottom == 0) return false;
  const QRect rect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  if (!rect.isValid()) return false;
  for (const QScreen* s : QGuiApplication::screens()) {
    // Any overlap with a screen's available area is enough, so a window partly off the screen is
    // still restored where it was. *out is written only on success.
    if (s->availableGeometry().intersects(rect)) {
      *out = rect;
      return true;
    }
  }
  return false;
}

ShowFileDlg::ShowFileDlg(std::string text, u32 titleId, QWidget* owner)
    : CQuarnDlg(0x6300, kShowTemplate, owner), text_(std::move(text)), titleId_(titleId) {}

u32 ShowFileDlg::setUp() {
  if (u32 e = create(kShowTemplate); e != 0) return e;
  OnInitDialog();
  setWindowTitle(QString::fromStdString(str(titleId_)));
  auto* edit = control<QPlainTextEdit>(kShowEdit);
  if (!edit) return plat::kErrResDamaged;
  // Stretches the edit from the client's left edge to the dialog's right and bottom edges, and
  // only then is it anchored.
  edit->setGeometry(GetClientX(), edit->y(), width() - GetClientX(), height() - edit->y());
  // The length is passed explicitly, so a zero byte in the file does not end the text early. Bytes
  // that are not valid UTF-8 show as replacement characters.
  edit->setPlainText(QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size())));
  edit->moveCursor(QTextCursor::Start);
  edit->setFocus();
  setAnchor(kShowEdit, plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight |
                           plat::ui::kAnchorBottom);
  StoredRect r{};
  QRect place;
  // Comes after the anchors are set, so the edit follows the restored size. If nothing usable was
  // stored, the template's placement stays.
  if (comLoadBinary(kShowFileRect, &r, sizeof r) == 0 && placeFromStored(r, &place)) {
    setGeometry(place);
  }
  return 0;
}

void ShowFileDlg::done(int r) {
  // QDialog leads OK, Cancel and the window's close button through done, so this one place catches
  // them. The geometry excludes the frame, matching the setGeometry call in setUp.
  const StoredRect stored = toStored(geometry());
  comSaveBinary(kShowFileRect, &stored, sizeof stored);
  CQuarnDlg::done(r);
}

// Update now.

const std::vector<UpdateKind>& updateKinds() {
  // In the order OK asks for them.
  static const std::vector<UpdateKind> kinds = {{1330, 0x01, 3, "FileUpdate"},
                                                {1331, 0x02, 4, "QnsUpdate"},
                                                {1333, 0x20, 5, "SPUpdate"},
                                                {1178, 0x10, 1, "TaskUpdate"},
                                                {1334, 0x08, 0, "SecurityUpdate"}};
  return kinds;
}

u32 allowedUpdates(u32 session) {
  // Without a session there is no remote server to ask, so no kind is held back.
  if (!session) return kAllUpdates;
  u32 allowed = 0;
  for (const UpdateKind& k : updateKinds()) {
    char value[260] = {};
    if (sclGetProfileString(session, k.section, "CheckManual", value, sizeof value, "0",
                            "Quarn32.ini") == 0 &&
        std::strtol(value, nullptr, 10) != 0) {
      // A kind needs a successful read and a nonzero number; a missing entry reads as "0" and a
      // failed call counts as not allowed. With CheckManual=1 only in FileUpdate and SPUpdate the
      // result is 0x01 | 0x20 = 0x21.
      allowed |= k.bit;
    }
  }
  return allowed;
}

UpdateNowDlg::UpdateNowDlg(u32 session, u32 allowed, u32 stored, std::string server, QWidget* owner)
    : CQuarnDlg(0x2300, kUpdateTemplate, owner),
      session_(session),
      allowed_(allowed),
      stored_(stored),
      server_(std::move(server)) {}

u32 UpdateNowDlg::setUp() {
  if (u32 e = create(kUpdateTemplate); e != 0) return e;
  OnInitDialog();
  SetHelpId(kUpdateHelp);
  if (QWidget* tasks = control(kTasksBox)) tasks->hide();
  for (const UpdateKind& k : updateKinds()) {
    // A box starts checked only when its bit is in both masks. With allowed 0x03 and stored 0x22,
    // box 1331 is checked, 1330 is enabled but unchecked, and 1333 is disabled and unchecked.
    const bool allowed = allowed_ & k.bit;
    enable(k.box, allowed);
    if (auto* b = control<QAbstractButton>(k.box)) b->setChecked(allowed && (stored_ & k.bit));
  }
  if (!server_.empty()) {
    setWindowTitle(windowTitle() + " - \"" + QString::fromStdString(server_).toLower() + "\"");
  }
  return 0;
}

std::string UpdateNowDlg::kindName(u32 kind) {
  for (const UpdateKind& k : updateKinds()) {
    if (k.kind != kind) continue;
    auto* b = control<QAbstractButton>(k.box);
    // The name is read from the live control, so the dialog must still exist when
    // requestAndFollowUpdates asks for names. A kind without a box or entry is named by its
    // number.
    QString text = b ? b->text() : QString::number(kind);
    text.remove('&');
    return text.toStdString();
  }
  return std::to_string(kind);
}

namespace {

std::string profileText(u32 session, const char* section, const char* key) {
  char value[260] = {};
  // A failed call and a missing value both come back empty, which the polling below reads as no
  // outcome yet.
  if (sclGetProfileString(session, section, key, value, sizeof value, "", "Quarn32.ini") != 0)
    return {};
  return value;
}

std::string resultWords(u32 rc) {
  const char* text = plat::win32ErrorText(rc);
  // Code 5 gives its text followed by " (5)"; a code without a text gives "error" and the number.
  return (text ? std::string(text) : std::string("error")) + " (" + std::to_string(rc) + ")";
}

}  // namespace

void requestAndFollowUpdates(u32 session, const std::vector<u32>& kinds,
                             const std::function<std::string(u32)>& name, QWidget* owner,
                             int waitSeconds) {
  struct Asked {
    u32 kind;
    const char* section;
    std::string before, text;
    bool done = false, failed = false;
  };
  std::vector<Asked> asked;
  for (u32 kind : kinds) {
    const char* section = "";
    for (const UpdateKind& k : updateKinds())
      if (k.kind == kind) section = k.section;
    // The old result time must be read before the request is sent. Read afterwards, it could
    // already belong to a quick run, whose outcome would then never look new.
    Asked a{kind, section, profileText(session, section, "LastResultTime"), {}};
    MessageBody body = MessageBody::request(MSG_UPDATE_NOW, 32, 0);
    body.setParam(kind);
    body.setSession(session);
    if (const u32 rc = sclSendMessage(session, &body); rc != 0) {
      a.text = plat::formatText(str(kUpdateRefused), {resultWords(rc)});
      // A refused request is finished at once, so the polling skips it and its refusal text goes
      // straight into the summary.
      a.done = a.failed = true;
    }
    asked.push_back(std::move(a));
  }
  auto pending = [&asked] {
    return std::any_of(asked.begin(), asked.end(), [](const Asked& a) { return !a.done; });
  };
  // When every request was refused there is nothing to wait for and no box appears.
  if (pending()) {
    // The server starts the update program from its idle pass, at most seconds later.
    QProgressDialog wait(QString::fromStdString(str(kUpdateWaiting)), QObject::tr("Cancel"), 0, 0,
                         owner);
    wait.setWindowTitle(QString::fromStdString(str(kUpdateTitle)));
    wait.setWindowModality(Qt::WindowModal);
    wait.setMinimumDuration(0);
    QTimer poll;
    // The steady clock keeps the wait at its length even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
      for (Asked& a : asked) {
        if (a.done) continue;
        const std::string now = profileText(session, a.section, "LastResultTime");
        // Only a time that differs from the one noted before the request proves a new run; an
        // outcome left by an earlier run is ignored.
        if (now.empty() || now == a.before) continue;
        a.done = true;
        a.failed =
            std::strtoul(profileText(session, a.section, "LastResult").c_str(), nullptr, 10) != 0;
        a.text = profileText(session, a.section, "LastResultText");
      }
      // reset hides the box, which ends exec below. This happens when the last kind has its
      // outcome or once the deadline has passed, checked at each poll.
      if (!pending() || std::chrono::steady_clock::now() > deadline) wait.reset();
    });
    // The timer fires inside the event loop of exec. It is declared after the box and so destroyed
    // before it, and asked no longer grows, so the references the lambda holds stay valid.
    poll.start(500);
    // Cancel ends only the waiting: requests already sent are not withdrawn, and their kinds are
    // reported without a result.
    wait.exec();
  }
  std::string lines;
  bool anyFailed = false;
  for (const Asked& a : asked) {
    const std::string text = a.done ? a.text : str(kUpdateNoResult);
    // A kind without an outcome counts as failed for the title and icon, so one timeout among
    // several successes still shows the warning.
    anyFailed |= a.failed || !a.done;
    lines += (lines.empty() ? "" : "\n") + name(a.kind) + ": " + text;
  }
  const std::string title = str(anyFailed ? kUpdateFailed : kUpdateTitle);
  Message(MB_OK | (anyFailed ? MB_ICONWARNING : MB_ICONINFORMATION), (title + "\t" + lines).c_str(),
          owner);
}

bool UpdateNowDlg::onCommand(u32 id) {
  if (id != kCommonDialogsOk) return false;
  // Filled anew on each OK, in the order of updateKinds, which is also the order of sending.
  requested_.clear();
  // The tasks box is not shown: its stored bit stays as it was and no task update is asked for.
  store_ = stored_ & 0x10;
  for (const UpdateKind& k : updateKinds()) {
    auto* b = control<QAbstractButton>(k.box);
    // The tasks box was hidden in setUp and is skipped here. With stored 0x13 and only box 1330
    // checked, the requested list is {3} and the value to store is 0x10 | 0x01 = 0x11.
    if (!b || b->isHidden() || !b->isEnabled() || !b->isChecked()) continue;
    requested_.push_back(k.kind);
    store_ |= k.bit;
  }
  accept();
  return true;
}

}  // namespace forms

using forms::LibraryScope;

QN_API u32 dlgContinueTree(std::string* out, QWidget* owner) {
  try {
    LibraryScope scope;
    forms::ContinueTreeDlg dlg(forms::continueChoices(false), owner);
    // A dialog that could not be built is reported like a cancelled one, and *out stays untouched
    // in both cases.
    if (dlg.setUp() != 0 || dlg.exec() != QDialog::Accepted) return ERROR_QN_CANCELLED;
    if (out) *out = dlg.result();
    return 0;
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  }
}

QN_API u32 dlgEditText(std::string* text, u32 titleStringId) {
  try {
    plat::ui::TemplateDialog dlg(QApplication::activeWindow());
    // A null text or a template that fails to load gives the same 2 as Cancel.
    if (!text || dlg.create(forms::kEditTemplate) != 0) return 2;
    if (titleStringId) {
      dlg.setWindowTitle(QString::fromStdString(forms::str(titleStringId)));
    }
    dlg.setText(forms::kEdit, *text);
    if (auto* e = dlg.control<QLineEdit>(forms::kEdit)) {
      e->selectAll();
      e->setFocus();
    }
    // The caller's string is replaced only after OK, so cancelling keeps the original text.
    if (dlg.exec() != QDialog::Accepted) return 2;
    *text = dlg.text(forms::kEdit);
    return 1;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

QN_API u32 dlgShowFile(const char* path, u32 titleStringId, QWidget* owner) {
  if (!path) return plat::kErrInvalidParameter;
  try {
    char expanded[260] = {};
    const u32 n = aExpandSymbolicPath(expanded, path);
    // A returned length that fills or exceeds the buffer means the path did not fit, so it is not
    // opened.
    if (n >= sizeof expanded) return plat::kErrFilenameTooLong;
    std::string text;
    // Reading comes before the dialog is built, so an unreadable file gives its error code without
    // a window flashing up.
    if (u32 e = forms::readShownFile(expanded, &text); e != 0) return e;
    forms::ShowFileDlg dlg(std::move(text), titleStringId, owner);
    if (dlg.setUp() != 0) return plat::kErrNotEnoughMemory;
    dlg.exec();
    return 0;
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  } catch (...) {
    // Other exceptions are also stopped here, so none leaves this function.
    return 0xFFFFFFFFu;
  }
}

QN_API u32 dlgUpdateNow(u32 session, QWidget* owner) {
  try {
    LibraryScope scope;
    plat::HKEY key = 0;
    u32 stored = 0;
    // If the key cannot be opened, stored stays 0, the boxes start unchecked and the choice is not
    // saved.
    const bool open = plat::regCreateKey(plat::kHKeyCurrentUser, forms::kUserKey, &key) == 0;
    if (open) {
      u32 type = 0, value = 0, size = sizeof value;
      const u32 e = plat::regQueryValue(key, forms::kUpdateNow, &type, &value, &size);
      // A missing value, another type or a wrong size all count as every kind chosen, which is
      // also the state at first use.
      stored =
          (e == 0 && type == plat::kRegDword && size == sizeof value) ? value : forms::kAllUpdates;
    }
    std::string server;
    // The name is copied while the lock is held, because the entry belongs to the shared list and
    // may go once it is released.
    comLockServers(1);
    if (const _SComputer* c = session ? comFindServerConn(session) : nullptr) server = c->name;
    comLockServers(0);
    forms::UpdateNowDlg dlg(session, forms::allowedUpdates(session), stored, server, owner);
    u32 result = ERROR_QN_CANCELLED;
    if (dlg.setUp() == 0 && dlg.exec() == QDialog::Accepted) {
      if (open) {
        // Saved before the requests go out, so the choice is kept however the updates turn out.
        const u32 value = dlg.toStore();
        plat::regSetValue(key, forms::kUpdateNow, plat::kRegDword, &value, sizeof value);
      }
      // With a session the results are followed and shown in a summary; without one, each kind is
      // passed to clnUpdateImmediately and not waited for.
      if (session) {
        forms::requestAndFollowUpdates(
            session, dlg.requested(), [&dlg](u32 kind) { return dlg.kindName(kind); }, owner);
      } else {
        for (u32 kind : dlg.requested()) clnUpdateImmediately(0, session, kind);
      }
      // Means only that the user pressed OK; refused or failed updates do not change it.
      result = 0;
    }
    if (open) plat::regCloseKey(key);
    return result;
  } catch (const std::bad_alloc&) {
    return ERROR_QN_CANCELLED;
  }
}
