// The progress window offscreen over the English module: its texts, the view calls made from
// other threads, the stop question and the only way it ends.
#include "tools/integbuild/integ_build_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "ui/forms/tests/forms_gui_fixture.h"

namespace {

// Runs the event loop until the condition holds or a generous deadline passes.
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles this thread's events for up to 20 ms a turn, so what other threads handed to the
    // window can take effect while the test waits.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The texts by resource id; an id not listed gives an empty one. The %s of 42003 takes the
// computer's name, so setComputer("far") gives "Database on far".
std::string text(u32 id) {
  switch (id) {
    case 42000:
      return "Explanation";
    case 42001:
      return "Walked:";
    case 42002:
      return "Accepted:";
    case 42003:
      return "Database on %s";
    case 8548:
      return "&Cancel";
    case 15:
      return "Stop?";
    default:
      return "";
  }
}

// The cast is unchecked, so id must name a label.
QString labelText(const IntegBuildWindow& w, u32 id) {
  return static_cast<QLabel*>(w.control(id))->text();
}

class IntegBuildWindowTest : public FormsGuiTest {};

TEST_F(IntegBuildWindowTest, TextsAndViewCallsFromOtherThreads) {
  IntegBuildWindow w(text);
  w.setComputer("far");
  w.show();
  EXPECT_EQ(w.windowTitle(), "Database on far");
  EXPECT_EQ(labelText(w, kIbExplanation), "Explanation");
  EXPECT_EQ(labelText(w, kIbWalkedCaption), "Walked:");
  EXPECT_EQ(labelText(w, kIbAcceptedCaption), "Accepted:");
  EXPECT_EQ(static_cast<QPushButton*>(w.control(kIbStop))->text(), "&Cancel");
  EXPECT_FALSE(static_cast<QLabel*>(w.control(kIbAnimation))->pixmap().isNull());

  // Far too long for the label: the path has to be cut with dots while the file name at its end
  // stays.
  const std::string longName = "/home/user/" + std::string(200, 'd') + "/last.txt";
  // The thread is done before the test handles further events, so the new texts are looked for in
  // the loop that waitFor runs. Only the first label is waited for; the others must be there by
  // then.
  std::thread([&] {
    w.ShowCounters(12, 3);
    w.ShowFile(longName);
  }).join();
  EXPECT_TRUE(waitFor([&] { return labelText(w, kIbWalked) == "12"; }));
  EXPECT_EQ(labelText(w, kIbAccepted), "3");
  const QString shown = labelText(w, kIbFile);
  EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("last.txt")) << shown.toStdString();

  // The animation runs through its four bitmaps.
  const u32 first = w.animationFrame();
  EXPECT_TRUE(waitFor([&] { return w.animationFrame() != first; }));
  EXPECT_GE(w.animationFrame(), 279u);
  EXPECT_LE(w.animationFrame(), 282u);
  screenshot(w, "integbuild-window");
}

TEST_F(IntegBuildWindowTest, CloseAsksToStopAndOnlyCloseEndsIt) {
  IntegBuildWindow w(text);
  int asked = 0;
  w.setStopHandler([&] { ++asked; });
  w.show();
  // Close, the stop button and Escape each ask once, three in all, and none of them hides the
  // window.
  w.close();
  static_cast<QPushButton*>(w.control(kIbStop))->click();
  w.reject();  // Escape
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.Exists());

  std::thread closer;
  // Fires once exec runs its loop; Close then comes from another thread and is what lets exec
  // return.
  QTimer::singleShot(0, [&] { closer = std::thread([&] { w.Close(); }); });
  EXPECT_EQ(w.exec(), QDialog::Accepted);
  closer.join();
  EXPECT_FALSE(w.Exists());
  EXPECT_FALSE(w.isVisible());
}

TEST_F(IntegBuildWindowTest, StopQuestionAnswers) {
  IntegBuildWindow w(text);
  w.show();
  for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    QString asked;
    // ConfirmStop blocks in its message box, so the answer is queued first and is clicked from
    // inside the box's own event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      asked = box->text();
      box->button(answer)->click();
    });
    EXPECT_EQ(w.ConfirmStop(), answer == QMessageBox::Yes);
    EXPECT_EQ(asked, "Stop?");
  }
}

}  // namespace
