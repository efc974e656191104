// The file details window and its rows, offscreen.
#include "ui/forms/file_details.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "outside/shared/qnshared.h"
#include "platform/ui/tests/layout_check.h"
#include "ui/forms/common_dialogs.h"
#include "ui/forms/tests/forms_gui_fixture.h"

namespace fs = std::filesystem;
using namespace forms;

namespace {

// A Windows FILETIME counts 100 ns steps since 1601, and 13222310400 seconds times ten million
// gives this value. changed() writes it as both the current and the previous creation time, so
// that row compares equal in every test built on it.
constexpr u64 kFileTime2020 = 132223104000000000ull;  // 2020-01-01

// Packs the operation into the bits above FOUND_OP_SHIFT beside the virus flag. A zero op means no
// operation was tried, and status matters once there is one: 0 reads as success, 5 as an error.
// The data bytes hold the virus name as text here, while changed() fills the same bytes with a
// binary record.
DetailItem infected(u32 op = 0, u32 status = 0, const char* target = "") {
  DetailItem d{};
  std::strcpy(d.item.name, "/data/docs/a.exe");
  std::strcpy(reinterpret_cast<char*>(d.item.data), "Jerusalem");
  d.item.flags = FOUND_VIRUS | (op << FOUND_OP_SHIFT);
  d.item.status = status;
  d.moveTarget = target;
  return d;
}

// Lays out two 24-byte states in data, the current one at 0 and the previous one at 24. Within
// each, attributes are at 0, creation time at 4, last write time at 12 and size at 20. The last
// write times at 12 and 36 stay zero from the initializer, which the rows show as "(not
// specified)".
DetailItem changed(u32 bits, u32 attrNow, u32 attrBefore, u32 sizeNow, u32 sizeBefore) {
  DetailItem d{};
  std::strcpy(d.item.name, "/data/b.dll");
  d.item.flags = FOUND_CHANGED;
  d.item.value316 = bits;
  u8* p = d.item.data;
  std::memcpy(p, &attrNow, 4);
  std::memcpy(p + 4, &kFileTime2020, 8);
  std::memcpy(p + 20, &sizeNow, 4);
  std::memcpy(p + 24, &attrBefore, 4);
  std::memcpy(p + 28, &kFileTime2020, 8);
  std::memcpy(p + 44, &sizeBefore, 4);
  return d;
}

std::vector<std::string> types(const std::vector<DetailRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.type);
  return out;
}

// Gives each test its own registry hive file inside the suite's runtime folder. The variable
// naming the hive has to be set before the key is created, and the key is closed before the file
// is removed.
class FileDetailsTest : public FormsGuiTest {
 protected:
  void SetUp() override {
    hive_ = fs::path(runtime_) / "details.reg";
    ::setenv("QUARN32_USER_HIVE", hive_.c_str(), 1);
    ASSERT_EQ(plat::regCreateKey(plat::kHKeyCurrentUser, "Software\\Test", &key_), 0u);
  }
  void TearDown() override {
    plat::regCloseKey(key_);
    ::unsetenv("QUARN32_USER_HIVE");
    fs::remove(hive_);
  }
  fs::path hive_;
  plat::HKEY key_ = 0;
};

}  // namespace

TEST(FileDetailsText, AttributesAtTheirPlaces) {
  // The letters are raised in place: 0x20 is archive, 0x2 hidden and 0x800 compressed, so a, h and
  // c become capitals while r and s stay small.
  EXPECT_EQ(attributeText("[ a r h s c ]", 0x20 | 0x2 | 0x800), "[ A r H s C ]");
  EXPECT_EQ(attributeText("[ a r h s c ]", 0), "[ a r h s c ]");
  // A shorter text in another language keeps what it has.
  EXPECT_EQ(attributeText("[a]", 0xFFFF), "[a]");
  EXPECT_EQ(attributeText("", 0xFFFF), "");
}

TEST_F(FileDetailsTest, Rows) {
  auto v = detailRows(infected());
  EXPECT_EQ(types(v), (std::vector<std::string>{"State", "Infection"}));
  EXPECT_EQ(v[0].current, "File is INFECTED");
  EXPECT_EQ(v[1].current, "Jerusalem");

  v = detailRows(infected(FOUND_OP_MOVE, 0, "/q/a.exe"));
  EXPECT_EQ(types(v),
            (std::vector<std::string>{"State", "Operation", "Destination file", "Infection"}));
  EXPECT_EQ(v[1].current, "File was moved/renamed successfully.");
  // Image 11 goes with a good or unchanged row and image 10 with a failed or differing one; the
  // checks below rely on the same pair.
  EXPECT_EQ(v[1].image, 11);
  EXPECT_EQ(v[2].current, "/q/a.exe");

  v = detailRows(infected(FOUND_OP_DELETE, 5));
  // Compares just the beginning, because the rest of the text depends on how error 5 is worded.
  EXPECT_EQ(v[1].current.rfind("Error while deleting: ", 0), 0u) << v[1].current;
  EXPECT_EQ(v[1].image, 10);

  // New: no previous values, no content or security rows.
  v = detailRows(changed(0x1 | 0x20000000, 0x20, 0, 100, 0));
  EXPECT_EQ(types(v), (std::vector<std::string>{"State", "Attributes", "Creation time",
                                                "Last write time", "File size"}));
  EXPECT_EQ(v[0].current, "This is NEW file (not found in database)");
  // Starts at 1 to pass over the state row; the rows after it describe the file and would carry a
  // previous value if there were one.
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i].previous, "") << v[i].type;
  EXPECT_EQ(v[1].current, "[ A r h s c ]");
  EXPECT_EQ(v[3].current, "(not specified)");

  // Changed: differences marked; content and security rows.
  v = detailRows(changed(0x100 | 0x200 | 0x20000000, 0x21, 0x20, 120, 100));
  EXPECT_EQ(types(v), (std::vector<std::string>{"Attributes", "Creation time", "Last write time",
                                                "File size", "File content", "Security data"}));
  EXPECT_EQ(v[0].previous, "[ A r h s c ]");
  // 0x21 against 0x20 adds the read-only bit, so R is the one letter that differs between the two
  // columns.
  EXPECT_EQ(v[0].current, "[ A R h s c ]");
  EXPECT_EQ(v[0].image, 10);
  EXPECT_EQ(v[1].image, 11);  // same creation time
  EXPECT_EQ(v[3].previous, "100");
  EXPECT_EQ(v[3].image, 10);
  EXPECT_EQ(v[4].current, "File content changed");
  EXPECT_EQ(v[5].current, "File security changed");

  // Deleted: the state and nothing more.
  EXPECT_EQ(types(detailRows(changed(0x2, 0, 0, 0, 0))), std::vector<std::string>{"State"});
}

TEST_F(FileDetailsTest, WindowKeepsItsCopies) {
  // Named locals, because the callback below clears them while the window is open.
  FoundItem a = infected().item, b = changed(0x1, 0x20, 0, 10, 0).item;
  FoundItem* ptrs[] = {&a, &b};
  FoundItemArray items{ptrs, 2};
  const StoredRect zero{10, 10, 0, 300};  // a right of 0: the template's size
  ASSERT_EQ(WriteRegistry(key_, "DifferSize", &zero, sizeof zero), 0u);
  bool seen = false;
  // dlgFileDetails blocks in a modal loop, so the checks are queued first and run from inside that
  // loop. The flag seen proves that they ran against the right window.
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<FileDetailsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(d->size(), d->minimumSize());
    // At the template's size both lists show their rows.
    for (const std::string& fault : uitest::layoutFaults(d)) ADD_FAILURE() << fault;
    // The caller's store drops its records: the window shows its own copies.
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    CQuarnList* files = d->frame()->files();
    ASSERT_EQ(files->topLevelItemCount(), 2);
    EXPECT_EQ(files->topLevelItem(0)->text(0), "a.exe");
    EXPECT_TRUE(files->topLevelItem(0)->isSelected());
    // Control 1150 shows the folder of the selected file, without the file name that the list
    // already has.
    EXPECT_EQ(d->text(1150), "/data/docs");
    CQuarnList* details = d->frame()->details();
    EXPECT_EQ(details->columnCount(), 3);
    EXPECT_EQ(details->topLevelItem(0)->text(2), "File is INFECTED");
    // The values are not cut at the template's size.
    EXPECT_GE(details->columnWidth(2),
              details->fontMetrics().horizontalAdvance("File is INFECTED") + 8);
    // Moving the current item has to refill the details and the folder. By now both records are
    // zeroed, so the right text can come only from the window's own copy.
    files->setCurrentItem(files->topLevelItem(1));
    EXPECT_EQ(details->topLevelItem(0)->text(2), "This is NEW file (not found in database)");
    EXPECT_EQ(d->text(1150), "/data");
    d->resize(d->width() + 100, d->height() + 50);
    EXPECT_EQ(d->frame()->geometry().right(), d->control(1151)->geometry().right());
    screenshot(*d, "forms_1643");
    // Command 1 ends the modal loop and lets dlgFileDetails return true.
    d->dispatchCommand(1);
  });
  EXPECT_TRUE(dlgFileDetails(&items, key_, nullptr));
  EXPECT_TRUE(seen);
  StoredRect r{};
  ASSERT_EQ(ReadRegistry(key_, "DifferSize", &r, sizeof r), 0u);
  // The stored right edge was 0 before, so another value shows that closing the window wrote its
  // size back.
  EXPECT_NE(r.right, 0);
  u32 type = 0, size = 12;
  // Room for three widths of four bytes, one for each column of the details list.
  u8 widths[12];
  EXPECT_EQ(plat::regQueryValue(key_, "ColumnsDifferDif", &type, widths, &size), 0u);
}
