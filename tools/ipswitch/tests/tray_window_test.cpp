// QnIpSwitch's front offscreen over the English module and a fake suite: the tray's picture and
// tip, the menu and its checks, every command, and the minimised dialog where no tray exists.
#include "tools/ipswitch/tray_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "platform/ui/menus.h"
#include "tools/ipswitch/tests/fake_suite.h"
#include "ui/forms/tests/forms_gui_fixture.h"

namespace ipswitch {
namespace {

class TrayWindowTest : public FormsGuiTest {
 protected:
  QAction* action(TrayWindow& w, u32 id) { return plat::ui::findCommand(w.menu(), id); }
  FakeSuite suite;
  IpSwitchController controller{suite};
  bool aboutShown = false;
  bool aboutWorks = true;
  std::function<bool(QWidget*)> about = [this](QWidget*) { return aboutShown = aboutWorks; };
};

TEST_F(TrayWindowTest, MenuIconAndTip) {
  TrayWindow w(controller, chain_, about, true);
  w.start();
  EXPECT_FALSE(w.isVisible());  // the dialog stays hidden behind its tray icon
  EXPECT_EQ(w.tip(), "Quarn32 IP protocol switch ...");
  EXPECT_EQ(w.trayIcon()->toolTip(), w.tip());
  EXPECT_FALSE(w.trayIcon()->icon().isNull());
  EXPECT_EQ(w.shownIcon(), kIconOn);
  EXPECT_EQ(w.trayIcon()->contextMenu(), w.menu());

  const struct {
    u32 id;
    const char* text;
  } items[] = {{kCmdUseIp, "&Use IP protocol"},
               {kCmdNoIp, "Do &not use IP protocol"},
               {kCmdAbout, "&About Quarn32 ..."},
               {kCmdClose, "&Close"}};
  for (const auto& item : items) {
    QAction* a = action(w, item.id);
    ASSERT_NE(a, nullptr) << item.id;
    EXPECT_EQ(a->text(), item.text);
  }
  emit w.menu()->aboutToShow();
  EXPECT_TRUE(action(w, kCmdUseIp)->isChecked());
  EXPECT_FALSE(action(w, kCmdNoIp)->isChecked());
}

TEST_F(TrayWindowTest, DoubleClickAndCommandsChangeTheSetting) {
  TrayWindow w(controller, chain_, about, true);
  w.start();
  const qint64 onKey = w.trayIcon()->icon().cacheKey();

  w.trayEvent(kLeftDoubleClick);
  EXPECT_EQ(suite.value, 0);
  EXPECT_EQ(w.shownIcon(), kIconOff);
  EXPECT_NE(w.trayIcon()->icon().cacheKey(), onKey);
  w.trayEvent(kRightButtonUp);  // the menu opens with the other item checked
  EXPECT_TRUE(w.menu()->isVisible());
  EXPECT_TRUE(action(w, kCmdNoIp)->isChecked());
  EXPECT_FALSE(action(w, kCmdUseIp)->isChecked());
  w.menu()->hide();

  suite.calls.clear();
  action(w, kCmdNoIp)->trigger();  // the checked item again: nothing
  EXPECT_EQ(suite.calls, "");
  action(w, kCmdUseIp)->trigger();
  EXPECT_EQ(suite.value, 1);
  EXPECT_EQ(w.shownIcon(), kIconOn);
  EXPECT_EQ(w.beeps(), 0);

  // A file that cannot be written: nothing stopped, the icon keeps the value, a beep.
  suite.writable = false;
  suite.calls.clear();
  w.trayEvent(kLeftDoubleClick);
  EXPECT_EQ(suite.calls, "");
  EXPECT_EQ(w.shownIcon(), kIconOn);
  EXPECT_EQ(w.beeps(), 1);
}

TEST_F(TrayWindowTest, AboutCloseAndAFailedRestart) {
  {
    TrayWindow w(controller, chain_, about, true);
    w.start();
    action(w, kCmdAbout)->trigger();
    EXPECT_TRUE(aboutShown);
    EXPECT_EQ(w.beeps(), 0);
    aboutWorks = false;
    action(w, kCmdAbout)->trigger();
    EXPECT_EQ(w.beeps(), 1);  // no QnForms: a beep

    QSignalSpy finished(&w, &QDialog::finished);
    action(w, kCmdClose)->trigger();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toInt(), 0);
    EXPECT_FALSE(w.trayIcon()->isVisible());
  }
  TrayWindow w(controller, chain_, about, true);
  w.start();
  QSignalSpy finished(&w, &QDialog::finished);
  suite.rebindRc = 1;
  w.trayEvent(kLeftDoubleClick);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.front().front().toInt(), 2);
}

TEST_F(TrayWindowTest, WithoutATrayTheDialogIsMinimised) {
  TrayWindow w(controller, chain_, about, false);
  w.start();
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.trayIcon()->isVisible());
  EXPECT_EQ(w.windowTitle(), "Quarn32 IP protocol switch ...");
}

}  // namespace
}  // namespace ipswitch
