// QnAssist loaded by name into a host under Xvfb: F1, typed through the X server by xdotool,
// opens the help; Ctrl+F in it brings up the search prompt. Skipped where Xvfb or xdotool is
// missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/ui/tests/x_display.h"

namespace {

using uitest::waitForLine;

// ASSERT_TRUE returns from this helper alone: a file that cannot be opened marks the test as
// failed, but the caller runs on.
void writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(AssistXvfbTest, F1OpensTheHelpAndCtrlFAsksForTheSearchText) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool missing";

  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString help = root.filePath("help");
  QDir().mkpath(help);
  writeFile(help + "/title.htm", "<html><body>Welcome</body></html>");
  writeFile(help + "/toc.htm", "<UL><LI><A HREF=\"a.htm#A\">Alpha</A></UL>\n");
  writeFile(help + "/a.htm", "<html><body><a name=\"A\"></a>alpha</body></html>");

  uitest::XvfbServer server;
  ASSERT_TRUE(server.start()) << "Xvfb gave no display";

  // The host process and the xdotool runs share this one environment, so both talk to the display
  // the server opened. The runtime folder and both hives are paths inside the temporary folder,
  // which is deleted with root.
  const QString bin = std::getenv("QN_BIN_DIR");
  QProcessEnvironment env = server.environment();
  env.insert("Quarn32_ROPath", bin);
  env.insert("Quarn32_RWPath", root.path());
  env.insert("QUARN32_RUNTIME_DIR", root.filePath("run"));
  env.insert("QUARN32_USER_HIVE", root.filePath("user.reg"));
  env.insert("QUARN32_MACHINE_HIVE", root.filePath("machine.reg"));
  QProcess host;
  host.setProcessEnvironment(env);
  host.start(QN_ASSIST_HOST, {bin, help});
  const QString ready = waitForLine(host, "ready ", 60000);
  ASSERT_FALSE(ready.isEmpty()) << host.readAllStandardError().toStdString();
  // The line reads "ready <id>"; everything after the first space is the host window's id, passed
  // on to xdotool as text.
  const QString id = ready.section(' ', 1);

  auto type = [&](const QStringList& args) {
    QProcess keys;
    keys.setProcessEnvironment(env);
    keys.start(xdotool, args);
    EXPECT_TRUE(keys.waitForFinished(30000));
    EXPECT_EQ(keys.exitCode(), 0) << keys.readAllStandardError().toStdString();
  };
  // With --sync xdotool waits until the window has the focus before it sends the key; without it
  // F1 could arrive while no window is listening.
  type({"windowfocus", "--sync", id, "key", "F1"});
  const QString shown = waitForLine(host, "help shown", 60000);
  ASSERT_FALSE(shown.isEmpty()) << host.readAllStandardError().toStdString();
  // Split at spaces, "help shown window <id>" has "window" as field 2 and the id from field 3 on.
  EXPECT_EQ(shown.section(' ', 2, 2), "window");
  type({"windowfocus", "--sync", shown.section(' ', 3), "key", "ctrl+f"});
  EXPECT_EQ(waitForLine(host, "modal ", 60000), "modal Search");
  // No quit is sent from here: the host has to end by itself once the search prompt has been
  // reported.
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
}

}  // namespace
