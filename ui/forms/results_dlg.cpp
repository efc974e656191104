/*
 * Runs one job over a list of found items behind a progress window. dlgProcessResults checks its
 * input and hands over to processResults, which fills the Shared block, disables the owner and
 * opens the window; run() then starts a detached worker thread and spins a local event loop. The
 * worker's questions come back through Bridge as posted events, executed on the window's thread
 * while the worker waits on a promise, and a last event ends the loop. The mutex in Shared guards
 * the window pointer; the job's state bits carry the stop request and the delayed first show.
 */
#include "ui/forms/results_dlg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/virus_message.h"
#include "platform/ui/template_dialog.h"
#include "protocol/result_codes.h"
#include "ui/forms/file_action.h"
#include "ui/forms/found_names.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kResultsDlgTemplate = 278, kResultsDlgCancel = 2, kBar = 1217, kResultsDlgText = 1220,
              kPicture = 1221;
constexpr u32 kScanResultsText = 8566;  // the task name the warning shows

// A call of the worker run by the window; the posted event carries it (QEvent::User + 0x523 is
// the end of the job, the message number the window answers).
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::User + 0x550);
const QEvent::Type kEndEvent = static_cast<QEvent::Type>(QEvent::User + 0x523);

class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::function<u32()> fn, std::shared_ptr<std::promise<u32>> answer)
      : QEvent(kCallEvent), fn_(std::move(fn)), answer_(std::move(answer)) {}
  // Without an answer nobody waits, as for progress. With one, storing the value wakes the worker,
  // so letting go of the promise afterwards cannot break it.
  void run() {
    if (answer_)
      answer_->set_value(fn_());
    else
      fn_();
    answer_.reset();
  }

 private:
  std::function<u32()> fn_;
  // Dropped unanswered (the window went away): the worker's wait ends with broken_promise.
  std::shared_ptr<std::promise<u32>> answer_;
};

u32 kindText(u32 kind) {
  switch (kind) {
    case RESULTS_DELETE:
      return 30152;
    case RESULTS_MOVE:
      return 30154;
    case RESULTS_REPAIR:
      return 30153;
    case RESULTS_ACCEPT:
      return 30150;
    case RESULTS_IGNORE:
      return 30151;
    default:
      return 30155;
  }
}

// Bitmap ids in playing order, one per timer tick. Delete has three pictures and swings back
// through the middle one: 286, 287, 288, 287.
std::vector<u32> frames(u32 kind) {
  switch (kind) {
    case RESULTS_DELETE:
      return {286, 287, 288, 287};
    case RESULTS_MOVE:
      return {290, 291, 292, 293};
    case RESULTS_REPAIR:
      return {295, 296, 297, 298};
    case RESULTS_ACCEPT:
      return {279, 280, 281, 282};
    case RESULTS_IGNORE:
      return {308, 309, 310, 311};
    default:
      return {375, 376, 377, 378};
  }
}

class ResultsDlg;

// What the window and its worker share; lives until both have let go of it.
struct Shared {
  // Both sides change the state bits while the job runs; the counts are the worker's, and
  // processResults reads them once the loop has ended.
  ResultsJob job;
  std::shared_ptr<ResultsOps> ops;
  std::mutex mutex;
  ResultsDlg* window = nullptr;  // null once the window is gone
};

ResultsDlg* g_running = nullptr;

class ResultsDlg : public plat::ui::TemplateDialog {
 public:
  ResultsDlg(std::shared_ptr<Shared> shared, QWidget* owner, const ResultsTiming& timing)
      : TemplateDialog(nullptr), shared_(std::move(shared)), owner_(owner), timing_(timing) {
    // Cancel must not close the window by itself: it only asks the worker to stop, and the loop
    // ends when the worker's end event arrives.
    setCloseOnStandardButtons(false);
  }
  // Once the pointer is cleared, a post finds no window and fails. Calls still queued are deleted
  // by Qt with the receiver, which breaks their promises and releases a waiting worker.
  ~ResultsDlg() override {
    std::lock_guard l(shared_->mutex);
    shared_->window = nullptr;
  }

  u32 setUp() {
    if (u32 e = create(kResultsDlgTemplate); e != 0) return e;
    setText(kResultsDlgText, plat::ui::currentChain().string(kindText(shared_->job.kind)));
    frames_ = frames(shared_->job.kind);
    {
      std::lock_guard l(shared_->mutex);
      // Must be set before run() starts the worker, whose first post would otherwise find no
      // window and be taken as cancelled or dropped.
      shared_->window = this;
    }
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, [this] { showTimerFired(); });
    connect(&frameTimer_, &QTimer::timeout, this, [this] { nextFrame(); });
    return 0;
  }

  // Starts the worker and runs until it ends the window: IDOK, or IDCANCEL when stopped.
  int run() {
    try {
      // The thread holds its own references to Shared and the bridge, so it can finish after the
      // window and run() are gone. Its end event may be posted before exec() is reached; it then
      // waits in the queue and still ends the loop.
      std::thread([shared = shared_, ui = std::make_shared<Bridge>(shared_)] {
        runResults(shared->job, *shared->ops, *ui);
        std::lock_guard l(shared->mutex);
        if (shared->window) {
          QCoreApplication::postEvent(shared->window, new QEvent(kEndEvent));
        }
      }).detach();
    } catch (const std::system_error& e) {
      // No worker exists and no end event will come, so the loop must not be entered. The error
      // and the stop bit let resultsOutcome report the failure.
      shared_->job.error = static_cast<u32>(e.code().value());
      shared_->job.state.fetch_or(kJobStop);
      return 2;
    }
    // Over the owner's window (the owner may be a control inside it).
    if (owner_) move(owner_->window()->frameGeometry().center() - rect().center());
    showTimer_.start(timing_.showAfterMs);
    return loop_.exec();
  }

  // Reached from the timer, or from ask() when the timer fired during a question. A window already
  // visible keeps its animation running undisturbed.
  void showNow() {
    shared_->job.state.fetch_and(~kJobShowPending);
    if (isVisible()) return;
    frame_ = 0;
    setFrame();
    frameTimer_.start(timing_.frameMs);
    show();
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == kCallEvent) {
      static_cast<CallEvent*>(e)->run();
      return true;
    }
    if (e->type() == kEndEvent) {
      // Stopping the timer first keeps a short job invisible: one that ends after 400 ms never
      // reaches the default 1000 ms.
      showTimer_.stop();
      frameTimer_.stop();
      hide();
      loop_.exit((shared_->job.state.load() & kJobStop) ? 2 : 1);
      return true;
    }
    return TemplateDialog::event(e);
  }

  bool onCommand(u32 id) override {
    if (id == kResultsDlgCancel) {
      // The worker ends the window after its current item.
      shared_->job.state.fetch_or(kJobStop);
      enable(kResultsDlgCancel, false);
      return true;
    }
    return false;
  }

 private:
  // The worker's side: every call is posted to the window and, but for the progress, waited for.
  class Bridge : public ResultsUi {
   public:
    explicit Bridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The lambda may hold references to the worker's data because call() returns only after the
    // answer is in or the event is destroyed. A vanished window counts as a refusal, which stops
    // the job.
    bool ask(ActionBlock& block, FoundItem* item) override {
      return call([&block, item](ResultsDlg& w) { return w.ask(block, item) ? 1u : 0u; }, 0) != 0;
    }
    u32 virusMessage(const ActionBlock& block, const FoundItem& item) override {
      return call([&block, &item](ResultsDlg& w) { return w.virusMessage(block, item); },
                  ERROR_QN_CANCELLED);
    }
    // The name is made on the window's thread; target stays empty if the window is gone.
    std::string moveName(const std::string& object, const std::string& folder, u32 mode) override {
      std::string target;
      call(
          [&](ResultsDlg&) {
            target = CreateMoveName(object, folder, mode);
            return 0u;
          },
          0);
      return target;
    }
    void progress(int percent) override {
      // Nothing waits for this call, so percent is captured by value.
      post([percent](ResultsDlg& w) {
        if (auto* bar = w.control<QProgressBar>(kBar)) bar->setValue(percent);
        return 0u;
      });
    }

   private:
    // Posts fn to the window; the answer, or gone when the window went away first.
    u32 call(std::function<u32(ResultsDlg&)> fn, u32 gone) {
      auto answer = std::make_shared<std::promise<u32>>();
      // The future has to be taken before the promise is moved into the event.
      std::future<u32> f = answer->get_future();
      if (!post(std::move(fn), std::move(answer))) return gone;
      try {
        return f.get();
      } catch (const std::future_error&) {
        return gone;
      }
    }
    bool post(std::function<u32(ResultsDlg&)> fn,
              std::shared_ptr<std::promise<u32>> answer = nullptr) {
      // The lock spans the lookup and the post, so the window cannot be destroyed between them. It
      // is not held while fn runs, since postEvent only queues.
      std::lock_guard l(shared_->mutex);
      ResultsDlg* w = shared_->window;
      if (!w) return false;
      QCoreApplication::postEvent(
          w, new CallEvent([w, fn = std::move(fn)] { return fn(*w); }, std::move(answer)));
      return true;
    }
    std::shared_ptr<Shared> shared_;
  };

  bool ask(ActionBlock& block, FoundItem* item) {
    char folder[260] = {};
    // Copies at most 259 characters; the zeroed buffer supplies the terminator. Action and folder
    // are local copies, written back to the block only when the user agrees.
    std::strncpy(folder, block.moveFolder.c_str(), sizeof folder - 1);
    u32 action = block.action;
    // The owner is disabled while the job runs; the questions stand over this window.
    if (!dlgSetFileAction(block.kind, &action, folder, sizeof folder, this, item)) return false;
    block.action = action;
    block.moveFolder = folder;
    // The first show came due while the question was open; it is made up for here.
    if (shared_->job.state.load() & kJobShowPending) showNow();
    return true;
  }

  // The finding of a scan again goes through the shared virus warning, which can act on the
  // item itself; "do not show again" holds for the rest of this job.
  u32 virusMessage(const ActionBlock& block, const FoundItem& item) {
    const std::string task = plat::ui::currentChain().string(kScanResultsText);
    // The request points at task, user and alerts, so these locals must live until comVirusMessage
    // returns.
    VirusWarningRequest request;
    request.owner = this;
    request.kind = warningKind_;
    request.displayName = &task;
    request.moveFolder = block.moveFolder;
    std::string user;
    comLockServers(1);
    request.computer = comFindServerConn(block.session);
    if (const _SComputer* c = request.computer) {
      comCreateLoggedUser(&user, c->user.c_str(), c->group.c_str(), c->name.c_str(),
                          c->domain.c_str());
    }
    comLockServers(0);
    request.userName = &user;
    const std::vector<std::string> alerts =
        g_pConfigData ? g_pConfigData->GetList(ConfigText::kAlertRecipients)
                      : std::vector<std::string>();
    request.netAlert = &alerts;
    request.item = const_cast<FoundItem*>(&item);
    const u32 rc = comVirusMessage(&request);
    // Carries the kind the warning left behind into the next request of this job.
    warningKind_ = request.kind;
    return rc;
  }

  void showTimerFired() {
    // The timer fires once only, so a show that falls into a question is noted in the state for
    // ask() instead of being lost.
    if (shared_->job.state.load() & kJobAsking) {
      shared_->job.state.fetch_or(kJobShowPending);
      return;
    }
    showNow();
  }

  void setFrame() {
    if (frames_.empty()) return;
    if (auto* l = control<QLabel>(kPicture)) {
      l->setPixmap(QPixmap::fromImage(plat::ui::currentChain().bitmap(frames_[frame_])));
    }
  }
  void nextFrame() {
    // Wraps round: with four frames, 3 is followed by 0. setUp has filled the list before this
    // timer can start.
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    setFrame();
  }

  std::shared_ptr<Shared> shared_;
  QWidget* owner_;
  ResultsTiming timing_;
  QEventLoop loop_;
  QTimer showTimer_, frameTimer_;
  std::vector<u32> frames_;
  int frame_ = 0;
  u32 warningKind_ = VirusWarningRequest{}.kind;
};

}  // namespace

QWidget* runningResultsWindow() { return g_running; }

ResultsOutcome processResults(const FoundItemArray& items, u32 kind, u32 action, QWidget* owner,
                              FolderCollector collector, ItemMaker maker, std::uintptr_t userValue,
                              std::shared_ptr<ResultsOps> ops, const ResultsTiming& timing) {
  auto shared = std::make_shared<Shared>();
  ResultsJob& job = shared->job;
  job.items = items;
  job.kind = kind;
  // A single item leaves nothing for an answer to cover beyond itself, so the question goes
  // without its "all" button.
  job.action = items.count == 1 ? (action | FA_NO_ALL_BUTTON) : action;
  job.collector = collector;
  job.maker = maker;
  job.userValue = userValue;
  shared->ops = std::move(ops);

  if (owner) owner->setEnabled(false);
  {
    // The inner block destroys the window before the owner is enabled again. The outcome is read
    // from Shared, which outlives it.
    ResultsDlg window(shared, owner, timing);
    if (window.setUp() != 0) {
      if (owner) owner->setEnabled(true);
      ResultsOutcome o;
      o.result = 8;
      return o;
    }
    // Saved and restored, so a job started from within another gives the outer window back.
    ResultsDlg* previous = g_running;
    g_running = &window;
    window.run();
    g_running = previous;
  }
  if (owner) owner->setEnabled(true);
  return resultsOutcome(job);
}

}  // namespace forms

QN_API u32 dlgProcessResults(const FoundItemArray* items, u32 kind, u32 action, QWidget* owner,
                             FolderCollector collector, ItemMaker maker, std::uintptr_t userValue) {
  // An empty or missing list is a success with nothing shown.
  if (!items || items->count == 0 || !items->items) return 0;
  try {
    forms::LibraryScope scope;
    const forms::ResultsOutcome o =
        forms::processResults(*items, kind, action, owner, collector, maker, userValue,
                              std::make_shared<forms::ResultsOps>());
    // A notice of 0 shows nothing, as after a stopped job without failures.
    if (o.notice) Confirm(o.notice, owner, std::to_string(o.count).c_str());
    return o.result;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}
