// QnLite's help binding against the real QnAssist of the program folder, and without one.
#include "ui/lite/lite_help.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QWidget>
#include <filesystem>

#include "core/folders.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/ui/window_message.h"

namespace {

// Checks that LiteHelp loads its module on first need, keeps a single pane inside the owner
// window, survives that window's end and stays quiet when the module cannot be found. The resource
// chain is set up once for the suite; each test then picks its program folder through an
// environment variable before it first opens help.
class LiteHelpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnlitehelpXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() { qn::test::tearDownSettingsEnv(dir_, modules_, chain_); }

  // The program folder for one test; the build's again afterwards.
  static void useProgramFolder(const char* folder) {
    if (folder)
      ::setenv("Quarn32_ROPath", folder, 1);
    else
      ::unsetenv("Quarn32_ROPath");
    // Has to follow the change of the variable, so that the folders are taken from the new value.
    qn::reloadProcessFolders();
  }
  // Runs after a failed assertion too, so one test's folder does not leak into the next.
  void TearDown() override { useProgramFolder(nullptr); }

  // Built for each test, after SetUpTestSuite has run, and gone again before the suite's teardown.
  plat::ui::ChainScope scope_{chain_};
  static inline std::string dir_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
};

TEST_F(LiteHelpTest, FlowHelpDocksInTheWindowAndTakesRequests) {
  useProgramFolder(std::getenv("QN_BIN_DIR"));
  QWidget owner;
  LiteHelp help;
  EXPECT_FALSE(help.Loaded());  // only on first need
  ASSERT_TRUE(help.OpenFlowHelp(&owner));
  EXPECT_TRUE(help.Loaded());
  EXPECT_TRUE(help.FlowHelpOpen());
  // Direct children only, so that widgets nested inside the pane are not counted as panes.
  const auto panes = owner.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(panes.size(), 1);
  EXPECT_TRUE(help.OpenFlowHelp(&owner));  // the open pane, not a second one
  EXPECT_EQ(owner.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
  help.ShowMessage(&owner, 1, 19);
  help.CloseFlowHelp();
  EXPECT_FALSE(help.FlowHelpOpen());
  EXPECT_TRUE(owner.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());

  // A request opens the pane when none is open.
  help.ShowMessage(&owner, 1, 19);
  EXPECT_TRUE(help.FlowHelpOpen());
  help.CloseFlowHelp();
}

TEST_F(LiteHelpTest, APaneGoneWithItsWindowIsNotDestroyedAgain) {
  useProgramFolder(std::getenv("QN_BIN_DIR"));
  // Declared before the window so that it outlives it: Qt deletes the pane as the window's child,
  // and help must notice that.
  LiteHelp help;
  {
    QWidget owner;
    ASSERT_TRUE(help.OpenFlowHelp(&owner));
  }
  EXPECT_FALSE(help.FlowHelpOpen());
  help.CloseFlowHelp();  // nothing left to destroy
  QWidget next;
  EXPECT_TRUE(help.OpenFlowHelp(&next));
}

TEST_F(LiteHelpTest, WithoutTheModuleHelpDoesNothing) {
  const std::string empty = dir_ + "/no_program";
  std::filesystem::create_directories(empty);
  useProgramFolder(empty.c_str());
  QWidget owner;
  LiteHelp help;
  EXPECT_FALSE(help.OpenFlowHelp(&owner));
  help.ShowMessage(&owner, 1, 19);
  help.SetResources(nullptr);
  EXPECT_FALSE(help.Loaded());
  EXPECT_TRUE(owner.findChildren<QWidget*>().isEmpty());
}

}  // namespace
