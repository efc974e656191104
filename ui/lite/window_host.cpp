/*
 * Hands work to the UI thread in two ways: post queues a message and returns at once, while
 * virusMessage waits there for the warning's answer.
 */
#include "ui/lite/window_host.h"

#include <QCoreApplication>

#include "platform/ui/window_message.h"
#include "protocol/result_codes.h"

QEvent::Type SimpleMessageEvent::eventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void LiteWindowHost::SetWindow(QObject* window) { window_ = window; }

void LiteWindowHost::post(SimpleMessage message) {
  // The pointer is loaded once, so the test and the posting use the same window; without a window
  // the message is dropped.
  if (QObject* window = window_.load())
    QCoreApplication::postEvent(window, new SimpleMessageEvent(std::move(message)));
}

bool LiteWindowHost::ownerExists() { return window_.load() != nullptr; }

u32 LiteWindowHost::virusMessage(VirusWarningRequest* request) {
  if (closing()) return ERROR_QN_CANCELLED;
  u32 rc = ERROR_QN_CANCELLED;
  plat::ui::callOnUiThread([&] {
    // Checked again on the UI thread: the window may have begun to close meanwhile.
    if (closing()) return;
    request->owner = window_.load();
    rc = warning_(request);
  });
  return rc;
}
