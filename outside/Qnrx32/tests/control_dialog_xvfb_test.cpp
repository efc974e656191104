// A picture of the resident monitor's control dialog on a real X display (an Xvfb of the test's
// own). Skipped where Xvfb is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/ui/tests/x_display.h"

TEST(ControlDialogXvfb, Picture) {
  uitest::XvfbServer server;
  if (!server.start()) GTEST_SKIP() << "Xvfb missing";
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QDir().mkpath(QN_SCREENSHOT_DIR);
  const QString picture = QString(QN_SCREENSHOT_DIR) + "/qnrx-control-dialog.png";
  QFile::remove(picture);
  QProcess host;
  host.setProcessEnvironment(server.environment());
  host.start(QN_CONTROL_DIALOG_SHOT, {runtime.path(), picture});
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  EXPECT_GT(QFileInfo(picture).size(), 0);
}
