// The English module's dialog templates built as the programs build them, offscreen with the
// pinned font: every template at its size, every control inside it, no list too low, no caption
// cut off. A PNG of each template is kept under the build tree (QN_SCREENSHOT_DIR) for a look by
// eye.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/res/resource_module.h"
#include "platform/ui/menus.h"
#include "platform/ui/template_dialog.h"
#include "platform/ui/tests/layout_check.h"

namespace {

using plat::ui::TemplateDialog;

// The module is loaded once for the suite and shared by its tests through static members. Tests
// build their dialogs from the chain, so they must not change the chain or the module.
class LangEnTemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain_.setPrimary(&module_->image());
  }
  // The chain was given the address of the module's image, so it is cleared before the module that
  // owns the image goes away.
  static void TearDownTestSuite() {
    chain_.clear();
    module_.reset();
  }
  static std::unique_ptr<plat::ResourceModule> module_;
  static plat::ui::ResourceChain chain_;
};
// The static members are declared in the class without inline, so each needs this one definition
// outside it.
std::unique_ptr<plat::ResourceModule> LangEnTemplatesTest::module_;
plat::ui::ResourceChain LangEnTemplatesTest::chain_;

// Takes the templates from the image itself, not from a list of ids, so a new template is checked
// without touching the loop; the total at the end shows that the walk did not pass for want of
// templates.
TEST_F(LangEnTemplatesTest, EveryTemplateBuildsAtItsSizeWithNothingLeftOutOrCut) {
  const QString shots = QString::fromLocal8Bit(qgetenv("QN_SCREENSHOT_DIR"));
  // Without QN_SCREENSHOT_DIR the path is empty and no pictures are written; the layout is checked
  // either way.
  if (!shots.isEmpty()) QDir().mkpath(shots);
  int templates = 0;
  const plat::ResImage& image = module_->image();
  for (size_t i = 0; i < image.size(); ++i) {
    const plat::ResEntry e = image.entry(i);
    if (e.type != plat::kResTypeDialog) continue;
    ++templates;
    SCOPED_TRACE("template " + std::to_string(e.id));
    TemplateDialog d;
    ASSERT_EQ(d.create(e.id, chain_), 0u);
    // The template's size leaves out the menu bar, which Qt puts inside the window. Its height is
    // therefore added to the expected window size and the area for the controls starts below it.
    const int bar = d.menuBar() ? d.menuBar()->height() : 0;
    EXPECT_EQ(d.size(), d.templateSize() + QSize(0, bar));
    const QRect client(QPoint(0, bar), d.templateSize());
    for (const std::string& fault : uitest::layoutFaults(&d, client)) ADD_FAILURE() << fault;
    if (!shots.isEmpty()) d.grab().save(shots + QString("/%1.png").arg(e.id));
  }
  EXPECT_EQ(templates, 72);
}

// Clicks one radio in each group and expects both to stay checked. Were the groups joined, the
// second click would clear the first: in 439, choosing drive B: (1400) would undo the 720 kB
// format (1402).
TEST_F(LangEnTemplatesTest, TwoRadioGroupsOfOneParentStayApart) {
  struct Case {
    u32 dialog, first, second;  // a radio of each group
  } cases[] = {{326, 1252, 1254}, {439, 1402, 1400}, {4018, 1265, 1421}};
  for (const Case& c : cases) {
    SCOPED_TRACE("template " + std::to_string(c.dialog));
    TemplateDialog d;
    ASSERT_EQ(d.create(c.dialog, chain_), 0u);
    ASSERT_NE(d.radioGroup(c.first), nullptr);
    EXPECT_NE(d.radioGroup(c.first), d.radioGroup(c.second));
    d.control<QAbstractButton>(c.first)->click();
    d.control<QAbstractButton>(c.second)->click();
    EXPECT_TRUE(d.control<QAbstractButton>(c.first)->isChecked());
    EXPECT_TRUE(d.control<QAbstractButton>(c.second)->isChecked());
  }
}

// Id 3 is a push button in other dialogs, such as 111 and 158, but a radio in 4010. Its click has
// to arrive as a notification carrying the id and not as a command.
TEST_F(LangEnTemplatesTest, TheRadioWithTheThirdCommandIdIsNoCommand) {
  QDialog owner;
  auto* page = new TemplateDialog(&owner);
  ASSERT_EQ(page->create(4010, chain_), 0u);
  QSignalSpy commands(page, &TemplateDialog::command);
  QSignalSpy notes(page, &TemplateDialog::notify);
  page->control<QAbstractButton>(3)->click();
  EXPECT_EQ(commands.count(), 0);
  ASSERT_EQ(notes.count(), 1);
  EXPECT_EQ(notes[0][0].toUInt(), 3u);
  // Its neighbours: the edit and its up-down make one spin box, reached by either id.
  EXPECT_EQ(page->control(1084), page->control(1163));
  EXPECT_TRUE(page->control(1084)->inherits("QSpinBox"));
}

TEST_F(LangEnTemplatesTest, DeleteDialogWithoutItsConfirmBoxClosesTheGap) {
  TemplateDialog d;
  ASSERT_EQ(d.create(157, chain_), 0u);
  // Sizes and places are read before the removal, since control 1139 is gone afterwards and the
  // others have moved.
  const int before = d.height();
  const QRect options = d.control(1222)->geometry(), fileName = d.control(1090)->geometry();
  const QRect confirm = d.control(1139)->geometry(), above = d.control(1146)->geometry();
  // The height to be won back: from the bottom of the box above to the bottom of the removed one,
  // so the gap between the two counts as well as the box.
  const int band = confirm.bottom() - above.bottom();
  d.removeControls({1139});
  d.fitHeight();
  EXPECT_EQ(d.control(1139), nullptr);
  // The Options group shrinks by the band because the removed box stood in it; the File name group
  // keeps its size and moves up by the same amount.
  EXPECT_EQ(d.control(1222)->height(), options.height() - band);
  EXPECT_EQ(d.control(1090)->geometry(), fileName.translated(0, -band));
  EXPECT_EQ(d.height(), before - band);
  for (u32 id : {1u, 2u, 1079u}) EXPECT_LE(d.control(id)->geometry().bottom(), d.height()) << id;
}

TEST_F(LangEnTemplatesTest, ComboBoxesGetTheirInitialItems) {
  struct Case {
    u32 dialog, control;
    std::vector<const char*> items;
  } cases[] = {
      {4017, 1263, {"Processing of  Notes/Domino Mail", "Processing of Notes/Domino Databases"}},
      {4018,
       1269,
       {"Infected inbound mail", "Infected outbound mail", "Infected passthru mail",
        "Infected database note"}},
      {4020, 1276, {"Maximum", "High", "Normal (warnings & errors only)", "Low (errors only)"}},
      {4020, 1264, {"NT Event Log", "Quarn Database", "Both NT Event Log and Quarn Database"}},
  };
  for (const Case& c : cases) {
    TemplateDialog d;
    ASSERT_EQ(d.create(c.dialog, chain_), 0u);
    auto* combo = d.control<QComboBox>(c.control);
    ASSERT_NE(combo, nullptr);
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(combo->count(), static_cast<int>(c.items.size())) << c.dialog;
    for (size_t i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(combo->itemText(static_cast<int>(i)).toStdString(), c.items[i]);
  }
}

TEST_F(LangEnTemplatesTest, MainMenuAndThePopupsFoundByCaption) {
  TemplateDialog d;
  ASSERT_EQ(d.create(102, chain_), 0u);
  ASSERT_NE(d.menuBar(), nullptr);
  QStringList titles;
  for (QAction* a : d.menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"&File", "&View", "&Windows", "&Help"}));
  // The spy is attached before the first trigger so that it records the four commands in order;
  // entry 1 is then the second id of the loop, 32850.
  QSignalSpy commands(&d, &TemplateDialog::command);
  for (u32 id : {32847u, 32850u, 32859u, 57664u}) {
    QAction* a = plat::ui::findCommand(d.menuBar(), id);
    ASSERT_NE(a, nullptr) << id;
    a->trigger();
  }
  ASSERT_EQ(commands.count(), 4);
  EXPECT_EQ(commands[1][0].toUInt(), 32850u);

  plat::MenuTemplate popups;
  ASSERT_EQ(chain_.menu(131, popups), 0u);
  for (const char* name :
       {"_PopupTypes_", "_PopupAreas_", "_Simple_", "_PopupNetalert_", "_PopupExchg_"})
    EXPECT_NE(plat::ui::findPopup(popups, name), nullptr) << name;
  QWidget owner;
  u32 got = 0;
  // A pop-up built on its own reports through the callback, not through a dialog's signal:
  // triggering 32921 has to leave that number in got, which starts as 0.
  QMenu* simple = plat::ui::buildPopup(*plat::ui::findPopup(popups, "_Simple_"), &owner,
                                       [&](u32 id) { got = id; });
  plat::ui::findCommand(simple, 32921)->trigger();
  EXPECT_EQ(got, 32921u);
}

// A QTabWidget turns pages on Ctrl+Tab by itself. The accelerators have to take the keys first,
// even with the focus on the tabs, and report them as commands 32844 and 32845.
TEST_F(LangEnTemplatesTest, SettingsAcceleratorsSwitchPagesPastTheTabControl) {
  plat::AcceleratorTable keys;
  ASSERT_EQ(chain_.accelerators(253, keys), 0u);
  TemplateDialog d;
  ASSERT_EQ(d.create(303, chain_), 0u);
  auto* tabs = d.control<QTabWidget>(1015);
  ASSERT_NE(tabs, nullptr);
  for (const char* page : {"One", "Two", "Three"}) tabs->addTab(new QWidget, page);
  plat::ui::installAccelerators(keys, &d, [&](u32 id) { d.dispatchCommand(id); });
  QSignalSpy commands(&d, &TemplateDialog::command);
  d.show();
  d.activateWindow();
  // The window must be active before the keys are sent, since Qt matches window shortcuts only in
  // the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 10000));
  tabs->setFocus();
  QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
  // Qt reports Tab with Shift held as Key_Backtab, so the way back is sent as that key.
  QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(commands.count(), 2);
  EXPECT_EQ(commands[0][0].toUInt(), 32844u);
  EXPECT_EQ(commands[1][0].toUInt(), 32845u);
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(LangEnTemplatesTest, HelpToolbarShowsItsButtonsWithTips) {
  plat::ToolbarTemplate t;
  ASSERT_EQ(chain_.toolbar(315, t), 0u);
  QWidget owner;
  QToolBar* bar = plat::ui::buildToolbar(t, chain_.bitmap(315), chain_, &owner, {});
  int buttons = 0;
  for (QAction* a : bar->actions()) {
    if (a->isSeparator()) continue;
    ++buttons;
    EXPECT_FALSE(a->icon().isNull()) << plat::ui::commandId(a);
    EXPECT_FALSE(a->toolTip().isEmpty());
    // The module keeps some texts as two parts split by a line feed, such as "Home\nHome"; a tip
    // must not carry the break.
    EXPECT_FALSE(a->toolTip().contains('\n'));
  }
  // Template 315 lists 15 entries, 4 of them separators, which leaves 11 buttons.
  EXPECT_EQ(buttons, 11);
  EXPECT_EQ(plat::ui::findCommand(bar, 32936)->toolTip(), "Reload");
}

// Screenshots of three templates against committed pictures, with a tolerance for anti-aliasing.
// QN_UPDATE_GOLDENS=1 writes the pictures anew.
TEST_F(LangEnTemplatesTest, ScreenshotsMatchTheirGoldens) {
  const QString dir = QString(std::getenv("QN_SOURCE_DIR")) + "/lang/en/tests/goldens";
  const bool update = qEnvironmentVariableIntValue("QN_UPDATE_GOLDENS") == 1;
  for (u32 id : {157u, 439u, 1655u}) {
    SCOPED_TRACE("template " + std::to_string(id));
    TemplateDialog d;
    ASSERT_EQ(d.create(id, chain_), 0u);
    // Both pictures are brought to one format without transparency, so that only the colours are
    // compared.
    const QImage shot = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = dir + QString("/%1.png").arg(id);
    // In update mode the picture is written and the comparison skipped, so such a run says nothing
    // about the old pictures.
    if (update) {
      QDir().mkpath(dir);
      ASSERT_TRUE(shot.save(path));
      continue;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << path.toStdString();
    ASSERT_EQ(shot.size(), golden.size());
    int differ = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor a = shot.pixelColor(x, y), b = golden.pixelColor(x, y);
        // The three channel differences are added up: 30 in each gives 90 and is let pass, 33 in
        // each gives 99 and counts as a differing pixel.
        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                std::abs(a.blue() - b.blue()) >
            96)
          ++differ;
      }
    // Up to one pixel in a hundred may differ, rounded down: a 400 by 300 picture allows 1200.
    EXPECT_LE(differ, shot.width() * shot.height() / 100) << "pixels that differ: " << differ;
  }
}

}  // namespace
