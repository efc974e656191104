// Dialogs built from templates: kinds, units, keys, radio groups, the exchange table and the
// layout helpers.
#include "platform/ui/template_dialog.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "platform/ui/tests/ui_test_support.h"

namespace {

using namespace uitest;
using plat::kErrResDamaged;
using plat::ui::TemplateDialog;
namespace S = plat::ControlStyle;
using K = plat::ControlKind;

// Builds dialogs from templates written in code, then drives them with keys, clicks and resizes
// and checks the widgets, signals and variables that result. Most tests take the same path: make a
// DialogTemplate, create() it, look controls up by id, and show the dialog active where input is
// sent, since focus and access keys need an active window. Two shared templates serve several
// tests, and their control order matters: it sets the tab order, the radio groups and which
// control a label's access key reaches. Expected geometry comes from the dialog's units or from
// rectangles saved before a change, because pixel sizes depend on the font.
TEST(DialogUnitsTest, ScaleWithTheFontAndRoundLikeMulDiv) {
  QFont font = plat::ui::dialogFont("MS Sans Serif", 8);
  plat::ui::DialogUnits u = plat::ui::DialogUnits::of(font);
  QFontMetrics fm(font);
  EXPECT_EQ(u.baseY, fm.height());
  // The average width of the 52 letters, rounded in integer steps: with an advance of 312, 312 /
  // 26 = 12 and (12 + 1) / 2 = 6.
  EXPECT_EQ(
      u.baseX,
      (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2);
  // Fixed base units make the results independent of installed fonts. A horizontal unit is a
  // quarter of baseX and a vertical one an eighth of baseY, so x(4) and y(8) give back the bases.
  plat::ui::DialogUnits fixed{6, 13};
  EXPECT_EQ(fixed.x(4), 6);
  EXPECT_EQ(fixed.x(1), 2);  // 1.5 rounds up
  // Halves round away from zero on both sides: -1 * 6 / 4 = -1.5 becomes -2, the mirror image of
  // x(1).
  EXPECT_EQ(fixed.x(-1), -2);
  EXPECT_EQ(fixed.y(8), 13);
  EXPECT_EQ(fixed.y(3), 5);  // 4.875
  // x and width scale by 6 / 4 and y and height by 13 / 8: 4 to 6, 40 to 60, 8 to 13, 16 to 26.
  EXPECT_EQ(fixed.rect(4, 8, 40, 16), QRect(6, 13, 60, 26));
}

TEST(TemplateDialogTest, EveryKindBecomesItsWidget) {
  DialogTemplate t = dialog(500, "Kinds", 300, 200,
                            {
                                ctl(1, K::kPush, "OK", 4, 4, 50, 14, S::kDefault),
                                ctl(10, K::kCheck, "&Check", 4, 20, 60, 10, S::kThreeState),
                                ctl(11, K::kRadio, "Radio", 4, 32, 60, 10, S::kGroup),
                                ctl(12, K::kGroupBox, " Group ", 70, 4, 80, 40),
                                ctl(13, K::kOwnerDrawn, "", 4, 44, 20, 20),
                                ctl(14, K::kEdit, "", 4, 66, 60, 12),
                                ctl(15, K::kEdit, "", 4, 80, 60, 30, S::kMultiLine | S::kReadOnly),
                                ctl(16, K::kStatic, "Text", 70, 50, 60, 8),
                                ctl(17, K::kPicture, "", 70, 60, 20, 20),
                                ctl(18, K::kLine, "", 70, 82, 60, 1),
                                ctl(19, K::kFrame, "", 70, 86, 60, 20),
                                ctl(20, K::kListBox, "", 140, 50, 60, 40),
                                ctl(21, K::kComboBox, "", 140, 92, 60, 80),
                                ctl(22, K::kExtendedCombo, "Combo1", 140, 108, 60, 80),
                                ctl(23, K::kListView, "List1", 210, 4, 80, 40),
                                ctl(24, K::kTreeView, "Tree1", 210, 46, 80, 40),
                                ctl(25, K::kTabControl, "Tab1", 210, 88, 80, 30),
                                ctl(26, K::kProgressBar, "Progress1", 4, 120, 100, 10),
                                ctl(27, K::kIpAddress, "IPAddress1", 4, 132, 100, 12),
                                ctl(28, K::kAnimation, "Animate1", 110, 120, 30, 30),
                                ctl(29, K::kBrowser, "", 150, 120, 60, 40),
                                ctl(30, K::kUpDown, "Spin1", 220, 130, 10, 14),
                            });
  // Index 8 is the picture with id 17. The index counts template entries, so a control inserted
  // before it would move these two settings to another one.
  t.controls[8].style = S::kSystemImage;
  t.controls[8].image = 32514;  // the question icon
  TemplateDialog d;
  // No chain is passed and no scope is open, so the system picture has to be found without a
  // resource image.
  ASSERT_EQ(d.create(t), 0u);
  EXPECT_EQ(d.control<QLabel>(17)->pixmap().size(), QSize(32, 32));
  struct Case {
    u32 id;
    const char* cls;
  } cases[] = {
      {1, "QPushButton"},   {10, "QCheckBox"},    {11, "QRadioButton"},   {12, "QGroupBox"},
      {13, "QPushButton"},  {14, "QLineEdit"},    {15, "QPlainTextEdit"}, {16, "QLabel"},
      {17, "QLabel"},       {18, "QFrame"},       {19, "QFrame"},         {20, "QListWidget"},
      {21, "QComboBox"},    {22, "QComboBox"},    {23, "QTreeWidget"},    {24, "QTreeWidget"},
      {25, "QTabWidget"},   {26, "QProgressBar"}, {27, "QLineEdit"},      {28, "QLabel"},
      {29, "QTextBrowser"}, {30, "QSpinBox"}};
  for (const Case& c : cases) {
    QWidget* w = d.control(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    // inherits() also accepts subclasses, so a kind may be built as a class derived from the one
    // listed here.
    EXPECT_TRUE(w->inherits(c.cls)) << c.id << " is " << w->metaObject()->className();
    EXPECT_EQ(d.controlId(w), c.id);
  }
  EXPECT_TRUE(d.control<QPushButton>(1)->isDefault());
  EXPECT_TRUE(d.control<QCheckBox>(10)->isTristate());
  EXPECT_TRUE(d.control<QPlainTextEdit>(15)->isReadOnly());
  // An IP address control is a plain line edit; its input mask sets it apart from an ordinary
  // edit.
  EXPECT_FALSE(d.control<QLineEdit>(27)->inputMask().isEmpty());
  EXPECT_EQ(d.control<QFrame>(18)->frameShape(), QFrame::HLine);
  // The template's height of a combo box is its dropped list: the box keeps its own height.
  QComboBox* combo = d.control<QComboBox>(21);
  EXPECT_EQ(combo->height(), combo->sizeHint().height());
  EXPECT_EQ(combo->geometry().topLeft(), d.mapDialogRect(140, 92, 0, 0).topLeft());
  EXPECT_EQ(d.control(16)->geometry(), d.mapDialogRect(70, 50, 60, 8));
  // Group boxes lie under their siblings.
  EXPECT_EQ(d.children().indexOf(d.control(12)), 0);
  EXPECT_EQ(d.control(999), nullptr);
  // Several labels may share kControlNoId, so a lookup by it finds nothing instead of returning an
  // arbitrary one.
  EXPECT_EQ(d.control(plat::kControlNoId), nullptr);
}

TEST(TemplateDialogTest, SizeAndWindowKindFollowTheTemplate) {
  QWidget owner;
  struct Case {
    plat::DialogKind kind;
    bool resizable, appWindow;
    bool window;
    Qt::WindowType type;
  } cases[] = {
      {plat::DialogKind::kPopup, false, false, true, Qt::Dialog},
      {plat::DialogKind::kPopup, true, true, true, Qt::Window},
      {plat::DialogKind::kChild, false, false, false, Qt::Widget},
      {plat::DialogKind::kOverlapped, false, false, true, Qt::Window},
  };
  for (const Case& c : cases) {
    DialogTemplate t = dialog(501, "Size", 210, 192, {ctl(1, K::kPush, "OK", 4, 170, 50, 14)});
    t.kind = c.kind;
    t.resizable = c.resizable;
    t.appWindow = c.appWindow;
    // The parent deletes the dialog when the test ends. It is also needed for the child case,
    // because a widget without a parent is a window whatever its template says.
    auto* d = new TemplateDialog(&owner);
    ASSERT_EQ(d->create(t), 0u);
    EXPECT_EQ(d->isWindow(), c.window);
    EXPECT_EQ(d->windowType(), c.type);
    EXPECT_EQ(d->size(), d->templateSize());
    EXPECT_EQ(d->templateSize(), QSize(d->units().x(210), d->units().y(192)));
    // Qt holds a window at a fixed size by equal minimum and maximum sizes, so the two must be
    // equal exactly when the template is not resizable.
    EXPECT_EQ(d->minimumSize() == d->maximumSize(), !c.resizable);
    EXPECT_EQ(d->windowTitle(), "Size");
  }
}

TEST(TemplateDialogTest, DamagedTemplatesFailWithACodeAndBuildNothing) {
  struct Case {
    const char* what;
    // Each case spoils one field of an otherwise valid template, so the code returned can be put
    // down to that field.
    void (*spoil)(DialogTemplate&);
  } cases[] = {
      {"dialog kind", [](DialogTemplate& t) { t.kind = static_cast<plat::DialogKind>(7); }},
      {"control kind", [](DialogTemplate& t) { t.controls[0].kind = static_cast<K>(200); }},
      {"negative width", [](DialogTemplate& t) { t.controls[0].cx = -5; }},
      {"negative height", [](DialogTemplate& t) { t.controls[0].cy = -1; }},
      {"absurd size", [](DialogTemplate& t) { t.cx = 60000; }},
  };
  for (const Case& c : cases) {
    DialogTemplate t = dialog(502, "", 100, 50, {ctl(1, K::kPush, "OK", 4, 4, 50, 14)});
    c.spoil(t);
    TemplateDialog d;
    EXPECT_EQ(d.create(t), kErrResDamaged) << c.what;
    // A failed create() leaves no control behind, not even one that was valid in itself, as the
    // button is in the dialog kind and absurd size cases.
    EXPECT_EQ(d.control(1), nullptr) << c.what;
  }
  TemplateDialog missing;
  // With no link to search there is no template to judge, so the result is not found rather than
  // damaged.
  plat::ui::ResourceChain empty;
  EXPECT_EQ(missing.create(102, empty), plat::kErrResNotFound);
}

// Shared by the key, page, access key and tab order tests. The label has no id of its own and
// stands directly before edit 11, which is how its "&F" comes to belong to that edit. OK is the
// default button and comes first in the template, ahead of the controls above it on the screen.
DialogTemplate okCancel() {
  return dialog(503, "Keys", 200, 100,
                {
                    ctl(1, K::kPush, "OK", 10, 80, 50, 14, S::kDefault),
                    ctl(2, K::kPush, "&Cancel", 70, 80, 50, 14),
                    ctl(10, K::kCheck, "Check", 10, 10, 60, 10),
                    ctl(plat::kControlNoId, K::kStatic, "&Folder:", 10, 30, 40, 8),
                    ctl(11, K::kEdit, "", 60, 30, 80, 12),
                });
}

TEST(TemplateDialogTest, EnterPressesTheDefaultButtonAndEscapeIsCancel) {
  {
    TemplateDialog d;
    ASSERT_EQ(d.create(okCancel()), 0u);
    QSignalSpy commands(&d, &TemplateDialog::command);
    ASSERT_TRUE(showActive(d));
    // Focus goes to the check box because Enter on a focused push button would click that button;
    // from here it has to reach the default one.
    d.control(10)->setFocus();
    QTest::keyClick(d.control(10), Qt::Key_Return);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toUInt(), 1u);
    // Command 1 is signalled and then accepts the pop-up, so the signal, the result and the hidden
    // window are checked together.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
  }
  {
    TemplateDialog d;
    ASSERT_EQ(d.create(okCancel()), 0u);
    QSignalSpy commands(&d, &TemplateDialog::command);
    ASSERT_TRUE(showActive(d));
    // The key is sent to the edit, so it has to travel from the focused control up to the dialog
    // to become command 2.
    QTest::keyClick(d.control(11), Qt::Key_Escape);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toUInt(), 2u);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
  }
  {
    // The owner keeps the dialog open when it takes over the standard buttons; the window's
    // close button is Cancel as well.
    TemplateDialog d;
    ASSERT_EQ(d.create(okCancel()), 0u);
    d.setCloseOnStandardButtons(false);
    QSignalSpy commands(&d, &TemplateDialog::command);
    ASSERT_TRUE(showActive(d));
    QTest::keyClick(d.control(11), Qt::Key_Escape);
    // close() asks the dialog as the window's close button does. It becomes a second command 2,
    // and the close itself must be refused for the dialog to stay visible.
    d.close();
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(commands.count(), 2);
    EXPECT_EQ(commands[1][0].toUInt(), 2u);
  }
}

TEST(TemplateDialogTest, EnterWithoutADefaultButtonGivesCommandOne) {
  TemplateDialog d;
  ASSERT_EQ(d.create(dialog(504, "", 100, 40, {ctl(10, K::kCheck, "Check", 4, 4, 60, 10)})), 0u);
  QSignalSpy commands(&d, &TemplateDialog::command);
  ASSERT_TRUE(showActive(d));
  // The keypad key is Key_Enter, while the main one is Key_Return, so both have to be handled. No
  // control has id 1 here: the command comes from the dialog itself.
  QTest::keyClick(d.control(10), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands[0][0].toUInt(), 1u);
}

TEST(TemplateDialogTest, APageLeavesEscapeToItsWindow) {
  TemplateDialog outer;
  ASSERT_EQ(outer.create(okCancel()), 0u);
  DialogTemplate pageTemplate = dialog(505, "", 100, 40, {ctl(20, K::kEdit, "", 4, 4, 60, 12)});
  // The child kind makes this dialog a page. As a pop-up it would answer Escape with a command 2
  // of its own.
  pageTemplate.kind = plat::DialogKind::kChild;
  // With the outer dialog as its parent, a key the page leaves alone goes on to the outer one.
  auto* page = new TemplateDialog(&outer);
  ASSERT_EQ(page->create(pageTemplate), 0u);
  QSignalSpy outerCommands(&outer, &TemplateDialog::command);
  QSignalSpy pageCommands(page, &TemplateDialog::command);
  ASSERT_TRUE(showActive(outer));
  QTest::keyClick(page->control(20), Qt::Key_Escape);
  // Exactly one of the two dialogs may answer: a page that also reported the key would run the
  // cancel command twice.
  EXPECT_EQ(pageCommands.count(), 0);
  ASSERT_EQ(outerCommands.count(), 1);
  EXPECT_EQ(outerCommands[0][0].toUInt(), 2u);
}

TEST(TemplateDialogTest, AccessKeysReachButtonsAndTheControlAfterALabel) {
  TemplateDialog d;
  ASSERT_EQ(d.create(okCancel()), 0u);
  QSignalSpy commands(&d, &TemplateDialog::command);
  ASSERT_TRUE(showActive(d));
  d.control(10)->setFocus();
  // Alt+F belongs to the label, which takes no focus itself, so focus passes to the edit that
  // follows it in the template.
  QTest::keyClick(&d, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(d.control(11)->hasFocus());
  QTest::keyClick(&d, Qt::Key_C, Qt::AltModifier);
  // A button's access key clicks it after a short animation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return commands.count() == 1; }, 10000));
  EXPECT_EQ(commands[0][0].toUInt(), 2u);
}

TEST(TemplateDialogTest, TabOrderIsTemplateOrder) {
  TemplateDialog d;
  ASSERT_EQ(d.create(okCancel()), 0u);
  std::vector<u32> order;
  QWidget* w = d.control(1);
  // Four steps cover the controls that can take focus: 1, 2, 10 and 11. The label takes none and
  // must not appear.
  for (int i = 0; i < 4; ++i) {
    order.push_back(d.controlId(w));
    // Skips widgets that take no focus and inner widgets that are no control of the dialog. The
    // focus chain is a ring and the walk starts at a control that qualifies, so the loop ends.
    do w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus || d.controlId(w) == plat::kControlNoId);
  }
  EXPECT_EQ(order, (std::vector<u32>{1, 2, 10, 11}));
}

// Two radio groups under one parent, made by the template's group starts; a radio whose id is
// that of a command button reports a click and closes nothing.
DialogTemplate twoGroups() {
  // The group style on 1401 and on 3 starts the two radio groups; the radios after each join it up
  // to the next start. The push button has the style as well, which ends the second group.
  return dialog(506, "Groups", 192, 146,
                {
                    ctl(1401, K::kRadio, "360 kB", 10, 10, 50, 10, S::kGroup),
                    ctl(1402, K::kRadio, "720 kB", 10, 22, 50, 10),
                    ctl(1405, K::kRadio, "Detect", 10, 34, 50, 10),
                    ctl(3, K::kRadio, "A:", 100, 10, 50, 10, S::kGroup),
                    ctl(1400, K::kRadio, "B:", 100, 22, 50, 10),
                    ctl(1, K::kPush, "&OK", 10, 120, 50, 14, S::kDefault | S::kGroup),
                });
}

TEST(TemplateDialogTest, RadioGroupsFollowGroupStarts) {
  TemplateDialog d;
  ASSERT_EQ(d.create(twoGroups()), 0u);
  ASSERT_NE(d.radioGroup(1401), nullptr);
  EXPECT_EQ(d.radioGroup(1401), d.radioGroup(1405));
  EXPECT_EQ(d.radioGroup(3), d.radioGroup(1400));
  EXPECT_NE(d.radioGroup(1401), d.radioGroup(3));
  QSignalSpy commands(&d, &TemplateDialog::command);
  QSignalSpy notes(&d, &TemplateDialog::notify);
  ASSERT_TRUE(showActive(d));
  auto click = [&](u32 id) {
    QWidget* w = d.control(id);
    // Clicks near the left edge, where the round indicator is. A click in the middle could fall to
    // the right of a short caption such as "A:", where a radio button need not react.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
  };
  click(1402);
  click(3);
  EXPECT_TRUE(d.control<QRadioButton>(1402)->isChecked());
  EXPECT_TRUE(d.control<QRadioButton>(3)->isChecked());
  // Checking 1405 clears 1402 in its own group and leaves 3 alone, although all five radios have
  // the same parent.
  click(1405);
  EXPECT_FALSE(d.control<QRadioButton>(1402)->isChecked());
  EXPECT_TRUE(d.control<QRadioButton>(3)->isChecked());
  EXPECT_EQ(commands.count(), 0);
  EXPECT_TRUE(d.isVisible());
  // One notification per click: 1402 losing its check when 1405 is clicked reports nothing.
  ASSERT_EQ(notes.count(), 3);
  // Entry 1 is the click on radio 3. It arrives as a notification with that id and not as command
  // 3.
  EXPECT_EQ(notes[1][0].toUInt(), 3u);
  EXPECT_EQ(notes[1][1].toInt(), plat::ui::kClicked);
}

TEST(TemplateDialogTest, ExchangeTableRoundTrips) {
  DialogTemplate t = twoGroups();
  t.controls.push_back(ctl(20, K::kEdit, "", 60, 60, 60, 12));
  t.controls.push_back(ctl(21, K::kCheck, "3-state", 60, 74, 60, 10, S::kThreeState));
  t.controls.push_back(ctl(22, K::kComboBox, "", 60, 86, 60, 60));
  t.controls.push_back(ctl(23, K::kListBox, "", 130, 60, 60, 40));
  t.controls.push_back(ctl(24, K::kEdit, "", 60, 100, 30, 12));
  // An up-down placed after an edit merges with it into one spin box, so ids 24 and 25 lead to the
  // same widget.
  t.controls.push_back(ctl(25, K::kUpDown, "", 90, 100, 10, 12));
  TemplateDialog d;
  ASSERT_EQ(d.create(t), 0u);
  for (const char* s : {"alpha", "beta", "gamma"}) {
    d.control<QComboBox>(22)->addItem(s);
    d.control<QListWidget>(23)->addItem(s);
  }
  std::string text = "ä text", comboText;
  int check = 2, radio = 1, other = 0, combo = 2, list = 1;
  std::string spin = "42";
  // The table keeps the addresses of the variables, not their values, so they must stay alive for
  // as long as updateData() may run. Values assigned after this call are still seen.
  d.exchangeText(20, &text);
  d.exchangeCheck(21, &check);
  // The number is a position in the group in template order, not an id: 1 stands for 1402, the
  // second radio from 1401 on.
  d.exchangeRadio(1401, &radio);
  d.exchangeRadio(3, &other);
  d.exchangeCombo(22, &combo);
  d.exchangeComboText(22, &comboText);
  d.exchangeList(23, &list);
  d.exchangeText(24, &spin);
  // Combo 22 is bound twice, by index and by text. "gamma" is the item at index 2, so both entries
  // ask for the same item whichever is copied last.
  comboText = "gamma";
  ASSERT_TRUE(d.updateData(false));
  EXPECT_EQ(d.control<QLineEdit>(20)->text(), QString::fromUtf8("ä text"));
  EXPECT_EQ(d.control<QCheckBox>(21)->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(d.control<QRadioButton>(1402)->isChecked());
  EXPECT_TRUE(d.control<QRadioButton>(3)->isChecked());
  EXPECT_EQ(d.control<QListWidget>(23)->currentRow(), 1);
  // Bound as text through the edit's id 24, "42" arrives as the number of the shared spin box.
  EXPECT_EQ(d.control<QSpinBox>(25)->value(), 42);
  EXPECT_EQ(d.control(24), d.control(25));

  // -7 is a value that no control gives, so a variable that the copy back misses stands out.
  text.clear(), check = radio = other = combo = list = -7, comboText.clear(), spin.clear();
  // Changed between the two copies, so index 0 and "alpha" below can only come from the widget and
  // not from the earlier values.
  d.control<QComboBox>(22)->setCurrentIndex(0);
  ASSERT_TRUE(d.updateData(true));
  EXPECT_EQ(text, "ä text");
  EXPECT_EQ(check, 2);
  EXPECT_EQ(radio, 1);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(combo, 0);
  EXPECT_EQ(comboText, "alpha");
  EXPECT_EQ(list, 1);
  EXPECT_EQ(spin, "42");

  // No radio checked reads back as -1; a variable bound to a missing control fails the copy.
  radio = -1;
  // An exclusive button group normally keeps one button checked, so copying -1 has to clear the
  // group against that rule.
  ASSERT_TRUE(d.updateData(false));
  EXPECT_EQ(d.radioGroup(1401)->checkedButton(), nullptr);
  int missing = 0;
  d.exchangeCheck(777, &missing);
  // Control 20 exists but is an edit, so this entry fails by kind while 777 fails by absence.
  // Either one is enough to make updateData() return false.
  d.exchangeList(20, &missing);
  EXPECT_FALSE(d.updateData(true));
  EXPECT_EQ(radio, -1);
}

TEST(TemplateDialogTest, RemovedControlsCloseTheirBandAndTheDialogFits) {
  DialogTemplate t = dialog(507, "Remove", 200, 130,
                            {
                                ctl(100, K::kGroupBox, " Options ", 5, 5, 190, 60),
                                ctl(101, K::kCheck, "First", 10, 15, 100, 10),
                                ctl(102, K::kCheck, "Second", 10, 30, 100, 10),
                                ctl(103, K::kCheck, "Third", 10, 45, 100, 10),
                                ctl(1, K::kPush, "OK", 10, 100, 50, 14),
                            });
  t.resizable = true;
  TemplateDialog d;
  ASSERT_EQ(d.create(t), 0u);
  int checked = 1;
  d.exchangeCheck(102, &checked);
  // Copies of the geometry, taken now because the removal moves and shrinks the widgets
  // themselves.
  const QRect first = d.control(101)->geometry(), second = d.control(102)->geometry();
  const QRect third = d.control(103)->geometry();
  const QRect box = d.control(100)->geometry(), ok = d.control(1)->geometry();
  // The removed control's height plus the gap up to the one above. In template units 40 - 25 = 15,
  // so before rounding to pixels Third goes from 45 to 30, OK from 100 to 85 and the group box
  // from 60 high to 45.
  const int band = second.bottom() - first.bottom();
  d.removeControls({102});
  EXPECT_EQ(d.control(102), nullptr);
  EXPECT_EQ(d.control(103)->geometry(), third.translated(0, -band));
  // The box spans the band, so it loses height. Left as it was, it would reach down over the
  // controls that moved up.
  EXPECT_EQ(d.control(100)->height(), box.height() - band);
  EXPECT_EQ(d.control(1)->y(), ok.y() - band);
  EXPECT_TRUE(d.updateData(true));  // the removed control's entry went with it
  // QRect::bottom() is the last row inside, hence the + 1. The margin comes from the original
  // layout, 130 - 114 = 16 units, so OK's rectangle from before the move has to be used.
  const int margin = d.templateSize().height() - (ok.bottom() + 1);
  d.fitHeight();
  EXPECT_EQ(d.height(), d.control(1)->geometry().bottom() + 1 + margin);
}

TEST(TemplateDialogTest, AnchoredControlsFollowTheEdges) {
  DialogTemplate t = dialog(508, "Anchors", 200, 100,
                            {
                                ctl(10, K::kListBox, "", 5, 5, 190, 70),
                                ctl(1, K::kPush, "OK", 145, 80, 50, 14),
                                ctl(11, K::kStatic, "Fixed", 5, 80, 50, 8),
                            });
  // Without this the dialog has a fixed size and Qt would not carry out the resize() below.
  t.resizable = true;
  TemplateDialog d;
  ASSERT_EQ(d.create(t), 0u);
  using namespace plat::ui;
  // Tied to opposite edges a control stretches; tied to the right and bottom only, as OK is next,
  // it moves and keeps its size.
  d.setAnchor(10, kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
  d.setAnchor(1, kAnchorRight | kAnchorBottom);
  const QRect list = d.control(10)->geometry(), ok = d.control(1)->geometry();
  const QRect fixed = d.control(11)->geometry();
  // A hidden widget gets its resize event only when it is shown, so the dialog is shown first and
  // the controls are in place when resize() returns.
  d.show();
  d.resize(d.width() + 40, d.height() + 30);
  EXPECT_EQ(d.control(10)->geometry(), list.adjusted(0, 0, 40, 30));
  EXPECT_EQ(d.control(1)->geometry(), ok.translated(40, 30));
  // Control 11 was given no anchors and stays at its distance to the left and top edges.
  EXPECT_EQ(d.control(11)->geometry(), fixed);
}

TEST(TemplateDialogTest, OwnerDrawnButtonsPaintThroughTheirHook) {
  TemplateDialog d;
  ASSERT_EQ(d.create(dialog(509, "", 100, 40, {ctl(1297, K::kOwnerDrawn, "", 4, 4, 30, 20)})), 0u);
  // Set after create(), because the hook is attached to a control by its id.
  d.setPaintHook(1297,
                 [](QPainter& p, QAbstractButton&, const QRect& r) { p.fillRect(r, Qt::red); });
  // grab() renders the button into a picture, so the hook runs without the dialog being shown.
  QImage shot = d.control(1297)->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));
}

}  // namespace
