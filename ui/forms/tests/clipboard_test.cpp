// A copied results list reaches other programs through the X clipboard. Skipped where Xvfb or
// xclip is missing.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "platform/ui/tests/x_display.h"

// Starts a private X server, lets the host program copy its rows there, and pastes them with xclip
// as a separate process. The host must still run during the paste, because an X selection is
// served by the program that owns it.
TEST(FormsClipboard, CopiedRowsReachOtherPrograms) {
  const QString xclip = QStandardPaths::findExecutable("xclip");
  uitest::XvfbServer server;
  if (xclip.isEmpty() || !server.start()) GTEST_SKIP() << "Xvfb or xclip missing";
  QProcess host;
  host.setProcessEnvironment(server.environment());
  host.start(QN_CLIPBOARD_HOST, {});
  const QString copied = uitest::waitForLine(host, "copied ", 60000);
  ASSERT_EQ(copied, "copied 0") << host.readAllStandardError().toStdString();

  QProcess paste;
  paste.setProcessEnvironment(server.environment());
  paste.start(xclip, {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(paste.waitForFinished(30000));
  EXPECT_EQ(paste.readAllStandardOutput().toStdString(), "a.exe\tVirus a\r\nc.doc\tVirus c\r\n");
  // The line wakes the host's socket notifier, which quits its event loop with exit code 0.
  host.write("done\n");
  host.closeWriteChannel();
  ASSERT_TRUE(host.waitForFinished(30000));
  EXPECT_EQ(host.exitCode(), 0);
}
