// The small dialogs on the English templates, offscreen.
#include "ui/forms/common_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

#include "outside/shared/qnshared.h"
#include "platform/ui/window_message.h"
#include "protocol/result_codes.h"
#include "ui/forms/file_action.h"
#include "ui/forms/tests/forms_gui_fixture.h"

namespace fs = std::filesystem;
using namespace forms;

namespace {

// Drives the small dialogs by control id and command number (1 for OK, 2 to close) and checks what
// they return, store or send. Dialogs built directly are set up, changed and read in sequence; the
// blocking dlg calls are answered by a zero timer queued beforehand, which runs in the dialog's
// own event loop. The fixture gives each test a new user hive file, numbered by a static counter,
// so that settings saved by one test don't reach the next. FakeTypes replaces the stored rename
// settings with a map and a log of writes.
class DialogsTest : public FormsGuiTest {
 protected:
  void SetUp() override {
    hive_ = fs::path(runtime_) / ("user" + std::to_string(++n_) + ".reg");
    ::setenv("QUARN32_USER_HIVE", hive_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUARN32_USER_HIVE"); }
  fs::path hive_;
  static inline int n_ = 0;
};

// Rename settings in memory over a fixed set of types.
struct FakeTypes : TypesSource {
  // Rename settings are keyed with the leading dot, while types() lists the extensions without it.
  std::map<std::string, std::string> renames{{".com", "c_m"}};
  std::vector<std::string> written;
  std::vector<Type> types() override {
    return {{"com", "Program"}, {"doc", ""}, {"exe", "Executable"}, {"txt", "Text"}};
  }
  std::string renameOf(const std::string& ext) override {
    auto it = renames.find(ext);
    return it == renames.end() ? std::string() : it->second;
  }
  u32 setRename(const std::string& ext, const std::string& value) override {
    // The log keeps the order of the writes, so a test can also see that unchanged rows were not
    // written.
    written.push_back(ext + "=" + value);
    renames[ext] = value;
    return 0;
  }
  std::string description(const std::string&) override { return "Described"; }
};

QTreeWidgetItem* findRow(QTreeWidget* tree, const QString& text) {
  auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
  return found.isEmpty() ? nullptr : found.front();
}

}  // namespace

// A proposal puts "_" in the second place, or "-" where "_" already stands: "exe" gives "e_e", and
// "e_e" gives "e-e". Shorter names are filled up: "c" gives "c_". An extension counts only in the
// last part of the path, after either kind of slash. It keeps its dot and its case, and a dot at
// the very end gives none.
TEST(TypesNames, ProposalsAndExtensions) {
  const std::pair<const char*, const char*> proposals[] = {
      {"c", "c_"}, {"exe", "e_e"}, {"e_e", "e-e"}, {"ab", "a_"}, {"", "_"}};
  for (const auto& [ext, want] : proposals) EXPECT_EQ(proposeRename(ext), want) << ext;
  const std::pair<const char*, const char*> names[] = {
      {"/data/a.exe", ".exe"},  {"/data/dir.d/file", ""}, {"C:\\a.b\\file", ""},
      {"/x/arc.tar.GZ", ".GZ"}, {"/x/end.", ""},          {"plain", ""}};
  for (const auto& [path, want] : names) EXPECT_EQ(typesExtension(path), want) << path;
}

TEST_F(DialogsTest, ContinueTreeOffersTasksOnly) {
  // The empty server name stands for the local server. The answer joins server and task with a
  // backslash, so a local task's path begins with the backslash.
  ContinueTreeDlg d({{"", {"Daily", "Weekly"}}, {"FAR", {"Night"}}}, nullptr);
  ASSERT_EQ(d.setUp(), 0u);
  d.show();
  auto* tree = d.control<QTreeWidget>(1000);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());

  // A server: OK stays disabled, a double click does nothing, OK itself does not close.
  QTreeWidgetItem* far = findRow(tree, "FAR");
  ASSERT_NE(far, nullptr);
  tree->setCurrentItem(far);
  EXPECT_FALSE(d.okEnabled());
  EXPECT_FALSE(d.control(1)->isEnabled());
  emit tree->itemDoubleClicked(far, 0);
  d.dispatchCommand(1);
  EXPECT_EQ(d.result(), "");
  // The dialog's own result() returns the chosen path and hides QDialog's, so the accept code
  // needs the qualified call.
  EXPECT_NE(d.QDialog::result(), QDialog::Accepted);

  tree->setCurrentItem(findRow(tree, "Night"));
  EXPECT_TRUE(d.control(1)->isEnabled());
  d.dispatchCommand(1);
  EXPECT_EQ(d.result(), "FAR\\Night");

  ContinueTreeDlg local({{"", {"Daily"}}}, nullptr);
  ASSERT_EQ(local.setUp(), 0u);
  auto* t = local.control<QTreeWidget>(1000);
  emit t->itemDoubleClicked(findRow(t, "Daily"), 0);  // not current yet: nothing
  t->setCurrentItem(findRow(t, "Daily"));
  emit t->itemDoubleClicked(findRow(t, "Daily"), 0);
  EXPECT_EQ(local.result(), "\\Daily");
  screenshot(d, "forms_255");
}

TEST_F(DialogsTest, EditTextEditsInPlace) {
  std::string text = "old";
  QTimer::singleShot(0, [] {
    auto* d = dynamic_cast<plat::ui::TemplateDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto* e = d->control<QLineEdit>(1030);
    ASSERT_NE(e, nullptr);
    // The old text is selected when the dialog opens, so typing replaces it.
    EXPECT_EQ(e->selectedText(), "old");
    EXPECT_EQ(d->windowTitle().toStdString(), "Quarn32 print job");
    e->setText("new");
    d->dispatchCommand(1);
  });
  EXPECT_EQ(dlgEditText(&text, 31), 1u);
  EXPECT_EQ(text, "new");
}

TEST_F(DialogsTest, ShowFile) {
  EXPECT_EQ(dlgShowFile((fs::path(runtime_) / "missing.txt").c_str(), 0, nullptr), 2u);

  const fs::path big = fs::path(runtime_) / "big.txt";
  { std::ofstream(big) << "x"; }
  // Grows the file to one byte above the limit without writing the content. The refusal gives 8
  // and leaves the text empty.
  fs::resize_file(big, kShowFileMax + 1);
  std::string text;
  EXPECT_EQ(readShownFile(big.string(), &text), 8u);
  EXPECT_TRUE(text.empty());

  const fs::path readme = fs::path(runtime_) / "readme.txt";
  { std::ofstream(readme) << "line one\nline two\n"; }
  // A rectangle stored on a screen no longer there is not used.
  const StoredRect away{-30000, -30000, -29000, -29500};
  // Saved under the name the dialog reads its rectangle from, before the dialog opens.
  ASSERT_EQ(comSaveBinary("ShowFile", &away, sizeof away), 0u);
  // Without this flag the checks inside the timer could be skipped unnoticed if no dialog came up.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<ShowFileDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_GT(d->x(), -20000);
    auto* e = d->control<QPlainTextEdit>(1281);
    EXPECT_EQ(e->toPlainText().toStdString(), "line one\nline two\n");
    EXPECT_FALSE(e->textCursor().hasSelection());
    d->resize(500, 400);
    d->move(10, 20);
    screenshot(*d, "forms_338");
    d->dispatchCommand(2);
  });
  EXPECT_EQ(dlgShowFile(readme.c_str(), 8209, nullptr), 0u);
  EXPECT_TRUE(seen);
  StoredRect r{};
  ASSERT_EQ(comLoadBinary("ShowFile", &r, sizeof r), 0u);
  // Closing stored the new rectangle over the unusable one. Only the size is compared, not the
  // position.
  EXPECT_EQ(r.right - r.left, 500);
  EXPECT_EQ(r.bottom - r.top, 400);
}

TEST_F(DialogsTest, FileTypesRenames) {
  auto src = std::make_shared<FakeTypes>();
  FileTypesDlg only(src, 0, "", nullptr);
  ASSERT_EQ(only.setUp(), 0u);
  ASSERT_EQ(only.rows().size(), 1u);  // only the extension with a rename setting
  EXPECT_EQ(only.rows()[0].rename, "c_m");
  auto* all = only.control<QAbstractButton>(1009);
  all->click();
  // The button adds the types without a rename setting, so all four of the source's types are
  // listed.
  EXPECT_EQ(only.rows().size(), 4u);
  // The second type, doc, has an empty name in the source; string 8333 is shown in its place.
  EXPECT_EQ(only.control<QTreeWidget>(1140)->topLevelItem(1)->text(0).toStdString(),
            module_->string(8333));

  // For a file's extension: the proposal is a changed, selected row; the Delete key empties the
  // selected renames; OK writes the changed rows only.
  FileTypesDlg d(src, 0, ".exe", nullptr);
  ASSERT_EQ(d.setUp(), 0u);
  d.show();
  EXPECT_FALSE(d.control(1009)->isEnabled());
  EXPECT_EQ(d.windowTitle().toStdString(), "Custom file types - change exe");
  auto* list = d.control<QTreeWidget>(1140);
  auto rows = d.rows();
  // One row for the existing .com setting and one for the extension asked about, which has no
  // setting yet.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].extension, "exe");
  EXPECT_EQ(rows[1].rename, "e_e");
  EXPECT_TRUE(rows[1].changed);
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  screenshot(d, "forms_1622");
  d.editRename(0, "");  // an emptied edit keeps the old value
  EXPECT_EQ(d.rows()[0].rename, "c_m");
  EXPECT_FALSE(d.rows()[0].changed);
  d.editRename(0, "cxm");
  EXPECT_TRUE(d.rows()[0].changed);
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(list, &del);
  EXPECT_EQ(d.rows()[0].rename, "");
  d.dispatchCommand(1);
  // The emptied .com row is written as an empty value, which is how a rename is removed. The .exe
  // proposal is written although nobody edited it, because it counted as changed from the start.
  EXPECT_EQ(src->written, (std::vector<std::string>{".com=", ".exe=e_e"}));

  // In selection mode the rename column is gone and OK returns the chosen extensions, without dots
  // and joined by commas. With all types shown, rows 0 and 3 are com and txt.
  FileTypesDlg select(src, TYPES_SELECT | TYPES_SHOW_ALL, "", nullptr);
  ASSERT_EQ(select.setUp(), 0u);
  auto* l = select.control<QTreeWidget>(1140);
  EXPECT_EQ(l->columnCount(), 2);
  l->topLevelItem(0)->setSelected(true);
  l->topLevelItem(3)->setSelected(true);
  select.dispatchCommand(1);
  EXPECT_EQ(select.selection(), "com,txt");
}

namespace {
// Records the window messages it gets.
class Receiver : public QWidget {
 public:
  std::vector<std::pair<u32, uintptr_t>> got;
  bool event(QEvent* e) override {
    // Window messages are recorded and end here; other events take QWidget's normal path.
    if (e->type() == plat::ui::WindowMessage::eventType()) {
      auto* m = static_cast<plat::ui::WindowMessage*>(e);
      got.emplace_back(m->message, m->lParam);
      return true;
    }
    return QWidget::event(e);
  }
};
}  // namespace

TEST_F(DialogsTest, F1AsksTheOwnerForHelp) {
  Receiver owner;
  auto src = std::make_shared<FakeTypes>();
  FileTypesDlg types(src, 0, "", &owner);
  ASSERT_EQ(types.setUp(), 0u);
  UpdateNowDlg update(0, 0xFFFFFFFFu, 0, "", &owner);
  ASSERT_EQ(update.setUp(), 0u);
  QTest::keyClick(&types, Qt::Key_F1);
  QTest::keyClick(&update, Qt::Key_F1);
  // Each file action dialog has its own topic.
  for (u32 kind : {FA_KIND_QUERY, FA_KIND_MOVE, FA_KIND_DELETE, FA_KIND_REPAIR}) {
    auto action = forms::FileActionDlg::make(kind, 0, "", 260, nullptr, &owner);
    ASSERT_EQ(action->setUp(), 0u);
    QTest::keyClick(action.get(), Qt::Key_F1);
  }
  // Delivers what is still queued for the owner, so the comparison doesn't depend on an event loop
  // running.
  QCoreApplication::sendPostedEvents(&owner);
  // The order is that of the key presses: the types dialog, the update dialog, then the four file
  // action kinds as the loop lists them.
  EXPECT_EQ(owner.got, (std::vector<std::pair<u32, uintptr_t>>{{0x565, 0x4002},
                                                               {0x565, 16394},
                                                               {0x565, 20480},
                                                               {0x565, 20481},
                                                               {0x565, 20482},
                                                               {0x565, 20483}}));
}

TEST_F(DialogsTest, UpdateNowAsksForVisibleAllowedKinds) {
  // Files, definitions and tasks allowed; nothing stored: every allowed kind is checked.
  UpdateNowDlg d(5, 0x01 | 0x02 | 0x10, 0xFFFFFFFFu, "SERVER", nullptr);
  ASSERT_EQ(d.setUp(), 0u);
  d.show();
  auto checked = [&](u32 id) { return d.control<QAbstractButton>(id)->isChecked(); };
  EXPECT_TRUE(checked(1330));
  EXPECT_TRUE(checked(1331));
  EXPECT_FALSE(d.control(1333)->isEnabled());
  EXPECT_FALSE(d.control(1334)->isEnabled());
  EXPECT_FALSE(d.control(1178)->isVisible());
  EXPECT_TRUE(d.windowTitle().endsWith(" - \"server\""));
  screenshot(d, "forms_413");
  d.dispatchCommand(1);
  // Bit 0x01 belongs to box 1330 and request 3, bit 0x02 to box 1331 and request 4. Bit 0x10 is
  // allowed, but its box 1178 is not visible, so it causes no request; it is still kept in the
  // value to store.
  EXPECT_EQ(d.requested(), (std::vector<u32>{3, 4}));  // no task update unseen
  EXPECT_EQ(d.toStore(), 0x01u | 0x02u | 0x10u);

  // Here a stored choice of 0x02 exists, so of the two allowed kinds only the second starts
  // checked, and only request 4 results.
  UpdateNowDlg none(5, 0x01 | 0x02, 0x02, "", nullptr);
  ASSERT_EQ(none.setUp(), 0u);
  EXPECT_FALSE(none.control<QAbstractButton>(1330)->isChecked());
  none.dispatchCommand(1);
  EXPECT_EQ(none.requested(), std::vector<u32>{4});
  EXPECT_EQ(none.toStore(), 0x02u);
  // An allowed mask of 0 comes back with every bit set.
  EXPECT_EQ(allowedUpdates(0), 0xFFFFFFFFu);
}
