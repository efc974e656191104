// The help window on a small help folder made by the test, offscreen. xdg-open and xdg-email are
// recording scripts first on PATH.
#include "ui/assist/help_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"

namespace qn::assist {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HelpWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), language_),
              0u);
    chain_.setPrimary(&language_->image());
  }
  static void TearDownTestSuite() {
    chain_.clear();
    language_.reset();
  }
  static inline std::unique_ptr<plat::ResourceModule> language_;
  static inline plat::ui::ResourceChain chain_;

  void SetUp() override {
    scope_ = std::make_unique<plat::ui::ChainScope>(chain_);
    root_ = fs::temp_directory_path() /
            ("qn_helpwin_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "help");
    fs::create_directories(root_ / "bin");
    help_ = (root_ / "help").string() + "/";
    write("help/title.htm", "<html><body>Welcome home</body></html>");
    write("help/toc.htm",
          "<UL>\n<LI><A HREF=\"a.htm\">Alpha</A>\n<UL>\n"
          "<LI><A HREF=\"b.htm#Bee\">Beta</A>\n</UL>\n</UL>\n");
    write("Quarn32.ref", "0x42 Bee\n");
    write("help/a.htm",
          "<html><body><p>alpha needle</p>"
          "<a href=\"b.htm\">b</a> "
          "<a href=\"mailto:support@example.com?subject=Hi%20there&attach=/etc/passwd\">m</a> "
          "<a href=\"https://example.com/x?a=1\">w</a> "
          "<a href=\"../outside.htm\">o</a> "
          "<a href=\"ftp://example.com/f\">f</a> "
          "<a href=\"pic.GIF\">p</a></body></html>");
    write("help/b.htm", "<html><body><a name=\"Bee\"></a>beta needle</body></html>");
    write("outside.htm", "<html><body>secret</body></html>");
    write("help/pic.GIF", "GIF89a\x01\x00\x01\x00");
    for (const char* tool : {"xdg-open", "xdg-email"}) {
      fs::path script = root_ / "bin" / tool;
      write("bin/" + std::string(tool),
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                (root_ / (std::string(tool) + ".tmp")).string() + "\"\nmv \"" +
                (root_ / (std::string(tool) + ".tmp")).string() + "\" \"" +
                (root_ / (std::string(tool) + ".args")).string() + "\"\n");
      fs::permissions(script, fs::perms::owner_all);
    }
    setenv("QUARN32_USER_HIVE", (root_ / "user.reg").c_str(), 1);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    frame_ = std::make_unique<HelpFrame>(help_, root_.string(), nullptr);
  }
  void TearDown() override {
    frame_.reset();
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("QUARN32_USER_HIVE");
    fs::remove_all(root_);
    scope_.reset();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // The arguments a recording tool got, waiting for it up to a generous deadline.
  std::string argsOf(const char* tool) {
    fs::path file = root_ / (std::string(tool) + ".args");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return readAll(file);
  }
  std::string source() const { return view()->browser()->source().toLocalFile().toStdString(); }
  HelpView* view() const { return frame_->view(); }
  void click(const char* href) {
    QUrl url(href);
    view()->browser()->setSource(url);
  }

  std::unique_ptr<plat::ui::ChainScope> scope_;
  fs::path root_;
  std::string help_;
  std::string oldPath_;
  std::unique_ptr<HelpFrame> frame_;
};

TEST_F(HelpWindow, HelpIdsPagesAndHome) {
  EXPECT_EQ(source(), help_ + "title.htm");
  frame_->showMessage(kShowHelpId, 0x42);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->browser()->source().fragment().toStdString(), "Bee");
  frame_->showMessage(kShowHelpId, 0x7777);
  EXPECT_EQ(source(), help_ + "title.htm");
}

TEST_F(HelpWindow, ToolbarFollowsBackAndForward) {
  ASSERT_NE(frame_->toolBar(), nullptr);
  auto enabled = [this](u32 id) {
    QAction* action = plat::ui::findCommand(frame_->toolBar(), id);
    return action != nullptr && action->isEnabled();
  };
  EXPECT_FALSE(enabled(kIdBack));
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  EXPECT_TRUE(enabled(kIdBack));
  EXPECT_TRUE(enabled(kIdNext));
  EXPECT_FALSE(enabled(kIdPrevious));
  frame_->showMessage(kShowCommand, kCmdBack);
  EXPECT_EQ(source(), help_ + "title.htm");
  EXPECT_FALSE(enabled(kIdBack));
  EXPECT_TRUE(enabled(kIdForward));
  frame_->showMessage(kShowCommand, kCmdForward);
  EXPECT_EQ(source(), help_ + "a.htm");
  EXPECT_FALSE(enabled(kIdForward));
  frame_->showMessage(kShowCommand, kCmdNext);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_TRUE(enabled(kIdPrevious));
  EXPECT_TRUE(enabled(kIdUp));
}

TEST_F(HelpWindow, LinksLeavingTheHelpFolder) {
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  click("mailto:support@example.com?subject=Hi%20there&attach=/etc/passwd");
  EXPECT_EQ(argsOf("xdg-email"), "--subject\nHi there\nsupport@example.com\n");
  click("https://example.com/x?a=1");
  EXPECT_EQ(argsOf("xdg-open"), "https://example.com/x?a=1\n");
  for (const char* refused : {"../outside.htm", "ftp://example.com/f", "file:///etc/passwd"}) {
    click(refused);
    EXPECT_EQ(source(), help_ + "a.htm") << refused;
  }
  EXPECT_EQ(view()->history().entries().size(), 2u);
}

TEST_F(HelpWindow, PictureInCapitalsIsShownInAPage) {
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  click("pic.GIF");
  QString html = view()->browser()->toHtml();
  EXPECT_TRUE(html.contains("<img")) << html.toStdString();
  EXPECT_FALSE(view()->browser()->toPlainText().contains("GIF89a"));
}

TEST_F(HelpWindow, FindNextGoesOnToTheNextFoundPage) {
  view()->setSearchText("needle");
  view()->setFoundPages({help_ + "a.htm", help_ + "b.htm"});
  frame_->showMessage(kShowAndFind, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toStdString(), "needle");
  frame_->showMessage(kShowCommand, kCmdFindNext);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toStdString(), "needle");
  frame_->showMessage(kShowCommand, kCmdFindNext);  // wraps to the first page
  EXPECT_EQ(source(), help_ + "a.htm");
}

TEST_F(HelpWindow, CallbackGetsUnavailableCommandsAndFramesGoAway) {
  static std::vector<std::pair<uint32_t, uintptr_t>> calls;
  calls.clear();
  frame_->setCallback([](uint32_t code, uintptr_t value) { calls.emplace_back(code, value); });
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, 15u);
  EXPECT_EQ(calls.back().second, ~uintptr_t(kCanBack | kCanNext | kCanUp) & 0xFFFF);

  HelpFrame* raw = frame_.get();
  EXPECT_TRUE(HelpFrame::alive(raw));
  frame_.reset();
  EXPECT_FALSE(HelpFrame::alive(raw));
}

TEST_F(HelpWindow, FlowPaneKeepsItsRectangleInsideTheHost) {
  QWidget host;
  host.resize(400, 300);
  const int32_t far[4] = {1000, 1000, 1200, 1200};
  ASSERT_EQ(comSaveBinary("FlowHelp", far, sizeof far), 0u);
  {
    FlowHelpPane pane(frame_.get(), false, &host);
    EXPECT_NE(pane.geometry().topLeft(), QPoint(1000, 1000));
    pane.setGeometry(10, 20, 200, 200);
    pane.release();
  }
  EXPECT_EQ(frame_->parentWidget(), &host);
  EXPECT_TRUE(frame_->isHidden());
  {
    FlowHelpPane pane(frame_.get(), false, &host);
    EXPECT_EQ(pane.geometry(), QRect(10, 20, 200, 200));
    pane.release();
  }
  frame_->setParent(nullptr);
}

}  // namespace
}  // namespace qn::assist
