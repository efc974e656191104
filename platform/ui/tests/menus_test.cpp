// Menus, toolbars, accelerators and the resource chain.
#include "platform/ui/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolBar>

#include "platform/ui/template_dialog.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using namespace uitest;
using plat::MenuItem;
using plat::MenuTemplate;
using K = plat::ControlKind;

// Builds menus, dialogs, toolbars and strings in memory, turns them into Qt widgets and checks
// what a user or caller gets back. The small builders here make MenuTemplate trees; a test hands a
// tree straight to the menu functions or encodes it into a resource image that a ResourceChain
// reads. Fired commands arrive through a recording callback or the dialog's command signal and are
// compared by id. A chain is given the address of an image, so the tests declare the image first
// and it outlives the chain.
MenuItem command(u32 id, std::string text, u32 flags = 0) {
  MenuItem m;
  m.id = id;
  m.text = std::move(text);
  m.flags = flags;
  return m;
}

// Takes the children by value and moves them in, so nested calls write a whole menu tree as one
// expression. The id stays at its default.
MenuItem popup(std::string text, std::vector<MenuItem> items) {
  MenuItem m;
  m.kind = MenuItem::Kind::kPopup;
  m.text = std::move(text);
  m.items = std::move(items);
  return m;
}

MenuItem separator() {
  MenuItem m;
  m.kind = MenuItem::Kind::kSeparator;
  return m;
}

// One tree with the cases the tests need: a separator between commands, a checked and a grayed
// command, and a command two levels down. Id 134 is also the one the dialog test stores the menu
// under.
MenuTemplate mainMenu() {
  MenuTemplate m;
  m.id = 134;
  m.items = {
      popup("&File", {command(32929, "Process saved results ..."), separator(),
                      command(32847, "&Close"), command(32846, "Close and shutdown &engine")}),
      popup("&View", {command(32903, "&No graphics", plat::kMenuChecked),
                      command(32902, "Color &gradients", plat::kMenuGrayed),
                      popup("&More", {command(32769, "Deep")})})};
  return m;
}

TEST(MenusTest, MenuBarCarriesCommandIdsFlagsAndSubMenus) {
  QWidget owner;
  std::vector<u32> fired;
  QMenuBar* bar = plat::ui::buildMenuBar(mainMenu(), &owner, [&](u32 id) { fired.push_back(id); });
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text(), "&File");
  QMenu* file = bar->actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  // The separator takes an index of its own, so "&Close" is action 2 and the engine command action
  // 3.
  ASSERT_EQ(file->actions().size(), 4);
  EXPECT_TRUE(file->actions()[1]->isSeparator());
  EXPECT_EQ(plat::ui::commandId(file->actions()[2]), 32847u);
  QAction* checked = plat::ui::findCommand(bar, 32903);
  ASSERT_NE(checked, nullptr);
  EXPECT_TRUE(checked->isChecked());
  EXPECT_FALSE(plat::ui::findCommand(bar, 32902)->isEnabled());
  // 32769 sits in a popup inside "&View", so the lookup has to descend into nested menus.
  QAction* deep = plat::ui::findCommand(bar, 32769);
  ASSERT_NE(deep, nullptr);
  // trigger() fires an action without its menu being open, so the ids are recorded in the order of
  // these two calls, not in menu order.
  deep->trigger();
  file->actions()[3]->trigger();
  EXPECT_EQ(fired, (std::vector<u32>{32769, 32846}));
  EXPECT_EQ(plat::ui::findCommand(bar, 1), nullptr);
}

TEST(MenusTest, PopupsAreFoundByTheirCaption) {
  MenuTemplate m;
  m.items = {popup("_PopupTypes_", {command(32822, "&Executables")}),
             popup("_Simple_", {command(32823, "Simple user interface"), separator(),
                                command(32847, "&Close")})};
  const MenuItem* simple = plat::ui::findPopup(m, "_Simple_");
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->items[2].id, 32847u);
  // The caption must match as a whole and by case: neither another letter case nor a mere prefix
  // finds the popup.
  EXPECT_EQ(plat::ui::findPopup(m, "_simple_"), nullptr);
  EXPECT_EQ(plat::ui::findPopup(m, "_Simple"), nullptr);
  QWidget owner;
  u32 got = 0;
  // The popup's children become the top level of the built menu, so action 0 is command 32823 and
  // not an entry for "_Simple_" itself.
  QMenu* menu = plat::ui::buildPopup(*simple, &owner, [&](u32 id) { got = id; });
  menu->actions()[0]->trigger();
  EXPECT_EQ(got, 32823u);
}

TEST(MenusTest, DialogWithAMenuKeepsItsControlsBelowTheBarAndTakesAltKeys) {
  plat::ResImageWriter w;
  std::string bytes;
  ASSERT_TRUE(plat::encodeMenu(mainMenu(), bytes));
  // Stored under the id that t.menu names below. The dialog template itself is passed directly;
  // its menu is looked up in the chain.
  w.add(plat::kResTypeMenu, 1033, 134, bytes);
  Image image(w);
  plat::ui::ResourceChain chain;
  chain.setPrimary(&image.image);

  DialogTemplate t = dialog(102, "Quarn32 version 3.0", 210, 192,
                            {ctl(1000, K::kTabControl, "Tab1", 0, 0, 210, 192)});
  t.menu = 134;
  t.resizable = true;
  t.appWindow = true;
  plat::ui::TemplateDialog d;
  ASSERT_EQ(d.create(t, chain), 0u);
  ASSERT_NE(d.menuBar(), nullptr);
  const int bar = d.menuBar()->height();
  EXPECT_GT(bar, 0);
  // The tab control has template y 0, so its pixel y is the bar's height alone. The dialog grows
  // by the same amount instead of giving up part of the template's area.
  EXPECT_EQ(d.control(1000)->y(), bar);
  EXPECT_EQ(d.height(), bar + d.templateSize().height());

  QSignalSpy commands(&d, &plat::ui::TemplateDialog::command);
  // Qt matches access keys and shortcuts in the active window, so the dialog must be active before
  // Alt+F is sent.
  ASSERT_TRUE(showActive(d));
  QMenu* file = d.menuBar()->actions()[0]->menu();
  QTest::keyClick(&d, Qt::Key_F, Qt::AltModifier);
  // The menu need not be up when keyClick returns. The next key goes to the menu itself, so wait
  // until it is visible; the 10000 ms are a limit, not a delay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 10000));
  QTest::keyClick(file, Qt::Key_C);  // "&Close"
  ASSERT_TRUE(QTest::qWaitFor([&] { return commands.count() == 1; }, 10000));
  EXPECT_EQ(commands[0][0].toUInt(), 32847u);

  // A menu that cannot be found fails the whole create() with the lookup's own code, rather than
  // giving a dialog without a bar.
  DialogTemplate missingMenu = t;
  missingMenu.menu = 999;
  plat::ui::TemplateDialog bad;
  EXPECT_EQ(bad.create(missingMenu, chain), plat::kErrResNotFound);
}

TEST(MenusTest, CtrlTabReachesTheAcceleratorsInsideATabWidget) {
  plat::AcceleratorTable table;
  table.id = 253;
  // Each entry is key, modifiers, command. The key presses below pin the codes: 0x09 has to answer
  // to Tab and 0x70 to F1.
  table.keys = {{0x09, plat::kAccelControl, 32844},
                {0x09, plat::kAccelControl | plat::kAccelShift, 32845},
                {'R', plat::kAccelControl, 40001},
                {0x70, 0, 40002}};
  DialogTemplate t =
      dialog(500, "Settings", 200, 120, {ctl(1015, K::kTabControl, "Tab1", 4, 4, 190, 90)});
  plat::ui::TemplateDialog d;
  ASSERT_EQ(d.create(t), 0u);
  auto* tabs = d.control<QTabWidget>(1015);
  auto* edit = new QLineEdit;
  // The edit becomes a descendant of the tab widget, which itself uses Ctrl+Tab to change pages.
  // The accelerators have to win over that, or command 32844 is lost and the page changes.
  tabs->addTab(edit, "One");
  tabs->addTab(new QLineEdit, "Two");
  std::vector<u32> fired;
  plat::ui::installAccelerators(table, &d, [&](u32 id) { fired.push_back(id); });
  ASSERT_TRUE(showActive(d));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
  // Qt reports Tab with Shift as Key_Backtab, so this press must still match the table's 0x09
  // entry with Control and Shift.
  QTest::keyClick(edit, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_R, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_EQ(fired, (std::vector<u32>{32844, 32845, 40001, 40002}));
  EXPECT_EQ(tabs->currentIndex(), 0);  // the tab widget did not take the keys
  EXPECT_EQ(plat::ui::keySequence({0x09, plat::kAccelControl, 1}),
            QKeySequence(Qt::CTRL | Qt::Key_Tab));
  // A key code without a Qt counterpart gives an empty sequence.
  EXPECT_TRUE(plat::ui::keySequence({0xFF, 0, 1}).isEmpty());
}

TEST(MenusTest, ToolbarCutsButtonsFromTheStripAndTakesTipsAfterTheLineFeed) {
  plat::ResImageWriter w;
  // The command id is also the id of its string; the part after the line feed becomes the tool
  // tip.
  w.add(plat::kResTypeString, 1033, 32885, "Home\nGo home");
  w.add(plat::kResTypeString, 1033, 32886, "Contents\nShow the contents");
  Image image(w);
  plat::ui::ResourceChain chain;
  chain.setPrimary(&image.image);
  plat::ToolbarTemplate t;
  t.id = 315;
  // 0 makes a separator and uses up no picture: 32886 takes columns 0 to 15 of the strip and
  // 32885, though third in the list, takes columns 16 to 31.
  t.commands = {32886, 0, 32885};
  QImage strip(32, 15, QImage::Format_RGB32);
  strip.fill(Qt::blue);
  for (int y = 0; y < 15; ++y)
    for (int x = 16; x < 32; ++x) strip.setPixelColor(x, y, Qt::green);
  QWidget owner;
  u32 got = 0;
  QToolBar* bar = plat::ui::buildToolbar(t, strip, chain, &owner, [&](u32 id) { got = id; });
  ASSERT_EQ(bar->actions().size(), 3);
  EXPECT_TRUE(bar->actions()[1]->isSeparator());
  QAction* contents = bar->actions()[0];
  QAction* home = bar->actions()[2];
  EXPECT_EQ(contents->toolTip(), "Show the contents");
  EXPECT_EQ(home->toolTip(), "Go home");
  // Pixel (8, 7) is the middle of a 16x15 button picture, so a cut at the wrong column shows as
  // the wrong colour.
  EXPECT_EQ(contents->icon().pixmap(16, 15).toImage().pixelColor(8, 7), QColor(Qt::blue));
  EXPECT_EQ(home->icon().pixmap(16, 15).toImage().pixelColor(8, 7), QColor(Qt::green));
  home->trigger();
  EXPECT_EQ(got, 32885u);
}

TEST(ResourceChainTest, LinksAreSearchedInOrderAndScopesMakeAChainCurrent) {
  plat::ResImageWriter lang, cfg;
  lang.add(plat::kResTypeString, 1033, 1, "lang one");
  cfg.add(plat::kResTypeString, 1033, 1, "cfg one");
  cfg.add(plat::kResTypeString, 1033, 2, "cfg two");
  std::string bytes;
  ASSERT_TRUE(plat::encodeDialog(dialog(4001, "From cfg", 100, 50, {}), bytes));
  cfg.add(plat::kResTypeDialog, 1033, 4001, bytes);
  // A single byte is present but cannot be decoded, which must be told apart from an id that no
  // link has.
  cfg.add(plat::kResTypeDialog, 1033, 4002, "\x01");  // damaged
  // otherImage has the same content as langImage but is a separate object, so it can replace it as
  // the primary link.
  Image langImage(lang), cfgImage(cfg), otherImage(lang);

  plat::ui::ResourceChain chain;
  chain.setPrimary(&langImage.image);
  chain.join(&cfgImage.image);
  // String 1 is in both images and the primary link wins; string 2 falls through to the joined
  // one; string 3 is in neither and comes back empty.
  EXPECT_EQ(chain.string(1), "lang one");
  EXPECT_EQ(chain.string(2), "cfg two");
  EXPECT_EQ(chain.string(3), "");
  DialogTemplate t;
  EXPECT_EQ(chain.dialog(4001, t), 0u);
  EXPECT_EQ(t.caption, "From cfg");
  EXPECT_EQ(chain.dialog(4002, t), plat::kErrResDamaged);
  EXPECT_EQ(chain.dialog(4003, t), plat::kErrResNotFound);
  EXPECT_TRUE(chain.bitmap(1).isNull());
  EXPECT_TRUE(chain.icon(1).isNull());

  // A new primary link (a language change) replaces the old one; joined links stay.
  chain.setPrimary(&otherImage.image);
  // otherImage took the place of langImage and cfgImage stayed; had it been appended, there would
  // be three links.
  EXPECT_EQ(chain.links().size(), 2u);
  // Null takes the primary link out, so string 1 now comes from the joined image.
  chain.setPrimary(nullptr);
  EXPECT_EQ(chain.string(1), "cfg one");

  EXPECT_TRUE(plat::ui::currentChain().empty());
  {
    plat::ui::ChainScope outer(chain);
    EXPECT_EQ(plat::ui::currentChain().string(2), "cfg two");
    plat::ui::ResourceChain other;
    other.setPrimary(&langImage.image);
    {
      plat::ui::ChainScope inner(other);
      EXPECT_EQ(plat::ui::currentChain().string(1), "lang one");
      plat::ui::TemplateDialog d;
      // Without a chain argument create() uses the current chain. The inner scope hides the outer
      // chain instead of adding to it, and its language image has no dialog 4001.
      EXPECT_EQ(d.create(4001), plat::kErrResNotFound);
    }
    // The inner scope has ended, so the outer chain is current again and the same id is found.
    plat::ui::TemplateDialog d;
    EXPECT_EQ(d.create(4001), 0u);
    EXPECT_EQ(d.windowTitle(), "From cfg");
  }
  EXPECT_TRUE(plat::ui::currentChain().empty());
}

TEST(ResourceChainTest, PicturesAndComboDataComeFromTheChain) {
  plat::ResImageWriter w;
  QImage picture(16, 16, QImage::Format_Indexed8);
  picture.setColorCount(16);
  for (int i = 0; i < 16; ++i) picture.setColor(i, qRgb(i * 16, 0, 0));
  // On an indexed image fill() takes a colour index, here entry 3, whose red is 3 * 16 = 48.
  picture.fill(3);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "BMP"));
  w.add(plat::kResTypeBitmap, 1033, 200, bmp.toStdString());
  plat::DialogInit init;
  init.id = 4020;
  // Each entry names its control, a message and the text. "High" is given with its terminating
  // zero, five bytes in all, and that zero must not end up in the item's text.
  init.items = {{1276, 0x403, "Maximum"},
                {1276, 0x403, std::string("High\0", 5)},
                {1264, 0x403, "NT Event Log"}};
  std::string bytes;
  ASSERT_TRUE(plat::encodeDialogInit(init, bytes));
  w.add(plat::kResTypeDialogInit, 1033, 4020, bytes);
  Image image(w);
  plat::ui::ResourceChain chain;
  chain.setPrimary(&image.image);
  EXPECT_EQ(chain.bitmap(200).size(), QSize(16, 16));

  ControlTemplate pic = ctl(1002, K::kPicture, "", 4, 4, 30, 30);
  pic.image = 200;
  DialogTemplate t = dialog(4020, "", 243, 154,
                            {pic, ctl(1276, K::kComboBox, "", 4, 40, 80, 60),
                             ctl(1264, K::kComboBox, "", 4, 60, 80, 60)});
  plat::ui::TemplateDialog d;
  ASSERT_EQ(d.create(t, chain), 0u);
  // The picture's own 16x16 pixels decide the size of the control, not the 30x30 units of the
  // template.
  EXPECT_EQ(d.control(1002)->size(), QSize(16, 16));
  auto* levels = d.control<QComboBox>(1276);
  // Two of the three entries name 1276 and are added in their order; the third goes to 1264.
  ASSERT_EQ(levels->count(), 2);
  EXPECT_EQ(levels->itemText(1), "High");
  EXPECT_EQ(d.control<QComboBox>(1264)->count(), 1);
}

}  // namespace
