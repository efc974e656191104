// QnLaunch32's windows on an X display of the test's own: the finding a remote client's task left
// in the settings, and the help opened on the update program's page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/tests/poll_until.h"
#include "platform/ui/tests/x_display.h"

namespace fs = std::filesystem;

namespace {

class Launch32Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a literal.
    char tmpl[] = "/tmp/qnlaunch32XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"run", "rw", "log"}) fs::create_directories(root_ / d);
    // The settings must be on disk before a test starts the program, which reads the finding from
    // [Virus] here and takes the folder from Quarn32_RWPath below.
    std::ofstream(root_ / "rw" / "Quarn32.ini")
        << "[Virus]\r\nVirusName=EICAR-Test-File\r\nVirusFile=/srv/share/x.com\r\n"
           "VirusTask=Remote scan\r\nVirusUser=OFFICE\\bob\r\nVirusDate=1700000000\r\n";
    if (!xvfb_.start()) GTEST_SKIP() << "no Xvfb";
    env_ = xvfb_.environment();
    env_.insert("QUARN32_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
    env_.insert("QUARN32_MACHINE_HIVE", QString::fromStdString((root_ / "machine.reg").string()));
    env_.insert("QUARN32_USER_HIVE", QString::fromStdString((root_ / "user.reg").string()));
    env_.insert("Quarn32_RWPath", QString::fromStdString((root_ / "rw").string()));
    env_.insert("Quarn32_LOGPath", QString::fromStdString((root_ / "log").string()));
    env_.insert("Quarn32_ROPath", QN_BIN_DIR);
  }
  // This also runs after a skip in SetUp, so the folder made before the display check is removed
  // then too. The error code overload keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The X window a process shows, found within a generous deadline; empty when none came.
  QString windowOf(qint64 pid) {
    QString id;
    // The window appears some time after the process starts, so the search is repeated until it
    // prints an id. With several matches the first line is taken, and a search without a match
    // leaves id empty and polling goes on.
    qn::test::pollUntil(
        [&] {
          QProcess search;
          search.setProcessEnvironment(env_);
          search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
          search.waitForFinished(10000);
          id =
              QString::fromLocal8Bit(search.readAllStandardOutput()).split('\n').value(0).trimmed();
          return !id.isEmpty();
        },
        qn::test::kWaitDeadline);
    return id;
  }
  QString title(const QString& window) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xdotool", {"getwindowname", window});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  void key(const QString& window, const QString& name) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xdotool", {"key", "--window", window, name});
    p.waitForFinished(10000);
  }
  fs::path root_;
  uitest::XvfbServer xvfb_;
  QProcessEnvironment env_;
};

TEST_F(Launch32Xvfb, ShowsTheFindingOfARemoteClient) {
  QProcess launch;
  launch.setProcessEnvironment(env_);
  launch.start(QString(QN_BIN_DIR) + "/QnLaunch32", {"/ow", "/sw"});
  ASSERT_TRUE(launch.waitForStarted(10000));
  const QString window = windowOf(launch.processId());
  ASSERT_FALSE(window.isEmpty()) << "no message window";
  EXPECT_EQ(title(window), "Quarn32 - Virus found");
  // Return presses the box's only button, OK. That ends box.exec(), and the program can then leave
  // with 0, since showing a recorded finding adds no error to its result.
  key(window, "Return");
  ASSERT_TRUE(launch.waitForFinished(60000));
  EXPECT_EQ(launch.exitCode(), 0);
}

// Only the appearance of a window is checked, not the page it opened on.
TEST_F(Launch32Xvfb, OpensTheHelpOnTheUpdatesPage) {
  QProcess launch;
  launch.setProcessEnvironment(env_);
  launch.start(QString(QN_BIN_DIR) + "/QnLaunch32", {"/Help=qnRefresh"});
  ASSERT_TRUE(launch.waitForStarted(10000));
  const QString window = windowOf(launch.processId());
  EXPECT_FALSE(window.isEmpty()) << "no help window";
  // The help runs an event loop until its window closes, so the test ends the process itself and
  // does not look at the exit code.
  launch.terminate();
  launch.waitForFinished(30000);
}

}  // namespace
