// For widget tests: act on the next modal window once it is up. A timer looks for it, so the
// action also runs inside the event loop of a dialog or box that the tested call is running.
#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace plat::ui::testing {

inline void onNextModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(QApplication::instance());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

}  // namespace plat::ui::testing
