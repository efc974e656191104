// The main dialog 102 with its menu 134 in a real X window under Xvfb: Alt+F, typed through the X
// server by xdotool, opens the File menu. Skipped where Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

#include "platform/ui/tests/x_display.h"

namespace {

using uitest::waitForLine;

TEST(LangEnWindowTest, AltFOpensTheFileMenuOfTheMainDialog) {
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  uitest::XvfbServer server;
  if (xdotool.isEmpty() || !server.start()) GTEST_SKIP() << "Xvfb or xdotool missing";
  const QProcessEnvironment env = server.environment();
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
}

}  // namespace
