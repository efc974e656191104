// The real QnLite on an X display of its own, against a private QnEngine: pictures of the
// window's looks, a drag by a free spot, and a scan of an EICAR folder picked in the custom
// areas tree with the keyboard, which opens the results. Skipped where Xvfb or xdotool is
// missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <filesystem>

#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "platform/ui/tests/x_display.h"
#include "ui/lite/tests/lite_engine_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LiteOnX : public litetest::LiteEngineTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool missing";
    if (!x_.start()) GTEST_SKIP() << "Xvfb missing";
    ASSERT_NO_FATAL_FAILURE(startEngine("qnlitex"));
    data_ = root_ / "eicar";
    fs::create_directories(data_);
    qntest::writeFile((data_ / "one.com").string(), litetest::eicar());
    QDir().mkpath(QN_SCREENSHOT_DIR);
  }
  void TearDown() override {
    if (lite_.state() != QProcess::NotRunning) {
      lite_.kill();
      lite_.waitForFinished(10000);
    }
    LiteEngineTest::TearDown();
  }

  // Runs xdotool with the arguments; its output.
  QString xdo(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(x_.environment());
    p.start("xdotool", args);
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  QRect geometry() {
    // "Position: X,Y (screen: 0)" and "Geometry: WxH".
    const QStringList lines = xdo({"getwindowgeometry", window_}).split('\n');
    QRect r;
    for (const QString& line : lines) {
      const QString t = line.trimmed();
      if (t.startsWith("Position:")) {
        const QStringList xy = t.mid(9).trimmed().section(' ', 0, 0).split(',');
        if (xy.size() == 2) r.moveTopLeft({xy[0].toInt(), xy[1].toInt()});
      } else if (t.startsWith("Geometry:")) {
        const QStringList wh = t.mid(9).trimmed().split('x');
        if (wh.size() == 2) r.setSize({wh[0].toInt(), wh[1].toInt()});
      }
    }
    return r;
  }
  bool waitFor(const std::function<bool(QRect)>& done) {
    return qn::test::pollUntil([&] { return done(geometry()); }, 60s, 50ms);
  }
  // Clicks at a point of the window's client area.
  void click(int x, int y, int repeat = 1) {
    const QRect g = geometry();
    xdo({"mousemove", "--sync", QString::number(g.x() + x), QString::number(g.y() + y)});
    xdo({"click", "--repeat", QString::number(repeat), "--delay", "80", "1"});
  }
  void shot(const char* name, const QString& window = {}) {
    QProcess p;
    p.setProcessEnvironment(x_.environment());
    const QString file = QString(QN_SCREENSHOT_DIR) + "/" + name;
    p.start("import", {"-window", window.isEmpty() ? window_ : window, file});
    p.waitForFinished(30000);
    EXPECT_GT(QFileInfo(file).size(), 0) << name;
  }
  void keys(const QStringList& names) {
    for (const QString& k : names) xdo({"key", "--delay", "50", k});
  }

  uitest::XvfbServer x_;
  fs::path data_;
  QProcess lite_;
  QString window_;
};

TEST_F(LiteOnX, LooksDragsAndScansAFolderPickedInTheTree) {
  // QnLite's output goes straight to the test's: this thread runs no event loop, so a pipe of the
  // test's would be read only in its waits, and would be empty on a failure.
  lite_.setProcessChannelMode(QProcess::ForwardedChannels);
  lite_.setProcessEnvironment(x_.environment());
  lite_.start(QString(std::getenv("QN_BIN_DIR")) + "/QnLite", {});
  ASSERT_TRUE(lite_.waitForStarted(20000));
  bool ended = false;
  const bool shown = qn::test::pollUntil(
      [&] {
        window_ = xdo({"search", "--onlyvisible", "--name", "^Quarn32"}).section('\n', 0, 0);
        // QProcess sees the program's end only in a wait of its own.
        ended = window_.isEmpty() && lite_.waitForFinished(1);
        return !window_.isEmpty() || ended;
      },
      120s, 100ms);
  if (!shown || ended) {
    shot("lite-no-window.png", "root");
    if (ended)
      FAIL() << "QnLite ended before its window showed: exit code " << lite_.exitCode()
             << (lite_.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
    FAIL() << "no QnLite window within 120 s (lite-no-window.png shows the display)";
  }
  if (!waitFor([](QRect g) { return g.size() == QSize(368, 220); })) {
    shot("lite-no-window.png", "root");
    FAIL() << "the main window never took its size (lite-no-window.png shows the display)";
  }
  shot("lite-normal.png");

  // Dragged by a free spot of the title area.
  const QRect before = geometry();
  xdo({"mousemove", "--sync", QString::number(before.x() + 150), QString::number(before.y() + 10)});
  xdo({"mousedown", "1"});
  xdo({"mousemove", "--sync", QString::number(before.x() + 200), QString::number(before.y() - 90)});
  xdo({"mouseup", "1"});
  // Up, so that the window with its panel fits on the display.
  ASSERT_TRUE(waitFor([&](QRect g) { return g.topLeft() == before.topLeft() + QPoint(50, -100); }))
      << geometry().x() << "," << geometry().y();

  click(284 + 32, 81 + 32);  // details
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(368, 480); }));
  shot("lite-panel.png");
  click(150, 10, 2);  // double click: enlarged
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(736, 480); }));
  shot("lite-enlarged.png");
  click(150, 10, 2);
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(368, 480); }));
  click(284 + 32, 81 + 32);  // details closed
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(368, 220); }));
  click(298 + 8, 17 + 8);  // compact strip
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(368, 28); }));
  shot("lite-compact.png");
  click(315 + 8, 6 + 8);  // and back
  ASSERT_TRUE(waitFor([](QRect g) { return g.size() == QSize(368, 220); }));

  // The custom button opens the tree with the first fixed drive selected; the folder is picked
  // by typing each part of its path. The tree joins keys pressed within the input interval into
  // one search, by the keys' own times: the pause before each name starts a new search however
  // late the window handles the keys.
  click(248 + 20, 158 + 20);
  ASSERT_TRUE(waitFor([](QRect g) { return g.height() == 480; }));
  keys({"Home"});
  for (const fs::path& part : fs::absolute(data_).relative_path())
    xdo({"key", "Right", "sleep", "1", "type", "--delay", "8",
         QString::fromStdString(part.string())});
  shot("lite-custom.png");
  // Start: the panel closes; the finding brings its warning and opens the panel again.
  click(20 + 32, 81 + 32);
  QString warning;
  if (!qn::test::pollUntil(
          [&] {
            warning =
                xdo({"search", "--onlyvisible", "--name", "^Virus Found"}).section('\n', 0, 0);
            return !warning.isEmpty();
          },
          60s, 100ms)) {
    shot("lite-no-warning.png", "root");
    FAIL() << "no warning within 60 s of Start on " << data_ << " (lite-custom.png shows the pick)";
  }
  ASSERT_TRUE(waitFor([](QRect g) { return g.height() == 480; }));
  shot("lite-warning.png", "root");
  // Answered, the scan goes on; the statistics' button shows the finding in the results list.
  xdo({"windowactivate", "--sync", warning});
  xdo({"key", "--window", warning, "Return"});
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        return xdo({"search", "--onlyvisible", "--name", "^Virus Found"}).isEmpty();
      },
      60s, 100ms));
  click(13 + 40, 446 + 10);
  shot("lite-found.png");
}

}  // namespace
