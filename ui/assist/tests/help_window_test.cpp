// The help window on a small help folder made by the test, offscreen. xdg-open and xdg-email are
// recording scripts first on PATH.
#include "ui/assist/help_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/tests/next_modal.h"
#include "ui/assist/help_topics.h"

namespace qn::assist {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own help folder, user hive and recording tools, and a HelpFrame opened on
// them. The language module is loaded once for the whole suite, because its strings and dialogs do
// not change between tests.
class HelpWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), language_),
              0u);
    // The chain holds a pointer into the module's image, so TearDownTestSuite clears the chain
    // before it releases the module.
    chain_.setPrimary(&language_->image());
  }
  static void TearDownTestSuite() {
    chain_.clear();
    language_.reset();
  }
  static inline std::unique_ptr<plat::ResourceModule> language_;
  static inline plat::ui::ResourceChain chain_;

  void SetUp() override {
    // Makes chain_ the current resource chain for this test. It has to be in place before the
    // frame is built and is the last thing TearDown lets go.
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
    // Ties id 0x42 to the anchor "Bee", which the contents list at b.htm#Bee.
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
      // The script writes its arguments one to a line into a .tmp file and then renames it to
      // .args. The rename makes the finished file appear in one step, so argsOf, which waits for
      // the file to exist, cannot read half of it.
      write("bin/" + std::string(tool),
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                (root_ / (std::string(tool) + ".tmp")).string() + "\"\nmv \"" +
                (root_ / (std::string(tool) + ".tmp")).string() + "\" \"" +
                (root_ / (std::string(tool) + ".args")).string() + "\"\n");
      fs::permissions(script, fs::perms::owner_all);
    }
    setenv("QUARN32_USER_HIVE", (root_ / "user.reg").c_str(), 1);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The test's bin folder goes in front, so the recording scripts are found before any installed
    // xdg-open or xdg-email. The old value stays behind it, because the scripts themselves need
    // mv.
    setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    frame_ = std::make_unique<HelpFrame>(help_, root_.string(), nullptr);
  }
  void TearDown() override {
    // The frame goes first, while its folder, the environment and the resource chain are still
    // there for its destructor.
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
    // Polls every 20 ms. At the deadline readAll finds no file and returns an empty string, so the
    // caller's comparison fails instead of the test hanging.
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return readAll(file);
  }
  // A PNG of the widget under QN_SCREENSHOT_DIR (the build tree).
  static void screenshot(QWidget& w, const std::string& name) {
    // Without QN_SCREENSHOT_DIR nothing is written, and the tests run the same.
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      QDir().mkpath(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }
  // toLocalFile leaves out the fragment, so tests that care about the anchor compare it
  // separately.
  std::string source() const { return view()->browser()->source().toLocalFile().toStdString(); }
  HelpView* view() const { return frame_->view(); }
  // Follows a link by giving its address to the browser directly, so no test depends on where the
  // link is drawn.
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
  // 0x42 goes through Quarn32.ref to the anchor "Bee" and from there to b.htm#Bee. The unknown id
  // 0x7777 further down falls back to the home page.
  frame_->showMessage(kShowHelpId, 0x42);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->browser()->source().fragment().toStdString(), "Bee");
  frame_->showMessage(kShowHelpId, 0x7777);
  EXPECT_EQ(source(), help_ + "title.htm");
}

TEST_F(HelpWindow, ToolbarFollowsBackAndForward) {
  ASSERT_NE(frame_->toolBar(), nullptr);
  // A command missing from the toolbar counts as disabled, so the EXPECT_TRUE checks also prove
  // that the button exists.
  auto enabled = [this](u32 id) {
    QAction* action = plat::ui::findCommand(frame_->toolBar(), id);
    return action != nullptr && action->isEnabled();
  };
  EXPECT_FALSE(enabled(kIdBack));
  // The message carries the address as a pointer in an integer. The temporary string lives until
  // the end of the statement, which covers the whole call.
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  EXPECT_TRUE(enabled(kIdBack));
  // a.htm is the first topic in the contents, so it has a Next but no Previous. title.htm, where
  // the frame starts, is the entry that Back returns to.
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
  // b.htm stands second in the contents and one level below a.htm, which makes a.htm both its
  // Previous and its Up.
  EXPECT_TRUE(enabled(kIdPrevious));
  EXPECT_TRUE(enabled(kIdUp));
}

TEST_F(HelpWindow, LinksLeavingTheHelpFolder) {
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  click("mailto:support@example.com?subject=Hi%20there&attach=/etc/passwd");
  // The subject arrives decoded and the address comes last. The attach field must not reach the
  // mail program: only these three arguments are passed on.
  EXPECT_EQ(argsOf("xdg-email"), "--subject\nHi there\nsupport@example.com\n");
  click("https://example.com/x?a=1");
  EXPECT_EQ(argsOf("xdg-open"), "https://example.com/x?a=1\n");
  // A path that climbs out of the help folder, a scheme that is not handled and a local file
  // elsewhere all leave the view on a.htm.
  for (const char* refused : {"../outside.htm", "ftp://example.com/f", "file:///etc/passwd"}) {
    click(refused);
    EXPECT_EQ(source(), help_ + "a.htm") << refused;
  }
  // Just title.htm and a.htm were visited: neither the links handed to other programs nor the
  // refused ones may enter the history.
  EXPECT_EQ(view()->history().entries().size(), 2u);
}

TEST_F(HelpWindow, PictureInCapitalsIsShownInAPage) {
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  click("pic.GIF");
  QString html = view()->browser()->toHtml();
  EXPECT_TRUE(html.contains("<img")) << html.toStdString();
  // The browser has to get a page with an image tag around the file, not the file's bytes as text.
  EXPECT_FALSE(view()->browser()->toPlainText().contains("GIF89a"));
}

TEST_F(HelpWindow, FindNextGoesOnToTheNextFoundPage) {
  view()->setSearchText("needle");
  // Sets by hand what a search in the topics dialog would leave behind: the text and the list of
  // pages that hold it.
  view()->setFoundPages({help_ + "a.htm", help_ + "b.htm"});
  frame_->showMessage(kShowAndFind, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toStdString(), "needle");
  // The word occurs once in a.htm, so there is no further match on the page and the command moves
  // on to b.htm and selects the word there.
  frame_->showMessage(kShowCommand, kCmdFindNext);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toStdString(), "needle");
  frame_->showMessage(kShowCommand, kCmdFindNext);  // wraps to the first page
  EXPECT_EQ(source(), help_ + "a.htm");
}

TEST_F(HelpWindow, CallbackGetsUnavailableCommandsAndFramesGoAway) {
  // Static, because the callback lambda captures nothing and can still reach it. It outlives the
  // test body, hence the clear before use.
  static std::vector<std::pair<uint32_t, uintptr_t>> calls;
  calls.clear();
  frame_->setCallback([](uint32_t code, uintptr_t value) { calls.emplace_back(code, value); });
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, 15u);
  // The value is the complement of the available commands, cut to 16 bits, so a set bit means a
  // command that cannot be used. On a.htm, reached from the home page, Back, Next and Up are
  // available and their bits are clear.
  EXPECT_EQ(calls.back().second, ~uintptr_t(kCanBack | kCanNext | kCanUp) & 0xFFFF);

  // Keeps the bare address so that alive can be asked about a frame that no longer exists. The
  // pointer is not dereferenced here after the reset.
  HelpFrame* raw = frame_.get();
  EXPECT_TRUE(HelpFrame::alive(raw));
  frame_.reset();
  EXPECT_FALSE(HelpFrame::alive(raw));
}

TEST_F(HelpWindow, FlowPaneKeepsItsRectangleInsideTheHost) {
  QWidget host;
  host.resize(400, 300);
  const int32_t far[4] = {1000, 1000, 1200, 1200};
  // Stores a rectangle that starts at 1000,1000, well outside the 400 by 300 host. The pane has to
  // notice this and choose a place of its own.
  ASSERT_EQ(comSaveBinary("FlowHelp", far, sizeof far), 0u);
  {
    FlowHelpPane pane(frame_.get(), false, &host);
    EXPECT_NE(pane.geometry().topLeft(), QPoint(1000, 1000));
    // This rectangle ends at 210 by 220 and fits in the host, so the second pane below must open
    // with exactly these values.
    pane.setGeometry(10, 20, 200, 200);
    // Hands the frame back to the host, hidden, before the pane is destroyed. A frame still
    // parented to the pane would be deleted along with it.
    pane.release();
  }
  EXPECT_EQ(frame_->parentWidget(), &host);
  EXPECT_TRUE(frame_->isHidden());
  {
    FlowHelpPane pane(frame_.get(), false, &host);
    EXPECT_EQ(pane.geometry(), QRect(10, 20, 200, 200));
    pane.release();
  }
  // frame_ owns the frame, but a Qt parent deletes its children too. Taking it out of the host
  // here keeps it from being deleted twice.
  frame_->setParent(nullptr);
}

using plat::ui::testing::onNextModal;

TEST_F(HelpWindow, ContentsTreeShowsTheChosenTopicAndTheDialogKeepsItsPlace) {
  const int32_t offScreen[4] = {-5000, -5000, -4600, -4700};
  ASSERT_EQ(comSaveBinary("HelpCont", offScreen, sizeof offScreen), 0u);
  // Set by the handler, so the test fails if the dialog did not open or an ASSERT left the handler
  // early.
  bool checked = false;
  // The handler is registered first, because showMessage does not return until the dialog is
  // closed. Everything on the dialog has to be checked and pressed from inside it.
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<HelpTopicsDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(dlg->pos(), QPoint(-5000, -5000));  // a place on no screen is not used
    EXPECT_EQ(dlg->tabs()->currentWidget(), dlg->contentsPage());
    EXPECT_EQ(dlg->tabs()->tabText(0), "Contents");
    auto* tree = dlg->contentsPage()->control<QTreeWidget>(1000);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* alpha = tree->topLevelItem(0);
    EXPECT_EQ(alpha->text(0), "Alpha");
    EXPECT_EQ(tree->currentItem(), alpha);
    ASSERT_EQ(alpha->childCount(), 1);
    // Chooses Beta, the child of Alpha, so that Display has to open b.htm at its anchor and not
    // the topic that was current when the dialog opened.
    tree->setCurrentItem(alpha->child(0));
    screenshot(*dlg, "assist_306_contents");
    // Moves the dialog to 30,40 before it closes; those two numbers are read back from "HelpCont"
    // at the end.
    dlg->setGeometry(QRect(QPoint(30, 40), dlg->size()));
    checked = true;
    dlg->dispatchCommand(10);  // Display
  });
  frame_->showMessage(kShowHelpId, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->browser()->source().fragment().toStdString(), "Bee");
  int32_t place[4] = {};
  ASSERT_EQ(comLoadBinary("HelpCont", place, sizeof place), 0u);
  EXPECT_EQ(place[0], 30);
  EXPECT_EQ(place[1], 40);
}

TEST_F(HelpWindow, SearchListsPagesWithTheTextAndFindNextWalksThem) {
  // This page has "plain" in its body but "needle" just in the title and an attribute, so it must
  // not match either search below.
  write("help/c.htm",
        "<html><head><TITLE>needle in title</TITLE></head><BODY><p class=\"needle\">plain</p>"
        "</BODY></html>");
  QString notFound;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<HelpTopicsDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->tabs()->currentWidget(), dlg->searchPage());
    // Only in a title and in markup: nothing, and the user is told.
    dlg->searchPage()->setText(1084, "plain needle");
    // Registered before search is called, since the message box holds search up until it is
    // closed.
    onNextModal([&](QWidget* box) {
      notFound = qobject_cast<QMessageBox*>(box)->text();
      box->close();
    });
    EXPECT_FALSE(dlg->search());
    dlg->searchPage()->setText(1084, "needle");
    EXPECT_TRUE(dlg->search());
    auto* list = dlg->searchPage()->control<QTreeWidget>(1140);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Alpha");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Beta");
    // Picks the second result, b.htm, so that Display opens it and the found index becomes 1
    // instead of the first page's 0.
    list->setCurrentItem(list->topLevelItem(1));
    screenshot(*dlg, "assist_306_search");
    dlg->dispatchCommand(10);
  });
  frame_->showMessage(kShowCommand, kCmdFindInHelp);
  EXPECT_EQ(notFound, "Searched string not found");
  // The dialog turns the search text into capitals. The pages hold it in small letters, so finding
  // it again in the page has to ignore case.
  EXPECT_EQ(view()->searchText(), "NEEDLE");
  EXPECT_EQ(source(), help_ + "b.htm");
  EXPECT_EQ(view()->foundIndex(), 1);
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toUpper().toStdString(), "NEEDLE");
  frame_->showMessage(kShowCommand, kCmdFindNext);  // wraps to the first found page
  EXPECT_EQ(source(), help_ + "a.htm");

  // The dialog opens again on the last search.
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<HelpTopicsDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->searchPage()->text(1084), "NEEDLE");
    auto* list = dlg->searchPage()->control<QTreeWidget>(1140);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // Find Next wrapped round to a.htm just before, so the first row is current now, not the
    // second one chosen earlier.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    dlg->reject();
  });
  frame_->showMessage(kShowCommand, kCmdFindInHelp);
}

TEST_F(HelpWindow, PicturesOpenApartInAWindowOfTheirSizeWhenAsked) {
  QImage(40, 30, QImage::Format_RGB32).save(QString::fromStdString(help_ + "shot.jpg"));
  CConfigInfo settings;
  settings.SetDWord(16, 0x100);
  CConfigInfo* before = g_pConfigData;
  // The global points to a local object from here on and is set back before the test ends, so that
  // later tests do not use a destroyed one.
  g_pConfigData = &settings;
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  click("shot.jpg");
  EXPECT_EQ(source(), help_ + "a.htm");  // the view stays
  // A QPointer turns null when its object is deleted. The wait after Escape relies on that; a
  // plain pointer would dangle.
  QPointer<HelpImageWnd> picture = view()->pictureWindow();
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->isVisible());
  // The window is ten pixels wider and higher than the 40 by 30 picture, which itself is shown
  // unscaled.
  EXPECT_EQ(picture->size(), QSize(50, 40));
  EXPECT_EQ(picture->label()->pixmap().size(), QSize(40, 30));

  click("pic.GIF");  // capitals: into the view, in a page of its own
  EXPECT_TRUE(view()->browser()->toHtml().contains("<img"));
  g_pConfigData = before;

  picture->setGeometry(QRect(QPoint(60, 70), picture->size()));
  QTest::keyClick(picture, Qt::Key_Escape);
  // Runs the event loop while waiting, so that a deletion put off until after the key event can
  // take place.
  EXPECT_TRUE(QTest::qWaitFor([&] { return picture.isNull(); }, 20000));
  EXPECT_EQ(view()->pictureWindow(), nullptr);
  int32_t place[4] = {};
  ASSERT_EQ(comLoadBinary("HelpImage", place, sizeof place), 0u);
  EXPECT_EQ(place[0], 60);
  EXPECT_EQ(place[1], 70);
}

TEST_F(HelpWindow, CtrlFAsksForTheTextAndFindsItInThePage) {
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  QString title;
  onNextModal([&](QWidget* w) {
    auto* prompt = qobject_cast<plat::ui::TemplateDialog*>(w);
    ASSERT_NE(prompt, nullptr);
    title = prompt->windowTitle();
    prompt->setText(1084, "needle");
    prompt->dispatchCommand(1);
  });
  // Blocks until the prompt is closed, which is why the handler above is registered first.
  QTest::keyClick(view()->browser(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(title, "Search");
  // Text from this prompt keeps its case, unlike a search in the topics dialog, which stores
  // capitals.
  EXPECT_EQ(view()->searchText(), "needle");
  EXPECT_EQ(view()->browser()->textCursor().selectedText().toStdString(), "needle");
}

TEST_F(HelpWindow, HelpAskedFromAModalDialogTakesKeysWhileTheDialogIsUp) {
  std::string page = "<html><body>";
  // 300 paragraphs make the page much taller than the 400 by 300 window, so Page Down has
  // somewhere to scroll to.
  for (int i = 0; i < 300; ++i) page += "<p>line " + std::to_string(i) + "</p>";
  write("help/long.htm", page + "</body></html>");
  const std::string address = help_ + "long.htm";
  QWidget host;
  host.resize(300, 200);
  host.show();
  // Qt::Window keeps the frame a window of its own although the host is its parent. As the host's
  // child it would be blocked by a modal dialog on that host, which is the situation under test.
  frame_->setParent(&host, Qt::Window);
  frame_->resize(400, 300);
  QDialog dialog(&host);
  // Stays at -1 if the handler does not get as far as the key press, and the check for more than 0
  // then fails.
  int scrolled = -1;
  onNextModal([&](QWidget* w) {
    EXPECT_EQ(w, &dialog);
    frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>(address.c_str()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    view()->browser()->setFocus();
    // Through the window system, as a user's key comes: a window the dialog blocks drops it.
    QTest::keyClick(frame_->windowHandle(), Qt::Key_PageDown);
    scrolled = view()->browser()->verticalScrollBar()->value();
    dialog.reject();
  });
  dialog.exec();
  EXPECT_GT(scrolled, 0);
  // The dialog gone, the help is its owner's again, still shown.
  EXPECT_EQ(frame_->parentWidget(), &host);
  EXPECT_TRUE(frame_->isVisible());
  // The host is a local object and would delete the frame as its child, so the frame has to leave
  // it before the test ends.
  frame_->setParent(nullptr);
}

TEST_F(HelpWindow, FrameScreenshot) {
  frame_->resize(500, 360);
  frame_->showMessage(kShowAddress, reinterpret_cast<uintptr_t>((help_ + "a.htm").c_str()));
  frame_->show();
  screenshot(*frame_, "assist_frame");
  // The file is looked for just where a screenshot folder is set, as nothing is saved otherwise.
  if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
    EXPECT_TRUE(fs::exists(fs::path(dir) / "assist_frame.png"));
  }
}

}  // namespace
}  // namespace qn::assist
