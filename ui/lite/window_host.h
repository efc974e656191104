// The task control's host for a program with windows: messages for the main window become posted
// events that carry the message by value, and the virus warning runs on the user-interface thread
// through a blocking queued call made outside every lock. While the window closes, that call
// answers "cancelled" without showing anything, so the window never waits for a callback that
// waits for it.
#pragma once
#include <QEvent>
#include <QPointer>
#include <atomic>

#include "ui/lite/simple_task.h"

class QObject;

// A SimpleMessage on its way to the main window.
class SimpleMessageEvent : public QEvent {
 public:
  explicit SimpleMessageEvent(SimpleMessage message)
      : QEvent(eventType()), message(std::move(message)) {}
  static QEvent::Type eventType();
  const SimpleMessage message;
};

inline const SimpleMessage* asSimpleMessage(QEvent* event) {
  return event->type() == SimpleMessageEvent::eventType()
             ? &static_cast<SimpleMessageEvent*>(event)->message
             : nullptr;
}

class LiteWindowHost : public SimpleTaskHost {
 public:
  // The main window (UI thread; null while there is none). The task control, for its closing
  // state.
  void SetWindow(QObject* window);
  void SetControl(const CSimpleTaskControl* control) { control_ = control; }

  void post(SimpleMessage message) override;
  bool ownerExists() override;
  u32 virusMessage(VirusWarningRequest* request) override;

  // What shows the warning on the UI thread (QnShared's by default; tests replace it).
  using Warning = u32 (*)(VirusWarningRequest* request);
  void SetWarning(Warning warning) { warning_ = warning; }

 private:
  bool closing() const {
    const CSimpleTaskControl* control = control_.load();
    return control && control->Closing();
  }

  std::atomic<QObject*> window_{nullptr};
  std::atomic<const CSimpleTaskControl*> control_{nullptr};
  Warning warning_ = comVirusMessage;
};
