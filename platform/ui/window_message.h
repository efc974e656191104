// Window messages between widgets and threads: a posted Qt event that carries the message number
// and its two parameters (wide enough for a pointer). The receiver handles it in event() on its own
// thread; posting is safe from any thread.
#pragma once
#include <QEvent>
#include <cstdint>

#include "platform/win/types.h"

class QObject;

namespace plat::ui {

class WindowMessage : public QEvent {
 public:
  WindowMessage(u32 message, uintptr_t wParam, uintptr_t lParam)
      : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam) {}
  // The event type of every window message (registered once).
  static QEvent::Type eventType();

  const u32 message;
  const uintptr_t wParam;
  const uintptr_t lParam;
};

// Queues the message for `target`; false for a null target.
bool postWindowMessage(QObject* target, u32 message, uintptr_t wParam, uintptr_t lParam);

}  // namespace plat::ui
