// The main dialog 102 with its menu 134 in a real X window under Xvfb: Alt+F, typed through the X
// server by xdotool, opens the File menu. Skipped where Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

namespace {

// Reads lines of a process until one starts with `prefix`; empty on timeout or exit.
QString waitForLine(QProcess& p, const QString& prefix, int msecs) {
  QByteArray seen;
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

TEST(LangEnWindowTest, AltFOpensTheFileMenuOfTheMainDialog) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool missing";

  QProcess server;
  server.setProgram(xvfb);
  server.setArguments({"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
  server.start();
  ASSERT_TRUE(server.waitForStarted(10000));
  const QString display = waitForLine(server, "", 30000);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", ":" + display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  const QString shot = QString(QN_SCREENSHOT_DIR) + "/window-102.png";
  QDir().mkpath(QN_SCREENSHOT_DIR);
  QFile::remove(shot);
  QProcess window;
  window.setProcessEnvironment(env);
  window.start(QN_TEMPLATE_WINDOW,
               {QString(std::getenv("QN_BIN_DIR")) + "/QnLangEn.so", "102", shot});
  const QString ready = waitForLine(window, "ready ", 60000);
  ASSERT_FALSE(ready.isEmpty()) << window.readAllStandardError().toStdString();
  const QString id = ready.section(' ', 1);

  QProcess keys;
  keys.setProcessEnvironment(env);
  keys.start(xdotool, {"windowfocus", "--sync", id, "key", "alt+f"});
  ASSERT_TRUE(keys.waitForFinished(30000));
  EXPECT_EQ(keys.exitCode(), 0) << keys.readAllStandardError().toStdString();

  EXPECT_FALSE(waitForLine(window, "menu shown", 60000).isEmpty());
  ASSERT_TRUE(window.waitForFinished(60000));
  EXPECT_EQ(window.exitCode(), 0);
  EXPECT_TRUE(QFileInfo(shot).size() > 0);
  server.terminate();
  server.waitForFinished(10000);
}

}  // namespace
