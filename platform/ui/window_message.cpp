/*
 * Carries numbered messages to Qt objects, either waiting for an answer or queued. A send goes
 * through callOnUiThread, which picks a direct or a blocking call, and takes the answer from an
 * event on the stack. A post hands a heap event to Qt, which deletes it after delivery.
 */
#include "platform/ui/window_message.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace plat::ui {

QEvent::Type WindowMessage::eventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool onUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || app->thread() == QThread::currentThread();
}

void callOnUiThread(const std::function<void()>& fn) {
  if (onUiThread()) {
    fn();
    return;
  }
  // A call whose event is dropped unrun (the application goes) still releases the waiter.
  QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

LRESULT sendWindowMessage(QObject* target, u32 message, WPARAM wParam, LPARAM lParam) {
  if (target == nullptr) return 0;
  LRESULT result = 0;
  QPointer<QObject> guard(target);
  callOnUiThread([&] {
    // The target may be deleted while the call waits in the queue; the result then stays 0.
    if (guard.isNull()) return;
    WindowMessage event(message, wParam, lParam);
    QCoreApplication::sendEvent(guard.data(), &event);
    result = event.result;
  });
  return result;
}

bool postWindowMessage(QObject* target, u32 message, WPARAM wParam, LPARAM lParam) {
  if (target == nullptr) return false;
  QCoreApplication::postEvent(target, new WindowMessage(message, wParam, lParam));
  return true;
}

}  // namespace plat::ui
