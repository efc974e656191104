// A results list printed to PDF, copied and saved, offscreen.
#include "ui/forms/process_operation.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QPdfWriter>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/forms/tests/forms_gui_fixture.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that "\r\n" arrives unchanged. A file that cannot be opened gives an
// empty string, which then fails the caller's comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Offers two sources with different contents: a list of 120 rows named itemN.exe and an array of
// two records named /data/reportN.exe. The names in an output therefore tell which source it was
// built from.
class ProcessOperationTest : public FormsGuiTest {
 protected:
  void SetUp() override {
    list_.setColumnCount(3);
    list_.setHeaderLabels({"Name", "Virus", "Folder"});
    list_.resize(600, 300);
    list_.setColumnWidth(0, 100);
    list_.setColumnWidth(1, 100);
    list_.setColumnWidth(2, 200);
    for (int i = 0; i < rows_; ++i) {
      auto* item = new QTreeWidgetItem(&list_);
      item->setText(0, QString("item%1.exe").arg(i));
      item->setText(1, QString("Virus%1").arg(i));
      item->setText(2, QString("/data/folder%1").arg(i));
    }
    // Extended selection allows rows 1 and 3 to be selected together. The unselected row 2 between
    // them shows whether an output really follows the selection.
    list_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_.topLevelItem(1)->setSelected(true);
    list_.topLevelItem(3)->setSelected(true);
    char tmpl[] = "/tmp/qnformsopXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int i = 0; i < 2; ++i) {
      std::memset(&items_[i], 0, sizeof items_[i]);
      std::snprintf(items_[i].name, sizeof items_[i].name, "/data/report%d.exe", i);
      items_[i].flags = FOUND_VIRUS;
      std::strcpy(reinterpret_cast<char*>(items_[i].data), "Jerusalem");
      ptrs_[i] = &items_[i];
    }
  }
  // One test leaves the folder at mode 0500. The files inside could not be removed that way, so
  // write permission comes back first.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }
  // The request points at the fixture's list and array and does not own them, so it must not
  // outlive the test.
  ProcessOperationRequest request(u32 op, u32 options, int columns = 3) {
    return {op, options, &list_, &array_, "Daily scan", columns, 2};
  }
  const int rows_ = 120;
  QTreeWidget list_;
  fs::path dir_;
  FoundItem items_[2];
  FoundItem* ptrs_[2];
  // Takes the address of ptrs_ at construction, while SetUp fills in the entries later.
  FoundItemArray array_{ptrs_, 2};
};

}  // namespace

TEST_F(ProcessOperationTest, TextFormAndClipboard) {
  // Tabs separate the columns and "\r\n" ends every row, the last one included. A count of 2
  // leaves out the folder column.
  EXPECT_EQ(forms::listText(list_, 2, true), "item1.exe\tVirus1\r\nitem3.exe\tVirus3\r\n");
  // More columns than the list has, or none.
  EXPECT_EQ(forms::listText(list_, 12, true),
            "item1.exe\tVirus1\t/data/folder1\r\nitem3.exe\tVirus3\t/data/folder3\r\n");
  // A negative count is taken as no columns, yet each of the two selected rows still gives its
  // line end.
  EXPECT_EQ(forms::listText(list_, -1, true), "\r\n\r\n");
  // Rows 0 to 9 have one digit, 10 to 99 two and 100 to 119 three: 10 + 90 + 20 makes the 120
  // rows.
  EXPECT_EQ(forms::listText(list_, 1, false).size(),
            std::string("itemN.exe\r\n").size() * 10 + std::string("itemNN.exe\r\n").size() * 90 +
                std::string("itemNNN.exe\r\n").size() * 20);

  auto r = request(PO_CLIPBOARD, PO_SELECTED_ONLY);
  EXPECT_EQ(dlgProcessOperation(&r), 0u);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "item1.exe\tVirus1\t/data/folder1\r\nitem3.exe\tVirus3\t/data/folder3\r\n");
}

TEST_F(ProcessOperationTest, SaveChoosesTheFormByExtension) {
  auto r = request(PO_SAVE, PO_SELECTED_ONLY);
  // The capital RPT checks that the extension is matched without regard to case.
  const fs::path text = dir_ / "x.txt", report = dir_ / "x.RPT";
  ASSERT_EQ(forms::saveList(r, text.string(), 0), 0u);
  EXPECT_EQ(readFile(text), forms::listText(list_, 3, true));
  ASSERT_EQ(forms::saveList(r, report.string(), 0), 0u);
  const std::string rpt = readFile(report);
  EXPECT_NE(rpt.find("/data/report0.exe"), std::string::npos) << rpt;
  EXPECT_NE(rpt.find("/data/report1.exe"), std::string::npos);
  // The report form is built from the record array, so no name from the list's rows may turn up in
  // it, although the request asks for the selection.
  EXPECT_EQ(rpt.find("item1.exe"), std::string::npos);
  // Nothing is left beside the saved files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(ProcessOperationTest, AFailedSaveKeepsTheOldFile) {
  auto r = request(PO_SAVE, 0);
  // A folder where a file is wanted: the new content cannot take its place.
  const fs::path target = dir_ / "old.txt";
  fs::create_directory(target);
  EXPECT_NE(forms::saveList(r, target.string(), 0), 0u);
  // The folder report.rpt does not exist, so the report form has nowhere to write and must return
  // an error as the text form does.
  EXPECT_NE(forms::saveList(r, (dir_ / "report.rpt" / "x.rpt").string(), 0), 0u);
  EXPECT_TRUE(fs::is_directory(target));

  // Root ignores folder permissions and the save would succeed, so the rest cannot be tested as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path old = dir_ / "kept.txt";
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the folder becomes read-only.
  std::ofstream(old) << "old";
  ::chmod(dir_.c_str(), 0500);
  // kept.txt itself can still be written; only its folder cannot. Writing straight into the file
  // would succeed, so the error shows that the new content is prepared as another file in the
  // folder.
  EXPECT_NE(forms::saveList(r, old.string(), 0), 0u);
  EXPECT_NE(forms::saveList(r, (dir_ / "kept.rpt").string(), 0), 0u);
  EXPECT_EQ(readFile(old), "old");
}

TEST_F(ProcessOperationTest, PrintToPdf) {
  if (::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext";
  const fs::path pdf = dir_ / "list.pdf";
  {
    // The writer lives in its own block because its destructor completes the PDF, which must
    // happen before pdftotext opens it.
    QPdfWriter writer(QString::fromStdString(pdf.string()));
    writer.setResolution(300);
    forms::PrintSetup setup;
    setup.user = "alice";
    setup.start = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30));
    ASSERT_EQ(forms::printList(request(PO_PRINT, PO_PAGE_HEADER), writer, setup), 0u);
  }
  const fs::path txt = dir_ / "list.txt";
  ASSERT_EQ(::system(("pdftotext -layout " + pdf.string() + " " + txt.string()).c_str()), 0);
  const std::string t = readFile(txt);
  // "Page 2" together with Virus119, the last row, shows that the list runs on over a page break
  // to its end.
  for (const char* want : {"alice", "Page 1", "Page 2", "Task:", "Daily scan", "Date:", "2026",
                           "Name", "Virus", "Folder", "item0.exe", "Virus119", "/data/folder7"}) {
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t.substr(0, 2000);
  }
  // The columns keep their order on a line.
  const size_t line = t.find("item5.exe");
  // Stops here when the row is missing, since substr with npos as its start would throw.
  ASSERT_NE(line, std::string::npos);
  const size_t end = t.find('\n', line);
  const std::string row = t.substr(line, end - line);
  EXPECT_LT(row.find("item5.exe"), row.find("Virus5"));
  EXPECT_LT(row.find("Virus5"), row.find("/data/folder5"));

  // Only the selection, without a header.
  const fs::path sel = dir_ / "sel.pdf";
  {
    QPdfWriter writer(QString::fromStdString(sel.string()));
    forms::PrintSetup setup;
    // Printing takes the selection from the setup, not from PO_SELECTED_ONLY: the options below
    // are 0, which also leaves out the page header.
    setup.selectionOnly = true;
    ASSERT_EQ(forms::printList(request(PO_PRINT, 0), writer, setup), 0u);
  }
  ASSERT_EQ(::system(("pdftotext -layout " + sel.string() + " " + txt.string()).c_str()), 0);
  const std::string s = readFile(txt);
  EXPECT_NE(s.find("item1.exe"), std::string::npos);
  EXPECT_NE(s.find("item3.exe"), std::string::npos);
  // "item1.exe" is not part of "item10.exe" or "item11.exe", so these searches cannot be met by a
  // longer name.
  EXPECT_EQ(s.find("item2.exe"), std::string::npos);
  EXPECT_EQ(s.find("Page"), std::string::npos);
}
