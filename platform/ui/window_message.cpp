#include "platform/ui/window_message.h"

#include <QCoreApplication>

namespace plat::ui {

QEvent::Type WindowMessage::eventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool postWindowMessage(QObject* target, u32 message, uintptr_t wParam, uintptr_t lParam) {
  if (target == nullptr) return false;
  QCoreApplication::postEvent(target, new WindowMessage(message, wParam, lParam));
  return true;
}

}  // namespace plat::ui
