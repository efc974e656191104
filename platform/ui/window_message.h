// Window messages between widgets and threads: a Qt event that carries the message number and its
// two parameters (wide enough for a pointer). The receiver handles it in event() on its own thread
// and may set `result` for a sent message; posting is safe from any thread.
#pragma once
#include <QEvent>
#include <cstdint>
#include <functional>

#include "platform/win/types.h"

class QObject;

namespace plat::ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;

class WindowMessage : public QEvent {
 public:
  WindowMessage(u32 message, WPARAM wParam, LPARAM lParam)
      : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam) {}
  // The event type of every window message (registered once).
  static QEvent::Type eventType();

  const u32 message;
  const WPARAM wParam;
  const LPARAM lParam;
  LRESULT result = 0;  // the receiver's answer to a sent message
};

// The message of an event, or null when it is no window message.
inline WindowMessage* asWindowMessage(QEvent* event) {
  return event->type() == WindowMessage::eventType() ? static_cast<WindowMessage*>(event) : nullptr;
}

// True on the thread that runs the application's event loop, and when there is no application.
bool onUiThread();

// Runs fn on the UI thread and waits for it: directly when already there (or without an
// application), else as a blocking queued call. The UI thread must not be waiting for the caller:
// never call this while holding a lock the UI thread may take.
void callOnUiThread(const std::function<void()>& fn);

// Delivers the message to target (a UI-thread object) and gives its result; from another thread a
// blocking queued call (see callOnUiThread). 0 for a null target.
LRESULT sendWindowMessage(QObject* target, u32 message, WPARAM wParam, LPARAM lParam);
// Queues the message for target, which must stay alive while this runs (Qt drops the pending
// messages of a deleted object); false for a null target.
bool postWindowMessage(QObject* target, u32 message, WPARAM wParam, LPARAM lParam);

}  // namespace plat::ui
