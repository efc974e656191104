// For tests that need a real X display: an Xvfb server of their own, and lines read from a
// process with a deadline.
#pragma once
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace uitest {

// Reads lines of a process until one starts with `prefix`; empty on timeout or exit.
inline QString waitForLine(QProcess& p, const QString& prefix, int msecs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < msecs) {
    while (p.canReadLine()) {
      const QString line = QString::fromLocal8Bit(p.readLine()).trimmed();
      if (line.startsWith(prefix)) return line;
    }
    if (p.state() == QProcess::NotRunning) break;
    p.waitForReadyRead(200);
  }
  return {};
}

// An Xvfb on a display it chooses itself; stopped with the object.
class XvfbServer {
 public:
  // False when Xvfb is missing or gave no display within the deadline.
  bool start() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) return false;
    server_.setProgram(xvfb);
    // -noreset: by default the server resets when its last client leaves (a test's xdotool
    // call), and a program that connects meanwhile can be refused ("could not connect to
    // display"): QnLite then ended before showing any window.
    server_.setArguments(
        {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
    server_.start();
    if (!server_.waitForStarted(10000)) return false;
    display_ = waitForLine(server_, "", 30000);
    return !display_.isEmpty();
  }
  ~XvfbServer() {
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      server_.waitForFinished(10000);
    }
  }
  // The environment of a program on this display (Qt on xcb, no leak report from helpers).
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace uitest
