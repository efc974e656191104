// Drops on the explorer: tasks (a copy by a worker thread), computers (a new group) and groups (a
// new parent).
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QPointer>
#include <QStringDecoder>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "outside/uikit/user_int.h"
#include "platform/ui/window_message.h"
#include "platform/win/event_log.h"
#include "protocol/result_codes.h"
#include "ui/console/explorer/task_tree.h"
#include "ui/console/explorer/tree_drop.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/server_client.h"

namespace qn::console {

namespace {

// Both limits count UTF-8 bytes, not characters, and leave out the terminator.
constexpr size_t kPathLimit = 519;
constexpr size_t kNameLimit = 259;

// Which of the formats the data offers, the task format first.
const char* offeredFormat(const QMimeData* data) {
  if (data == nullptr) return nullptr;
  // The constant's own pointer is returned, which is why callers can compare the result with ==
  // instead of comparing text. If the data carries several formats, the order of this list
  // decides.
  for (const char* format : {kClipTaskFormat, kClipComputerFormat, kClipGroupFormat})
    if (data->hasFormat(format)) return format;
  return nullptr;
}

bool validUtf8(const std::string& s) {
  // The decoder works lazily: decode() only prepares, and the conversion to QString does the work.
  // Without that forced conversion hasError() would have nothing to report.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  (void)decoder.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())))
      .
      operator QString();
  return !decoder.hasError();
}

}  // namespace

// Takes the text up to the first zero byte, or all of it if there is none: the bytes "ab", zero,
// "cd" give "ab". Empty text, text over the limit and broken UTF-8 are refused, leaving out
// untouched. The limit itself is allowed, so 519 bytes pass as a path and 520 do not.
bool droppedText(const QByteArray& data, size_t limit, std::string* out) {
  const qsizetype zero = data.indexOf('\0');
  const qsizetype length = zero >= 0 ? zero : data.size();
  if (length == 0 || static_cast<size_t>(length) > limit) return false;
  std::string text(data.constData(), static_cast<size_t>(length));
  if (!validUtf8(text)) return false;
  *out = std::move(text);
  return true;
}

// The copy workers: each runs one copy; the tree waits for them (a bounded time) before it goes,
// so no worker outlives the console's connections.
struct CTaskTree::CopyWorkers : TaskCopyHost {
  explicit CopyWorkers(CTaskTree* tree) : tree(tree), host(&tree->Host()) {}
  ~CopyWorkers() override { joinAll(); }

  // Runs fn on the UI thread unless the tree is going (or, with evenClosing, gone).
  template <class F>
  void onUi(F fn, bool evenClosing = false) {
    QPointer<CTaskTree> guard(tree);
    plat::ui::callOnUiThread([&] {
      // The test runs on the UI thread, just before fn, so a tree that has gone in the meantime is
      // noticed. The lambdas capture by reference, so this relies on callOnUiThread returning only
      // when the call is over.
      if (guard && (evenClosing || !closing)) fn();
    });
  }

  CConsoleTask* findTaskByPath(const std::string& path, bool login) override {
    CConsoleTask* found = nullptr;
    if (g_pServerClient == nullptr) return nullptr;
    // Once the tree is closing, a search may still find a task but no longer starts a login.
    found = g_pServerClient->FindTaskByPath(path, login && !closing);
    return found;
  }
  u32 copyTask(u32 session, u32 task) override { return host->copyTask(session, task); }
  u32 enumProperties(u32 session, u32 task,
                     std::vector<std::pair<std::string, std::string>>* out) override {
    return sclEnumProperties(session, task, out);
  }
  u32 connectServer(_SComputer* computer) override {
    // This value stands if onUi skips the call because the tree is closing, so the worker sees a
    // cancelled connection and not a success.
    u32 rc = ERROR_QN_CANCELLED;
    onUi([&] { rc = host->connectServer(computer, false); });
    return rc;
  }
  void beep() override {
    onUi([&] { host->beep(); });
  }

  // Called with a host that must outlive the worker, since only its pointer is captured. The
  // request is moved into the thread and belongs to it.
  void start(TaskCopyRequest request, TaskCopyHost* copyHost) {
    std::lock_guard l(lock);
    // Counted before the thread exists and under the lock, so joinAll cannot see zero while a
    // worker is about to begin.
    ++running;
    threads.emplace_back([this, request = std::move(request), copyHost] {
      const u32 rc = CopyDroppedTask(request, *copyHost);
      if (rc == kErrValueCut) {
        // The refusal is the console's own, not a server's: the user is told why.
        const std::string name = request.path.substr(request.path.rfind('\\') + 1);
        onUi([&] { host->errorMessage(rc, 22236, name); });
      }
      // The cursor the drop began ends even while the tree waits for its workers to go.
      onUi([&] { host->endWaitCursor(); }, true);
      // Taken only after the UI calls are done. Holding it across onUi could block the UI thread
      // in joinAll, which needs the same lock, while this worker waits for that thread.
      std::lock_guard l(lock);
      --running;
      done.notify_all();
    });
  }

  // Waits up to a minute, keeping the event loop alive for the workers' UI calls.
  void joinAll() {
    // Set before the wait, so workers stop asking for logins, messages and beeps. It is not reset:
    // the struct starts no useful work after this.
    closing = true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      {
        // The inner block frees the lock before events are processed. The workers need it to count
        // themselves out, and their pending UI calls run in processEvents.
        std::unique_lock l(lock);
        if (running == 0) break;
        if (timer.elapsed() > 60000) break;
        done.wait_for(l, std::chrono::milliseconds(20));
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::lock_guard l(lock);
    for (std::thread& t : threads) {
      // Read again under the lock, as the last worker may have ended since the loop gave up. At
      // zero every worker has passed its final locked step, so join has next to nothing to wait
      // for.
      if (running == 0)
        t.join();
      else
        t.detach();
    }
    if (running != 0)
      plat::reportEvent("Quarn32", plat::EventSeverity::kWarning,
                        "a task copy did not end in time");
    threads.clear();
  }

  CTaskTree* tree;
  TaskTreeHost* host;
  // Guards running and threads. The closing flag is atomic instead, because workers read it
  // without this lock.
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
  std::atomic<bool> closing{false};
  std::list<std::thread> threads;
};

CTaskTree::CTaskTree(QWidget* parent, TaskTreeHost* host) : CItemTree(parent), host_(host) {
  // Without a host from outside the tree makes and owns a plain one, so host_ is never null in the
  // handlers.
  if (host_ == nullptr) {
    ownHost_ = std::make_unique<TaskTreeHost>();
    host_ = ownHost_.get();
  }
  setObjectName("CTaskTree");
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

CTaskTree::~CTaskTree() {
  // Must come first: during the wait the workers' calls still reach this tree and its host, so
  // both have to be whole.
  copies_.reset();  // waits for the copy workers
  // A tree deleted with its frame never saw Destroy: leave the UI object's views now.
  if (g_pUI) g_pUI->RemView(0, this);
  destroying_ = true;
  // The task records' references go with their items.
  DeleteItem(nullptr);
}

int CTaskTree::RunningCopies() const {
  if (!copies_) return 0;
  // The workers change the count on their own threads, hence the lock. Before the first task drop
  // there is no CopyWorkers object and the answer is 0.
  std::lock_guard l(copies_->lock);
  return copies_->running;
}

QTreeWidgetItem* CTaskTree::hit(const QPoint& at) const { return itemAt(at); }

std::string CTaskTree::DragText(QTreeWidgetItem* item, const char** format) const {
  const TaskTreeItem* r = ItemRecord(item);
  if (r == nullptr || r->kind != TI_COMPUTER || r->object == nullptr)
    return CItemTree::DragText(item, format);
  const auto* computer = static_cast<const _SComputer*>(r->object);
  comLockServers(1);
  // Falls back to the DNS name when the computer has no name of its own. If both are empty, format
  // is left unset.
  std::string name = computer->name.empty() ? computer->dnsName : computer->name;
  comLockServers(0);
  // A computer known only by its address cannot be found by name when it lands: not dragged.
  if (!name.empty()) *format = kClipComputerFormat;
  return name;
}

// Finds the group a drop at this item means. The ok flag, not the pointer, tells a refused place:
// empty space is valid and gives comGetNoGroup(), while a computer, or anything under it, stands
// for the group that owns it.
_GROUP* CTaskTree::targetGroup(QTreeWidgetItem* item, bool* ok) const {
  *ok = true;
  if (item == nullptr) return comGetNoGroup();
  const TaskTreeItem* r = ItemRecord(item);
  if (r == nullptr) {
    *ok = false;
    return nullptr;
  }
  switch (r->kind) {
    case TI_GROUP:
      return static_cast<_GROUP*>(r->object);
    case TI_COMPUTER:
    case TI_SCREEN_SAVER:
    case TI_EXPLORER_EXT:
    case TI_SIMPLE_UI:
    case TI_MEMORY_SCAN:
    case TI_TASK: {
      TaskTreeItem copy = *r;
      _SComputer* c = nullptr;
      if (r->kind == TI_TASK) {
        auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
        // A task item holds no computer of its own, so it is reached through the task's record.
        // The other kinds in this case hold the computer directly.
        c = task && task->Record() ? task->Record()->computer : nullptr;
      } else {
        c = static_cast<_SComputer*>(copy.object);
      }
      if (c == nullptr) {
        *ok = false;
        return nullptr;
      }
      comLockServers(1);
      _GROUP* g = c->owner ? c->owner : comGetNoGroup();
      comLockServers(0);
      return g;
    }
    default:
      *ok = false;
      return nullptr;
  }
}

void CTaskTree::setDropHighlight(QTreeWidgetItem* item) {
  if (item == dropHighlight_) return;
  if (dropHighlight_ != nullptr) {
    // An empty QVariant removes the role, so the item goes back to the view's own colours instead
    // of keeping a fixed one.
    dropHighlight_->setData(0, Qt::BackgroundRole, QVariant());
    dropHighlight_->setData(0, Qt::ForegroundRole, QVariant());
  }
  dropHighlight_ = item;
  if (item != nullptr) {
    item->setBackground(0, palette().brush(QPalette::Highlight));
    item->setForeground(0, palette().brush(QPalette::HighlightedText));
  }
}

int CTaskTree::dropAnswer(const QMimeData* data, const QPoint& at) {
  const char* format = offeredFormat(data);
  if (format == nullptr) return Qt::IgnoreAction;
  QTreeWidgetItem* item = hit(at);
  const bool task = format == kClipTaskFormat;
  // Empty space names no computer, so a task cannot land there. For a computer or a group it means
  // the root.
  if (item == nullptr) return task ? Qt::IgnoreAction : Qt::CopyAction;
  if (item != dropHighlight_) {
    const TaskTreeItem* r = ItemRecord(item);
    // Returns before the highlight is set, so a refused group does not become dropHighlight_ and
    // is tested again on the next move.
    if (task && r && r->kind == TI_GROUP) return Qt::IgnoreAction;
    setDropHighlight(item);
  }
  return Qt::CopyAction;
}

void CTaskTree::dragEnterEvent(QDragEnterEvent* e) {
  // Only the format counts on entry. Whether the place is acceptable is judged on each move and
  // once more on the drop.
  if (offeredFormat(e->mimeData()) == nullptr) {
    e->ignore();
    return;
  }
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void CTaskTree::dragMoveEvent(QDragMoveEvent* e) {
  const int answer = dropAnswer(e->mimeData(), e->position().toPoint());
  if (answer == Qt::IgnoreAction) {
    e->ignore();
    return;
  }
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void CTaskTree::dragLeaveEvent(QDragLeaveEvent* e) {
  setDropHighlight(nullptr);
  e->accept();
}

void CTaskTree::dropEvent(QDropEvent* e) {
  setDropHighlight(nullptr);
  const QMimeData* data = e->mimeData();
  const char* format = offeredFormat(data);
  const QPoint at = e->position().toPoint();
  bool done = false;
  std::string text;
  if (format == kClipTaskFormat) {
    // The text check comes first, and && keeps a refused text from reaching the drop method. The
    // other two formats work the same way with the shorter name limit.
    done = droppedText(data->data(format), kPathLimit, &text) && DropTask(text, at);
  } else if (format == kClipComputerFormat) {
    done = droppedText(data->data(format), kNameLimit, &text) && DropComputer(text, at);
  } else if (format == kClipGroupFormat) {
    done = droppedText(data->data(format), kNameLimit, &text) && DropGroup(text, at);
  }
  if (done) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

// True means that a copy was started, not that it succeeded. The worker reports later through
// CopyWorkers.
bool CTaskTree::DropTask(const std::string& path, const QPoint& at) {
  QTreeWidgetItem* item = hit(at);
  const TaskTreeItem* r = ItemRecord(item);
  if (r == nullptr) return false;
  _SComputer* target = nullptr;
  switch (r->kind) {
    case TI_GROUP:
      host_->beep();
      return false;
    case TI_COMPUTER:
    case TI_SCREEN_SAVER:
    case TI_EXPLORER_EXT:
    case TI_SIMPLE_UI:
    case TI_MEMORY_SCAN:
      target = static_cast<_SComputer*>(r->object);
      break;
    case TI_TASK: {
      auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
      target = task && task->Record() ? task->Record()->computer : nullptr;
      break;
    }
    default:
      return false;
  }
  // The length is checked here as well, for callers that do not come through dropEvent and
  // droppedText.
  if (target == nullptr || path.size() > kPathLimit) return false;
  if (!copies_) copies_ = std::make_unique<CopyWorkers>(this);
  // Begun before the worker starts, so that its endWaitCursor call cannot come first. Each started
  // copy ends exactly the one begun here.
  host_->beginWaitCursor();
  copies_->start(TaskCopyRequest{path, target}, copyHost_ ? copyHost_ : copies_.get());
  return true;
}

// Moves the computer in the data first, then in the tree. The servers lock, each group's own lock
// and the groups lock are taken one after another and not nested, so the steps add no lock order
// to keep.
bool CTaskTree::DropComputer(const std::string& name, const QPoint& at) {
  bool ok = false;
  _GROUP* target = targetGroup(hit(at), &ok);
  if (!ok) return false;
  _SComputer* computer = comFindServerName(nullptr, name.c_str());
  if (computer == nullptr) return false;
  comLockServers(1);
  _GROUP* old = computer->owner;
  // Members are keyed by the computer's name, so the same copy must serve for the erase and the
  // insert. Dropped on its own group, the computer is taken out and put back.
  const std::string key = computer->name;
  comLockServers(0);
  if (old != nullptr) {
    std::lock_guard l(old->lock);
    old->members.erase(key);
  }
  if (target != nullptr) {
    std::lock_guard l(target->lock);
    target->members[key] = computer;
  }
  // The flags are the list's: the library's threads read them under its lock.
  comLockGroups(1);
  if (old != nullptr) old->flags |= GROUP_CHANGED;
  if (target != nullptr) target->flags |= GROUP_CHANGED;
  comLockGroups(0);
  comLockServers(1);
  computer->owner = target;
  comLockServers(0);
  // A hidden group is given no item, so a computer moved into one is shown at the root.
  QTreeWidgetItem* parent = target && !(target->flags & GROUP_HIDDEN) ? AddGroup(target) : nullptr;
  // A computer without an item still counts as moved, since the group data has already changed.
  if (QTreeWidgetItem* item = FindItemDeep(TI_COMPUTER, computer)) {
    SetItemParent(item, parent);
    SortChildren(parent);
  }
  return true;
}

bool CTaskTree::DropGroup(const std::string& name, const QPoint& at) {
  bool ok = false;
  _GROUP* target = targetGroup(hit(at), &ok);
  if (!ok) return false;
  // Held from the search to the new parent, so the nesting cannot change between the cycle test
  // and the assignment. Each early return has to release it.
  comLockGroups(1);
  _GROUP* group = comFindGroup(name.c_str());
  if (group == nullptr) {
    comLockGroups(0);
    return false;
  }
  // The nesting stays a tree: no group under itself or one of its own subgroups.
  if (target == group ||
      (target != nullptr && !(target->flags & GROUP_HIDDEN) && groupWouldCycle(group, target))) {
    comLockGroups(0);
    host_->beep();
    return false;
  }
  // A hidden target, like empty space, means no parent, so the dropped group becomes a top-level
  // one.
  group->parent = target && !(target->flags & GROUP_HIDDEN) ? target : nullptr;
  group->flags |= GROUP_CHANGED;
  comLockGroups(0);
  // The tree is changed only after the groups lock is released, from the same target that set the
  // parent, so that the item's place matches the data.
  QTreeWidgetItem* parent = target && !(target->flags & GROUP_HIDDEN) ? AddGroup(target) : nullptr;
  if (QTreeWidgetItem* item = FindItemDeep(TI_GROUP, group)) {
    SetItemParent(item, parent);
    SortChildren(parent);
  }
  return true;
}

}  // namespace qn::console
