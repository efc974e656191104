// QnSessionAgent on a real X display (an Xvfb of the test's own), the test playing the resident
// monitor's side of the desk socket: a question shown and answered by its time-out with the
// default, a finding told, and the server's tray icon with [Server] ServerInTray set, in a tray
// (a least tray host) and without one. Pictures go to the screenshots folder. Skipped where Xvfb
// is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <future>

#include "Kernel/rxker/qnrx_records.h"
#include "core/tests/poll_until.h"
#include "outside/Qnrx32/desk.h"
#include "platform/ui/tests/x_display.h"

namespace {

using namespace std::chrono_literals;
constexpr int kDeadlineMs = 60000;

class SessionAgentXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb.start()) GTEST_SKIP() << "Xvfb missing";
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.path() + "/run");
    QFile(dir.path() + "/run")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(dir.path() + "/rw");
    QDir().mkpath(QN_SCREENSHOT_DIR);
    env = xvfb.environment();
    env.insert("QUARN32_RUNTIME_DIR", dir.path() + "/run");
    env.insert("QUARN32_MACHINE_HIVE", dir.path() + "/machine.reg");
    env.insert("QUARN32_USER_HIVE", dir.path() + "/user.reg");
    env.insert("Quarn32_RWPath", dir.path() + "/rw");
    env.insert("Quarn32_LOGPath", dir.path() + "/rw");
    qputenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  }
  void TearDown() override {
    for (QProcess* p : {&agent, &host}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) p->kill();
      p->waitForFinished(10000);
    }
    desk.stop();
  }
  void writeIni(bool inTray) {
    QFile ini(dir.path() + "/rw/Quarn32.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(inTray ? "[Server]\r\nServerInTray=1\r\n" : "[Server]\r\n");
  }
  void startAgent() {
    agent.setProcessEnvironment(env);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(QN_SESSION_AGENT, {});
    ASSERT_TRUE(agent.waitForStarted(kDeadlineMs));
  }
  QString line(const QString& prefix) {
    return uitest::waitForLine(agent, "QnSessionAgent: " + prefix, kDeadlineMs);
  }
  // The screen's pixels now.
  QByteArray screen() {
    QProcess import;
    import.setProcessEnvironment(env);
    import.start("import", {"-window", "root", "rgb:-"});
    import.waitForFinished(kDeadlineMs);
    return import.readAllStandardOutput();
  }
  // A picture of the whole screen, once the window system drew something other than before.
  bool pictureOtherThan(const QByteArray& before, const QString& name) {
    if (!qn::test::pollUntil([&] { return screen() != before; }, 60s, 100ms)) return false;
    QProcess import;
    import.setProcessEnvironment(env);
    const QString path = QString(QN_SCREENSHOT_DIR) + "/" + name;
    QFile::remove(path);
    import.start("import", {"-window", "root", path});
    return import.waitForFinished(kDeadlineMs) && import.exitCode() == 0 &&
           QFileInfo(path).size() > 0;
  }
  void xdotool(const QStringList& args) {
    QProcess x;
    x.setProcessEnvironment(env);
    x.start("xdotool", args);
    x.waitForFinished(kDeadlineMs);
  }

  uitest::XvfbServer xvfb;
  QTemporaryDir dir;
  QProcessEnvironment env;
  qnrx32::DeskServer desk;
  QProcess agent, host;
};

TEST_F(SessionAgentXvfb, QuestionsTakeTheirDefaultOnTimeAndFindingsAreTold) {
  writeIni(false);
  ASSERT_EQ(desk.start(), 0u);
  startAgent();
  ASSERT_FALSE(line("monitor reached").isEmpty());
  ASSERT_TRUE(qn::test::pollUntil([&] { return desk.agents() == 1; }, 60s, 20ms));
  const QByteArray blank = screen();

  qnrx32::Prompt q;
  q.kind = qnrx32::kPromptBlocker;
  q.type = 2;
  q.timeoutMs = 4000;
  q.defaultAnswer = qnrx::kReplyAllowAndStop;
  q.detailed = true;
  q.file = "/home/user/tools/setup.com";
  q.program = "mv";
  q.user = ::geteuid();  // the agent's own user
  auto answer = std::async(std::launch::async, [&] { return desk.ask(q); });
  ASSERT_FALSE(line("shown 1 /home/user/tools/setup.com").isEmpty());
  EXPECT_TRUE(pictureOtherThan(blank, "agent-blocker-question.png"));
  // Nobody answers: the agent answers the default when its time runs out.
  EXPECT_FALSE(line("answered 1 3").isEmpty());
  EXPECT_EQ(answer.get(), qnrx::kReplyAllowAndStop);

  qnrx32::Prompt f;
  f.kind = qnrx32::kPromptFinding;
  f.type = qnrx32::kFindingRefused;
  f.detailed = true;
  f.file = "/home/user/Downloads/game.exe";
  f.virus = "EICAR-Test-File";
  f.program = "/usr/bin/bash (pid 4242)";
  f.user = ::geteuid();
  desk.tell(f);
  ASSERT_FALSE(line("shown 2 /home/user/Downloads/game.exe").isEmpty());
  EXPECT_TRUE(pictureOtherThan(blank, "agent-on-access-notice.png"));
}

TEST_F(SessionAgentXvfb, TheServersTrayIconWithItsMenuOrALineWithoutATray) {
  writeIni(true);
  // No tray in the session: the agent says so and goes on.
  startAgent();
  EXPECT_FALSE(line("no system tray").isEmpty());
  agent.terminate();
  agent.waitForFinished(kDeadlineMs);

  host.setProcessEnvironment(env);
  host.start(QN_TRAY_HOST, {});
  ASSERT_FALSE(uitest::waitForLine(host, "tray ready", kDeadlineMs).isEmpty());
  const QByteArray bare = screen();
  startAgent();
  ASSERT_FALSE(line("tray icon shown").isEmpty());
  ASSERT_FALSE(uitest::waitForLine(host, "docked", kDeadlineMs).isEmpty());
  EXPECT_TRUE(pictureOtherThan(bare, "agent-tray-icon.png"));
  const QByteArray withIcon = screen();
  // The menu opens on a right click on the icon, at the tray's top left corner.
  xdotool({"mousemove", "12", "12", "click", "3"});
  EXPECT_TRUE(pictureOtherThan(withIcon, "agent-tray-menu.png"));
}

}  // namespace
