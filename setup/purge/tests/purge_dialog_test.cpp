// QnPurge's dialog and the windowed run over a private hive, answered by a helper that acts on
// each modal window as it opens.
#include "setup/purge/purge_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.h"
#include "platform/win/registry.h"

namespace {

using qn::purge::PurgeDialog;

constexpr const char* kProductKey = "Software\\Orlex Software\\Quarn32";

// Acts on every modal window that opens: the dialog through `onDialog`, message boxes by pressing
// the button of `answer`; the texts of the boxes are kept. Gives up (rejecting whatever is open)
// after a generous deadline so that a missed window fails the test instead of hanging it.
class ModalAnswerer {
 public:
  ModalAnswerer(std::function<void(PurgeDialog&)> onDialog, QMessageBox::StandardButton answer)
      : onDialog_(std::move(onDialog)), answer_(answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
  }
  std::vector<std::string> boxes;

 private:
  void tick() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (++ticks_ > 3000) return static_cast<void>(qobject_cast<QDialog*>(w)->reject());
    if (auto* d = qobject_cast<PurgeDialog*>(w)) return onDialog_(*d);
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      boxes.push_back(box->text().toStdString());
      QAbstractButton* b = box->button(answer_);
      (b ? b : box->buttons().front())->click();
    }
  }
  std::function<void(PurgeDialog&)> onDialog_;
  QMessageBox::StandardButton answer_;
  QTimer timer_;
  int ticks_ = 0;
};

TEST(PurgeDialog, TextsAndDefaultsChooseTheRegistryOnly) {
  PurgeDialog d;
  ASSERT_EQ(d.built(), 0u);
  EXPECT_EQ(d.windowTitle(), "QnPurge 3.00");
  EXPECT_EQ(d.text(qn::purge::kCtlExplanation), qn::purge::PurgeText(10100));
  EXPECT_EQ(d.text(qn::purge::kCtlRegistry), "Delete &registry values");
  EXPECT_EQ(d.text(qn::purge::kCtlFiles), "Delete &files");
  EXPECT_EQ(d.text(1), "OK");
  EXPECT_EQ(d.text(2), "Cancel");
  auto o = d.options();
  EXPECT_TRUE(o.registry);
  EXPECT_FALSE(o.files);
  EXPECT_FALSE(o.yes);  // the dialog's run always asks

  d.control<QCheckBox>(qn::purge::kCtlFiles)->click();
  d.control<QCheckBox>(qn::purge::kCtlRegistry)->click();
  o = d.options();
  EXPECT_FALSE(o.registry);
  EXPECT_TRUE(o.files);
}

class PurgeGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARN32_MACHINE_HIVE", (dir / "machine.reg").c_str(), 1);
    ::setenv("QUARN32_USER_HIVE", (dir / "user.reg").c_str(), 1);
    ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, kProductKey, "Version", "3.0"), 0u);
  }
  void TearDown() override {
    ::unsetenv("QUARN32_MACHINE_HIVE");
    ::unsetenv("QUARN32_USER_HIVE");
  }
  bool keyPresent() {
    std::string v;
    return plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "Version", v) == 0;
  }
  qntest::ScratchDir dir;
};

TEST_F(PurgeGui, CancelAndNoChangeNothing) {
  {
    ModalAnswerer a([](PurgeDialog& d) { d.dispatchCommand(2); }, QMessageBox::Yes);
    EXPECT_EQ(qn::purge::PurgeGuiMain(), 0);
    EXPECT_TRUE(a.boxes.empty());
  }
  {
    ModalAnswerer a([](PurgeDialog& d) { d.dispatchCommand(1); }, QMessageBox::No);
    EXPECT_EQ(qn::purge::PurgeGuiMain(), 0);
    EXPECT_EQ(a.boxes, std::vector<std::string>{qn::purge::PurgeText(10104)});
  }
  EXPECT_TRUE(keyPresent());
}

TEST_F(PurgeGui, ConfirmedRunRemovesTheProductKeyAndSaysSo) {
  ModalAnswerer a([](PurgeDialog& d) { d.dispatchCommand(1); }, QMessageBox::Yes);
  EXPECT_EQ(qn::purge::PurgeGuiMain(), 0);
  EXPECT_EQ(a.boxes,
            (std::vector<std::string>{qn::purge::PurgeText(10104), qn::purge::PurgeText(10103)}));
  EXPECT_FALSE(keyPresent());
}

}  // namespace
