/*
 * Drives the support window without a user: through its menu item, through dispatchCommand and
 * through the blocking call. The tests compare the label's text with what went in and watch
 * whether the window stays visible.
 */
#include "maint/support/support_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdlib>

#include "maint/support/support.h"

namespace {

using qn::support::SupportWindow;

// Matches the stored id and not the caption. An item without data reads as 0, which is not the
// close command; null means that no menu has it.
QAction* closeAction(const SupportWindow& w) {
  for (QAction* top : w.menuBar()->actions())
    if (top->menu())
      for (QAction* a : top->menu()->actions())
        if (a->data().toUInt() == qn::support::kCmdCloseWindow) return a;
  return nullptr;
}

TEST(SupportWindow, ShowsTheTextVerbatimAndClosesOnItsCommand) {
  ::setenv("Quarn32_ROPath", std::getenv("QN_BIN_DIR"), 1);
  const std::string text = qn::support::SupportQdfInfo();
  ::unsetenv("Quarn32_ROPath");
  // A failure message would also be shown verbatim, so the test insists on the full report with
  // its line breaks and bullets.
  ASSERT_EQ(text.rfind("Virus Definitions was successfuly found", 0), 0u) << text;

  SupportWindow w(text);
  w.show();
  EXPECT_FALSE(w.windowTitle().isEmpty());
  EXPECT_EQ(w.textLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.textLabel()->text().toStdString(), text);

  QAction* close = closeAction(w);
  ASSERT_NE(close, nullptr);
  w.dispatchCommand(1);  // no command of this window
  EXPECT_TRUE(w.isVisible());
  close->trigger();
  // trigger runs the connected code directly, so the window is already hidden when it returns.
  EXPECT_FALSE(w.isVisible());
}

TEST(SupportWindow, MarkupInTheTextStaysText) {
  SupportWindow w("Can not load QDF file <b>x</b>.qdf (2)");
  EXPECT_EQ(w.textLabel()->text(), "Can not load QDF file <b>x</b>.qdf (2)");
  EXPECT_EQ(w.textLabel()->textFormat(), Qt::PlainText);
}

TEST(SupportWindow, ShowWindowReturnsWhenTheWindowCloses) {
  bool closed = false;
  // Queued before the blocking call and run by that call's event loop; nothing else here would
  // close the window.
  QTimer::singleShot(0, [&] {
    // The window is a local of the function under test and can only be reached through the
    // application's list.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* w = qobject_cast<SupportWindow*>(top); w && w->isVisible()) {
        closed = true;
        w->dispatchCommand(qn::support::kCmdCloseWindow);
      }
  });
  qn::support::SupportShowWindow("text");
  EXPECT_TRUE(closed);
}

}  // namespace
