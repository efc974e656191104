// Pictures of a results tab on a real X display (an Xvfb of the test's own). Skipped where Xvfb
// is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/ui/tests/x_display.h"
#include "ui/console/tests/console_test_env.h"

namespace {

TEST(ResultsTabXvfb, PicturesWhileTheTaskRunsAndAtItsEnd) {
  uitest::XvfbServer server;
  if (!server.start()) GTEST_SKIP() << "Xvfb missing";
  qn::test::ConsoleTestEnv env;
  env.setUp();
  QDir().mkpath(QN_SCREENSHOT_DIR);
  const QString running = QString(QN_SCREENSHOT_DIR) + "/results-tab-x-running.png";
  const QString ended = QString(QN_SCREENSHOT_DIR) + "/results-tab-x-ended.png";
  QFile::remove(running);
  QFile::remove(ended);
  QProcess host;
  host.setProcessEnvironment(server.environment());  // the environment with the test's folders
  host.start(QN_RESULTS_TAB_HOST, {running, ended});
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  EXPECT_GT(QFileInfo(running).size(), 0);
  EXPECT_GT(QFileInfo(ended).size(), 0);
  env.tearDown();
}

}  // namespace
