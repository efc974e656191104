/*
 * Carries functions and window messages from other threads to the UI thread and to the main dialog
 * registered there. Functions travel as CallEvents posted to the relay itself and run in event();
 * a blocking CallOnUi shares a Call record with its queued function and sleeps on done_ until that
 * has run or the relay closes. lock_ guards window_, closing_, whenShown_ and the Call states, but
 * is released before a function or dialog handler runs, so these may use the relay again. Close()
 * is final: nothing sets closing_ back.
 */
#include "ui/console/server/main_relay.h"

#include <QCoreApplication>

namespace {

// A function queued for the relay's thread.
class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::function<void()> fn) : QEvent(type()), fn(std::move(fn)) {}
  static QEvent::Type type() {
    // The static registers the type once; a fresh number per call would make event() miss queued
    // calls.
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  std::function<void()> fn;
};

}  // namespace

// One blocking call from another thread; the waiter and the UI thread share it.
struct MainWindowRelay::Call {
  const std::function<void()>* fn = nullptr;
  bool running = false, done = false, abandoned = false;
};

MainWindowRelay::MainWindowRelay() = default;

MainWindowRelay::~MainWindowRelay() { Close(); }

void MainWindowRelay::SetWindow(QObject* window) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    window_ = window;
    // Swapping empties whenShown_ under the lock, so a hook runs once even when a second window is
    // registered later.
    if (window != nullptr && !closing_) hooks.swap(whenShown_);
  }
  for (auto& hook : hooks) hook();
}

bool MainWindowRelay::WindowExists() const {
  std::lock_guard<std::mutex> hold(lock_);
  return window_ != nullptr && !closing_;
}

void MainWindowRelay::WhenWindowExists(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (closing_) return;
    if (window_ == nullptr) {
      whenShown_.push_back(std::move(fn));
      return;
    }
  }
  queue(std::move(fn));
}

bool MainWindowRelay::Post(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam) {
  if (!WindowExists()) return false;
  return plat::ui::postWindowMessage(this, message, wParam, lParam);
}

plat::ui::LRESULT MainWindowRelay::Send(u32 message, plat::ui::WPARAM wParam,
                                        plat::ui::LPARAM lParam) {
  plat::ui::LRESULT result = 0;
  CallOnUi([&] {
    QObject* window;
    {
      std::lock_guard<std::mutex> hold(lock_);
      window = closing_ ? nullptr : window_;
    }
    if (window == nullptr) return;
    plat::ui::WindowMessage event(message, wParam, lParam);
    QCoreApplication::sendEvent(window, &event);
    result = event.result;
  });
  return result;
}

void MainWindowRelay::RunOnUi(std::function<void()> fn) {
  if (Closing()) return;
  queue([this, fn = std::move(fn)] {
    // Asked again here, since Close may have come between posting and running.
    if (!Closing()) fn();
  });
}

void MainWindowRelay::queue(std::function<void()> fn) {
  QCoreApplication::postEvent(this, new CallEvent(std::move(fn)));
}

bool MainWindowRelay::CallOnUi(const std::function<void()>& fn) {
  if (plat::ui::onUiThread()) {
    if (Closing()) return false;
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = &fn;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (closing_) return false;
  }
  queue([this, call] {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Checked under the lock just before running: call->fn points to the waiter's function,
      // which may be gone once the waiter has given up.
      if (call->abandoned || closing_) {
        call->abandoned = true;
        done_.notify_all();
        return;
      }
      call->running = true;
    }
    (*call->fn)();
    std::lock_guard<std::mutex> hold(lock_);
    call->done = true;
    done_.notify_all();
  });
  std::unique_lock<std::mutex> hold(lock_);
  // A call that has started is waited for even while closing, since it still uses the caller's fn.
  // One not yet started is given up, and false tells the caller that fn did not run.
  done_.wait(hold, [&] { return call->done || call->abandoned || (closing_ && !call->running); });
  call->abandoned = !call->done;
  return call->done;
}

void MainWindowRelay::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    whenShown_.clear();
  }
  done_.notify_all();
}

bool MainWindowRelay::Closing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closing_;
}

bool MainWindowRelay::event(QEvent* event) {
  if (event->type() == CallEvent::type()) {
    static_cast<CallEvent*>(event)->fn();
    return true;
  }
  if (plat::ui::WindowMessage* message = plat::ui::asWindowMessage(event)) {
    QObject* window;
    {
      std::lock_guard<std::mutex> hold(lock_);
      window = closing_ ? nullptr : window_;
    }
    if (window != nullptr) {
      plat::ui::WindowMessage copy(message->message, message->wParam, message->lParam);
      QCoreApplication::sendEvent(window, &copy);
    }
    return true;
  }
  return QObject::event(event);
}
