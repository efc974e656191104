// The console's layouts, a page window, the tasks page's other information view, the virus
// page with its advanced filter bar, the add-filter dialog and the main window (after the start
// and in the "_Simple20" kind), and the explorer with its context menu, the group dialog and the
// server popup, on a real X display (Xvfb): each is pictured, and each picture shows more than one
// colour. Skipped where Xvfb is missing. The pictures stay in the build's
// screenshots folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <set>

#include "platform/ui/tests/x_display.h"

namespace {

// Runs a picture program on a display of its own and checks that each named picture shows more
// than one colour.
void picture(const char* program, std::initializer_list<const char*> names) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb missing";
  uitest::XvfbServer server;
  ASSERT_TRUE(server.start()) << "Xvfb gave no display";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString shots = QString(QN_SCREENSHOT_DIR);
  QDir().mkpath(shots);
  const QString bin = std::getenv("QN_BIN_DIR");
  QProcessEnvironment env = server.environment();
  env.insert("Quarn32_ROPath", bin);
  env.insert("Quarn32_RWPath", root.path());
  env.insert("Quarn32_LOGPath", root.path());
  env.insert("QUARN32_RUNTIME_DIR", root.filePath("run"));
  env.insert("QUARN32_USER_HIVE", root.filePath("user.reg"));
  env.insert("QUARN32_MACHINE_HIVE", root.filePath("machine.reg"));
  QProcess host;
  host.setProcessEnvironment(env);
  host.start(program, {shots, bin});
  ASSERT_FALSE(uitest::waitForLine(host, "done", 120000).isEmpty())
      << host.readAllStandardError().toStdString();
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  for (const char* name : names) {
    QImage picture(shots + "/" + name + ".png");
    ASSERT_FALSE(picture.isNull()) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height() && colours.size() < 3; y += 7)
      for (int x = 0; x < picture.width() && colours.size() < 3; x += 7)
        colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 2u) << name;
  }
}

TEST(ConsoleLayoutXvfb, EachLayoutAndAPageWindowArePictured) {
  picture(QN_LAYOUT_SHOTS, {"Enhanced30", "Enhanced20", "Simple20", "PageWindow",
                            "Enhanced20Switched", "Enhanced30Viruses", "AddFilter420",
                            "ConsoleEnhanced30", "ConsoleSimple20"});
}

TEST(ConsoleLayoutXvfb, TheExplorerItsMenuAndItsDialogsArePictured) {
  picture(QN_EXPLORER_SHOTS, {"Explorer", "ExplorerMenu", "GroupDialog423", "ServerPopup161"});
}

}  // namespace
