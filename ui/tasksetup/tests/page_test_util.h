// What the offscreen page tests share: answering the information box a page shows, and the
// screenshots a test leaves for review.
#pragma once
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/tests/poll_until.h"

namespace tasksetup::testing {

// Runs action and accepts the message box it shows; the box's text (empty when none). With
// `wait` the box may come after action returns (from a posted message).
inline std::string answerBox(const std::function<void()>& action, bool wait = false) {
  std::string text;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text().toStdString();
      box->accept();
    }
  });
  timer.start();
  action();
  if (wait) {
    qn::test::pollUntil(
        [&] {
          QCoreApplication::processEvents();
          return !text.empty();
        },
        std::chrono::seconds(10));
  }
  return text;
}

inline void screenshot(QWidget& w, const std::string& name) {
  if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
    QDir().mkpath(dir);
    w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
  }
}

}  // namespace tasksetup::testing
