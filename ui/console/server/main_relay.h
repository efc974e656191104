// The main window's relay: the one way the server message client reaches the main dialog. It is
// a QObject of the UI thread that lives from before the client starts to after it ends, so posts
// made before the dialog exists, or while it goes, are never lost into a deleted object: it
// forwards them to the dialog once one is registered and drops them when none is.
//
// Sends are blocking calls into the UI thread (direct on it). Once the relay is closing, a send
// that waits, or one made later, answers 0 at once, so teardown never waits for a UI thread that
// is waiting for it.
#pragma once
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/window_message.h"
#include "ui/console/ui_messages.h"

inline constexpr u32 ID_PROGRAM_EXIT = 32847;

// lParam of WM_TASK_SENDMESSAGE (wParam the console task) and WM_UI_SENDMESSAGE: the message the
// dialog sends to the views of a kind on the UI thread.
struct ViewSendBlock {
  std::uintptr_t lParam;
  std::uintptr_t wParam;
  std::uintptr_t message;
  std::uintptr_t kind;
};

class MainWindowRelay : public QObject {
 public:
  // Made on the UI thread.
  MainWindowRelay();
  ~MainWindowRelay() override;

  // The main dialog (null: it is gone). Registering calls the hooks of windowShown.
  void SetWindow(QObject* window);
  bool WindowExists() const;
  // Runs fn on the UI thread once a window is registered (at once when one is).
  void WhenWindowExists(std::function<void()> fn);

  // Posts to the dialog when it exists; false when it does not (or the relay is closing).
  bool Post(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // Sends to the dialog and gives its answer; 0 without a dialog or once closing.
  plat::ui::LRESULT Send(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // Runs fn on the UI thread later (dropped once closing).
  void RunOnUi(std::function<void()> fn);
  // Runs fn on the UI thread and waits for it (direct on it); false when it could not run
  // because the relay is closing.
  bool CallOnUi(const std::function<void()>& fn);

  // Teardown begins: waiting sends are released with 0, posts and calls are dropped.
  void Close();
  bool Closing() const;

  bool event(QEvent* event) override;

 private:
  struct Call;
  void queue(std::function<void()> fn);

  mutable std::mutex lock_;
  std::condition_variable done_;
  QObject* window_ = nullptr;
  bool closing_ = false;
  std::vector<std::function<void()>> whenShown_;
};
