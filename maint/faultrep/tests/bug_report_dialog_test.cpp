/*
 * Drives the real dialog with mouse and key events through each way a report can go: by hand, by
 * mail program, by relay, and by a relay that does not answer. Each test arranges the environment
 * and `settings_` first and then calls open(), because the dialog takes its settings when it is
 * made. The checks then compare its controls and what the mail program or the relay received.
 */
#include "maint/faultrep/bug_report_dialog.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "maint/faultrep/tests/report_fixture.h"
#include "platform/ui/resource_chain.h"

namespace qn::faultrep {
namespace {

using namespace testing;

// The language module is loaded once for the suite; folders and settings are new for each test.
// QN_BIN_DIR must name the folder with the built QnLangEn.so.
class BugReportDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
  }
  static void TearDownTestSuite() { module_.reset(); }

  // Clears both display variables so that a desktop session running the tests does not offer a
  // mail program; a test that wants one sets DISPLAY itself.
  void SetUp() override {
    base_ = makeTempDir("faultrep-ui");
    ASSERT_FALSE(base_.empty());
    folders_ = std::make_unique<ProductFolders>(base_);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    settings_.address = "support@example.com";
    settings_.hostName = "testhost";
  }
  void TearDown() override {
    // `path_` is filled only by a test that changes PATH, so an empty one means there is nothing
    // to restore.
    if (!path_.empty()) ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("DISPLAY");
    fs::remove_all(base_);
  }

  // Creates the temporary root first, as mkdtemp does not make missing parent folders. EXPECT is
  // used because ASSERT cannot return from a function with a result.
  std::unique_ptr<BugReportDialog> open(const std::string& tempRoot) {
    fs::create_directories(tempRoot);
    auto d = std::make_unique<BugReportDialog>(*module_, settings_, folders_->sources(tempRoot));
    EXPECT_EQ(d->setUp(), 0u);
    d->show();
    return d;
  }
  // Reads the expected text from the same module the dialog uses, so the tests do not depend on
  // its wording.
  std::string languageString(u32 id) {
    plat::ui::ResourceChain chain;
    chain.setPrimary(&module_->image());
    return chain.string(id);
  }
  static void click(BugReportDialog& d, u32 id) {
    auto* b = d.control<QPushButton>(id);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  }

  static inline std::unique_ptr<plat::ResourceModule> module_;
  std::string base_, path_;
  std::unique_ptr<ProductFolders> folders_;
  MailSettings settings_;
};

// With neither display nor relay, button 1 is hidden and button 2 reads "OK", yet closing with it
// still gives Rejected.
TEST_F(BugReportDialogTest, WithoutAMailPathTheUserSendsByHand) {
  auto d = open(base_ + "/tmp");
  EXPECT_EQ(d->mailPath(), MailPath::kNone);
  EXPECT_TRUE(d->control(1)->isHidden());
  EXPECT_EQ(d->text(2), "OK");
  EXPECT_EQ(d->text(kMessageControl),
            languageString(57) + languageString(58) + "\nsupport@example.com");
  EXPECT_NE(d->text(kListControl).find(d->reportSet().folder + "qninfo.log; "), std::string::npos);
  click(*d, 2);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST_F(BugReportDialogTest, MailProgramGetsEachNameAsOneArgument) {
  const std::string bin = base_ + "/bin", record = base_ + "/argv";
  fs::create_directories(bin);
  writeText(bin + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n");
  fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
  path_ = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path_).c_str(), 1);
  ::setenv("DISPLAY", ":99", 1);

  // Blanks and quotes in the folder name must stay inside one argument.
  auto d = open(base_ + "/it's a \"report\" dir");
  ASSERT_EQ(d->mailPath(), MailPath::kMailClient);
  EXPECT_EQ(d->text(kMessageControl), languageString(55) + languageString(56));
  click(*d, 1);
  EXPECT_EQ(d->lastResult(), 0);
  EXPECT_TRUE(d->isVisible());
  // Five arguments in all: the archive is the only attachment, and the collected files are not
  // passed one by one.
  EXPECT_EQ(readText(record), "--subject\nQuarn32 Bug report\n--attach\n" + d->reportSet().folder +
                                  "QnInfo.zip\nsupport@example.com\n");
  EXPECT_TRUE(d->control(1)->isHidden());
  EXPECT_EQ(d->text(2), "OK");
}

TEST_F(BugReportDialogTest, RelayMailCarriesTheTypedDescription) {
  const std::string maildir = base_ + "/maildir", out = base_ + "/out";
  fs::create_directories(out);
  SmtpSink sink(maildir);
  ASSERT_TRUE(sink.up());
  // The sink listens on a port of its own, so the relay address is put together only once it is
  // up.
  settings_.relay = "smtp://127.0.0.1:" + std::to_string(sink.port());
  auto d = open(base_ + "/tmp");
  ASSERT_EQ(d->mailPath(), MailPath::kSmtp);
  ASSERT_NE(d->descriptionBox(), nullptr);
  QTest::keyClicks(d->descriptionBox(), "Scan hangs");
  click(*d, 1);
  EXPECT_EQ(d->lastResult(), 0) << d->text(kMessageControl);
  std::vector<std::string> lines = sink.read(out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "body=Scan hangs"), lines.end());
}

TEST_F(BugReportDialogTest, UnreachableRelayShowsItsErrorAndKeepsTheList) {
  settings_.relay = "127.0.0.1:" + std::to_string(freePort());
  auto d = open(base_ + "/tmp");
  // Kept from before the click: after a failed send the user still needs the same list to mail the
  // files by hand.
  const std::string list = d->text(kListControl);
  click(*d, 1);
  EXPECT_NE(d->lastResult(), 0);
  EXPECT_NE(d->text(kMessageControl).find("could not be sent"), std::string::npos);
  EXPECT_EQ(d->text(kListControl), list);
  EXPECT_EQ(d->text(2), "OK");
  click(*d, 2);
  EXPECT_FALSE(d->isVisible());
}

}  // namespace
}  // namespace qn::faultrep
