// The sounds of the suite's events and the resident task offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <cstdlib>

#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "ui/progsetup/sound_pages.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

namespace progsetup {
namespace {

class SoundPagesTest : public SettingsTextsTest {
 protected:
  // Built anew for each test, so flags and texts set in one do not reach the next.
  CConfigInfo config_;
};

std::vector<std::string>& played() {
  static std::vector<std::string> files;
  return files;
}
// Stands in for the real player and reports success without making a sound.
bool notePlayed(const std::string& file, bool) {
  played().push_back(file);
  return true;
}

TEST_F(SoundPagesTest, SoundsKeepAWorkingCopyPerEvent) {
  ::setenv("QN_TEST_SOUNDS", dir_.c_str(), 1);
  const std::string about = dir_ + "/about.wav", fresh = dir_ + "/new.wav";
  // Play looks for the file before it calls the player, so the files must exist; empty ones will
  // do, as nothing decodes them.
  for (const std::string& f : {about, fresh}) std::fclose(std::fopen(f.c_str(), "w"));
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, SoundsPage::kSoundsKey, "About", about), 0u);
  // The two sounds come from different places: About from the user's registry key, TaskStop from
  // the settings file, with a variable that is expanded when the page reads it.
  qnscfgWriteProfileString("Sounds", "TaskStop", "${QN_TEST_SOUNDS}/stop.wav");
  SoundsPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  EXPECT_EQ(page.helpId(), 8198u);
  auto* combo = page.control<QComboBox>(1240);
  ASSERT_EQ(combo->count(), 6);
  EXPECT_EQ(combo->itemText(0).toStdString(), plat::ui::currentChain().string(69));
  EXPECT_EQ(page.text(1084), "");
  combo->setCurrentIndex(1);
  EXPECT_EQ(page.text(1084), about);
  page.setText(1084, fresh);
  // Leaving an event keeps its edited text in the page's working copy; nothing is stored until
  // Save.
  combo->setCurrentIndex(4);
  EXPECT_EQ(page.text(1084), dir_ + "/stop.wav");  // expanded
  combo->setCurrentIndex(1);
  EXPECT_EQ(page.text(1084), fresh);  // the working copy was kept

  // Play: a missing file names itself in the box; a present one goes to the player.
  qn::shared::setSoundPlayer(notePlayed);
  played().clear();
  page.setText(1084, "/no/such/file.wav");
  shown().clear();
  page.dispatchCommand(1243);
  EXPECT_EQ(shown(), std::vector<u32>{22278});
  // Puts the existing path back, which is also the one Save stores for About below.
  page.setText(1084, fresh);
  page.dispatchCommand(1243);
  EXPECT_EQ(played(), std::vector<std::string>{fresh});
  qn::shared::setSoundPlayer(nullptr);

  EXPECT_FALSE(page.Save());
  EXPECT_EQ(SoundsPage::storedFile("About"), fresh);
  // Unchanged events are not written to the user's key: the settings file's value stays theirs.
  std::string value;
  // A result other than 0 means the value is absent. TaskStop was viewed but not edited, and
  // viewing must not copy the expanded path into the user's key.
  EXPECT_NE(plat::regGetString(plat::kHKeyCurrentUser, SoundsPage::kSoundsKey, "TaskStop", value),
            0u);
  EXPECT_NE(plat::regGetString(plat::kHKeyCurrentUser, SoundsPage::kSoundsKey, "VirusFound",
                               value),
            0u);
  screenshot(page, "progsetup_10004_sounds");
  ::unsetenv("QN_TEST_SOUNDS");
}

TEST_F(SoundPagesTest, ResidentTaskNameAndSwitch) {
  config_.SetString(ConfigText::kResidentTask, "Resident");
  // 0x10 is the switch on this page and 0x1 belongs to something else. Clearing the switch must
  // turn 0x11 into 0x1, leaving the other bit alone.
  config_.SetDWord(32, 0x10 | 0x1);
  bool may = false;
  // The hook is shared by all pages and the replacement refers to a local variable, so the old one
  // is put back before the test ends.
  const auto saved = ResidentTaskPage::localUserMayChange();
  ResidentTaskPage::localUserMayChange() = [&] { return may; };
  {
    // Without the right to change it, the page still shows the stored values, but both controls
    // are disabled and Save returns false.
    ResidentTaskPage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    EXPECT_EQ(page.text(1317), "Resident");
    EXPECT_TRUE(page.control<QAbstractButton>(1139)->isChecked());
    EXPECT_FALSE(page.control(1317)->isEnabled());
    EXPECT_FALSE(page.control(1139)->isEnabled());
    EXPECT_FALSE(page.Save());
  }
  // The hook reads this variable at each call, so a page created from here on finds the change
  // allowed.
  may = true;
  ResidentTaskPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  EXPECT_TRUE(page.control(1317)->isEnabled());
  page.setText(1317, "Guard");
  page.control<QAbstractButton>(1139)->setChecked(false);
  EXPECT_TRUE(page.Save());
  EXPECT_EQ(config_.GetString(ConfigText::kResidentTask), "Guard");
  EXPECT_EQ(config_.GetDWord(32), 0x1u);
  screenshot(page, "progsetup_10016_resident");
  ResidentTaskPage::localUserMayChange() = saved;
}

}  // namespace
}  // namespace progsetup
