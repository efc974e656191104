// The file action dialogs offscreen on the English templates.
#include "ui/forms/file_action.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstring>

#include "platform/ui/tests/next_modal.h"
#include "ui/forms/tests/forms_gui_fixture.h"

using forms::FileActionDlg;

namespace {

// Opens the file action dialogs by kind and action word, presses their controls by id and checks
// the action word and text they answer with. The helpers share one pattern: open builds, sets up
// and shows a dialog, setCheck changes a box, and OK is sent as command 1. Where OK is refused,
// okWithNotice closes the notice that appears and the same dialog stays usable for the next step.
// Two plain tests need no window: one covers calls answered without a dialog, the other the choice
// of repair groups from a found item.
class FileActionTest : public FormsGuiTest {
 protected:
  std::unique_ptr<FileActionDlg> open(u32 kind, u32 action, const std::string& text = {},
                                      u32 size = 260, const FoundItem* item = nullptr) {
    auto d = FileActionDlg::make(kind, action, text, size, item, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(d->setUp(), 0u);
    d->show();
    return d;
  }
  static void setCheck(FileActionDlg& d, u32 id, bool on) {
    auto* b = d.control<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    b->setChecked(on);
  }
  static bool accepted(FileActionDlg& d) { return d.result() == QDialog::Accepted; }
  // OK where the dialog answers with a notice box: the box is closed once it is up.
  static void okWithNotice(FileActionDlg& d) {
    bool shown = false;
    // Registered before OK is sent, because the notice is modal and dispatchCommand returns only
    // after it is closed.
    plat::ui::testing::onNextModal([&](QWidget* box) {
      shown = true;
      box->close();
    });
    d.dispatchCommand(1);
    EXPECT_TRUE(shown) << "no notice";
  }
  static FoundItem virus(const char* name, const char* virusName, u32 kindBits, u32 flags) {
    FoundItem it{};
    std::strcpy(it.name, name);
    std::strcpy(reinterpret_cast<char*>(it.data), virusName);
    it.flags = FOUND_VIRUS | flags;
    it.value316 = kindBits;
    return it;
  }
};

}  // namespace

// In these cases the call returns at once and leaves the action word as it was. Kind 5 shows that
// the word matters too: with FA_ALL the answer is true, with 0 it is false.
TEST(FileAction, CallsThatShowNothing) {
  const struct {
    u32 kind, action;
    bool result;
  } cases[] = {
      {1, FA_ALL, true}, {3, FA_ALL, true}, {5, FA_ALL, true},
      {6, 0, true},      {7, 0, true},      {0x80000000u, 0, true},
      {4, 0, false},     {5, 0, false},     {9, FA_CONFIG, false},
  };
  for (const auto& c : cases) {
    u32 action = c.action;
    EXPECT_EQ(dlgSetFileAction(c.kind, &action, nullptr, 0, nullptr, nullptr), c.result) << c.kind;
    EXPECT_EQ(action, c.action);
  }
}

TEST(FileAction, RepairGroupsFromTheItem) {
  auto item = [](const char* name, const char* v, u32 kind) {
    FoundItem it{};
    std::strcpy(it.name, name);
    std::strcpy(reinterpret_cast<char*>(it.data), v);
    it.flags = FOUND_VIRUS;
    it.value316 = kind;
    return it;
  };
  const struct {
    FoundItem it;
    u32 want;
    u32 message;
  } cases[] = {
      {item("*BOOT A:", "Form", 0x18), FA_REPAIR_BOOT, 0},
      {item("/x/a.exe", "Jeru", 0x3), FA_REPAIR_EXE, 0},
      {item("/x/a.doc", "MW97.Melissa", 0x800), FA_REPAIR_WORD97, 0},
      {item("/x/a.xls", "MX:Laroux", 0x800), FA_REPAIR_WORD97, 0},
      {item("/x/a.doc", "Concept", 0x800 | 0x1000), FA_REPAIR_WORD6, 22402},
      {item("/x/a.doc", "Concept", 0x800), FA_REPAIR_WORD6, 22403},
  };
  for (const auto& c : cases) {
    u32 message = 0;
    bool forced = false;
    // The caller asks for the EXE group each time, and the item decides what is left of it: a boot
    // object or a macro virus replaces it with its own group. Among the macro viruses, which share
    // bit 0x800, the virus name separates Word 97 from Word 6.
    EXPECT_EQ(forms::repairGroups(FA_REPAIR_EXE, &c.it, &message, &forced) & FA_REPAIR_GROUPS,
              c.want)
        << c.it.name;
    EXPECT_EQ(message, c.message);
    // Without bit 0x1000 the Word 6 case gives message 22403 and the forced flag; with it, message
    // 22402 and no force.
    EXPECT_EQ(forced, c.message == 22403);
  }
}

TEST_F(FileActionTest, DeleteNeedsABoxAndKeepsFarObjectsOffTheBin) {
  auto d = open(FA_KIND_DELETE, 0);
  EXPECT_EQ(d->control(1139), nullptr);  // confirmation only in configuration mode
  // OK with neither way of deleting chosen brings up the notice and leaves the dialog open.
  okWithNotice(*d);
  EXPECT_EQ(d->lastNotice(), 22045u);
  EXPECT_FALSE(accepted(*d));
  setCheck(*d, 1145, true);
  d->dispatchCommand(1);
  EXPECT_TRUE(accepted(*d));
  EXPECT_EQ(d->action() & 0x70000000, FA_DELETE_PERMANENT);
  screenshot(*d, "forms_157");

  FoundItem inArchive = virus("/x/a.zip", "V", 0x3, 0x03 | 0x08);
  auto far = open(FA_KIND_DELETE, FA_DELETE_RECYCLE, {}, 260, &inArchive);
  // The recycle bin was asked for in the action word, yet for this item its box is both disabled
  // and unchecked.
  EXPECT_FALSE(far->control(1140)->isEnabled());
  EXPECT_FALSE(far->control<QAbstractButton>(1140)->isChecked());
  EXPECT_FALSE(far->control(1146)->isEnabled());

  auto config = open(FA_KIND_DELETE, FA_CONFIG | FA_CONFIRM_DELETE | FA_DELETE_RECYCLE);
  EXPECT_NE(config->control(1139), nullptr);
  EXPECT_EQ(config->control(1079), nullptr);
  EXPECT_EQ(config->control(1089), nullptr);
  setCheck(*config, 1139, false);
  config->dispatchCommand(1);
  EXPECT_TRUE(accepted(*config));
  // Clearing the confirmation box removes FA_CONFIRM_DELETE and sets FA_NO_ALL_BUTTON in its
  // place.
  EXPECT_EQ(config->action() & (FA_CONFIRM_DELETE | FA_NO_ALL_BUTTON), FA_NO_ALL_BUTTON);
}

TEST_F(FileActionTest, MoveFolderChecks) {
  // Configuration mode passes the caller's folder back unchanged.
  auto config = open(FA_KIND_MOVE, FA_CONFIG | FA_MOVE, "/old");
  EXPECT_EQ(config->control(1008), nullptr);
  config->dispatchCommand(1);
  EXPECT_TRUE(accepted(*config));
  EXPECT_EQ(config->answerText(), "/old");

  // The 8 is the size of the caller's buffer. An empty folder and one that doesn't fit are refused
  // with different notices, and "/q" fits.
  auto d = open(FA_KIND_MOVE, FA_MOVE, "", 8);
  // Shown, the dialog gives the keyboard to the folder: typing a folder needs no key first.
  d->show();
  EXPECT_EQ(d->focusWidget(), d->control(1008));
  d->hide();
  okWithNotice(*d);
  EXPECT_EQ(d->lastNotice(), 22282u);
  d->setText(1008, "/a/longer/folder");  // more than the caller's 8 bytes
  okWithNotice(*d);
  EXPECT_FALSE(accepted(*d));
  EXPECT_EQ(d->lastNotice(), 206u);
  d->setText(1008, "/q");
  setCheck(*d, 1144, true);
  d->dispatchCommand(1);
  EXPECT_TRUE(accepted(*d));
  EXPECT_EQ(d->action() & (FA_MOVE | FA_MOVE_AT_START | FA_RENAME), FA_MOVE | FA_MOVE_AT_START);
  EXPECT_EQ(d->answerText(), "/q");

  auto none = open(FA_KIND_MOVE, 0);
  EXPECT_FALSE(none->control(1008)->isEnabled());
  // With the move box unchecked the folder isn't looked at: the notice is the one for no action
  // chosen, not the one for an empty folder.
  okWithNotice(*none);
  EXPECT_EQ(none->lastNotice(), 22045u);
}

TEST_F(FileActionTest, RepairShowsTheGroupsThatApply) {
  FoundItem boot = virus("*BOOT A:", "Form", 0x18, 0x08);
  auto d = open(FA_KIND_REPAIR, 0, {}, 0, &boot);
  // Groups that don't apply are removed from the dialog, not just hidden, so code that looks them
  // up must expect null.
  for (u32 id : {1347u, 1350u, 1353u}) EXPECT_EQ(d->control(id), nullptr) << id;
  EXPECT_NE(d->control(1355), nullptr);
  screenshot(*d, "forms_159_boot");

  FoundItem macro = virus("/x/a.doc", "Concept", 0x800, 0x08);
  auto m = open(FA_KIND_REPAIR, FA_OFFER_REPAIR, {}, 0, &macro);
  EXPECT_FALSE(m->control(1349)->isEnabled());
  EXPECT_EQ(m->text(1348), module_->string(22403));
  m->dispatchCommand(1);
  // FA_OFFER_REPAIR went in set and comes out cleared, because this macro item has the forced
  // message.
  EXPECT_EQ(m->action() & (FA_VIRUS_MACRO_ONLY | FA_OFFER_REPAIR), 0u);

  auto all = open(FA_KIND_REPAIR, FA_CONFIG | FA_REPAIR_GROUPS);
  screenshot(*all, "forms_159");
  // Configuration has no item to narrow the choice, so all four groups stay.
  for (u32 id : {1347u, 1350u, 1353u, 1355u}) EXPECT_NE(all->control(id), nullptr) << id;
}

TEST_F(FileActionTest, InteractiveQuery) {
  auto d = open(FA_KIND_QUERY, FA_CONFIG | FA_NO_STOP | FA_OFFER_MOVE, "");
  EXPECT_FALSE(d->control(1097)->isEnabled());
  // An empty caller text is replaced by string 24, which is also what the dialog answers if nobody
  // edits it.
  EXPECT_EQ(d->text(1105), module_->string(24));
  screenshot(*d, "forms_221");
  setCheck(*d, 1095, true);
  d->dispatchCommand(1);
  EXPECT_TRUE(accepted(*d));
  // The offer to move came in with the action word and is kept; checking box 1095 added the offer
  // to repair.
  EXPECT_EQ(d->action() & 0xF00000, FA_OFFER_MOVE | FA_OFFER_REPAIR);
  EXPECT_EQ(d->answerText(), module_->string(24));

  auto message = open(FA_KIND_MESSAGE, FA_CONFIG, "Found %2");
  EXPECT_EQ(message->control(1093), nullptr);
  // The caller's own text is shown as it is, with the placeholder %2 not filled in.
  EXPECT_EQ(message->text(1105), "Found %2");
}
