/*
 * Compares the text reports the library writes with fixed expected texts, byte for byte. The
 * fixture loads the English module for the wording and pins the clock, time zone and C locale, so
 * dates and durations come out the same on any machine. A report is created under a name, fed with
 * results, found items, operations and counters, and then freed, which writes the closing lines;
 * only after that is the file read back. The remaining tests cover how names are built and what
 * happens when there is no report to write to.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "client/sync/tests/language_env.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

constexpr time_t kStart = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
time_t g_now = kStart;
// Handed to the library as its clock; a test lets time pass by assigning g_now.
time_t fixedClock() { return g_now; }

class Report : public synctest::EnglishLoaded {
 protected:
  void SetUp() override {
    EnglishLoaded::SetUp();
    // The golden texts are written in the C locale's time format, in UTC.
    std::setlocale(LC_ALL, "C");
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer from getenv. hadTz_ keeps an
    // unset TZ apart from an empty one, which mean different things to tzset.
    oldTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = kStart;
    qn::setReportClock(fixedClock);
  }
  void TearDown() override {
    qn::setReportClock(nullptr);
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    EnglishLoaded::TearDown();
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Builds a found item as a scan would report it: flags hold the kind of finding and, shifted by
  // FOUND_OP_SHIFT, the operation done on it; bits say what changed. The strcpy calls check no
  // length, so names must fit their fields.
  static FoundItem item(const char* name, u32 flags, u32 status = 0, u32 bits = 0,
                        const char* virus = "") {
    FoundItem it{};
    std::strcpy(it.name, name);
    it.flags = flags;
    it.status = status;
    it.value316 = bits;
    std::strcpy(reinterpret_cast<char*>(it.data), virus);
    return it;
  }
  static MessageBody result(const char* name, u32 status) {
    MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380);
    b.setStatus(status);
    b.setText(kResultObjectName, kResultObjectNameSize, name);
    return b;
  }
  std::string oldTz_;
  bool hadTz_ = false;
};

TEST_F(Report, NamesOfReportFiles) {
  char out[260];
  // With "*" the name comes from the title. Each character unfit for a file name turns into one
  // space: the colon joins the space after it, and "*?/" gives three.
  ASSERT_EQ(sclCreateReportFileName(out, "*", "Scan: C*?/x"), 0u);
  EXPECT_EQ(std::string(out), root_ + "/rw/Scan  C   x.rpt");
  // The slashes become spaces too, so the dots stay part of a plain name and cannot lead out of
  // the folder.
  ASSERT_EQ(sclCreateReportFileName(out, "*", "../../etc/passwd"), 0u);
  EXPECT_EQ(std::string(out), root_ + "/rw/.. .. etc passwd.rpt");
  ASSERT_EQ(sclCreateReportFileName(out, "daily", "t"), 0u);
  EXPECT_EQ(std::string(out), root_ + "/rw/daily.rpt");  // the log folder defaults to RW
  ASSERT_EQ(sclCreateReportFileName(out, "daily.log", "t"), 0u);
  EXPECT_EQ(std::string(out), root_ + "/rw/daily.log");
  setenv("QN_REPORT_TEST_DIR", "/var/reports", 1);
  // Variables between percent signs are expanded. The result is an absolute path, which is used as
  // it is, without a folder or ".rpt" added.
  ASSERT_EQ(sclCreateReportFileName(out, "%QN_REPORT_TEST_DIR%/a", "t"), 0u);
  EXPECT_STREQ(out, "/var/reports/a");
  unsetenv("QN_REPORT_TEST_DIR");
  // The slash and 300 letters make 301 characters, too many for the 260 of the buffer; the call
  // fails and leaves an empty name.
  EXPECT_EQ(sclCreateReportFileName(out, ("/" + std::string(300, 'x')).c_str(), "t"), 206u);
  EXPECT_STREQ(out, "");
}

TEST_F(Report, GoldenReport) {
  char path[260];
  ASSERT_EQ(sclCreateReportFileName(path, "*", "Daily"), 0u);
  // The third argument decides how the file is opened: 2 starts this new report, 4 appends to it
  // in the second run below, and 3 gives no report when the file is missing.
  ReportFile f = sclCreateReportFile(path, "Daily", 2, 0);
  ASSERT_NE(f, kNoReportFile);

  // The status picks the line: 0 is OK, RC_NOT_SCANNED is a skipped file, and another value is
  // printed as an error number.
  for (auto [name, status] :
       {std::pair{"/srv/clean.txt", 0u}, {"/srv/skip.bin", RC_NOT_SCANNED}, {"/srv/locked", 5u}}) {
    MessageBody b = result(name, status);
    sclProcessReport(f, nullptr, &b);
  }
  // The marker between archive and member is shown as a plain slash. A status other than 0 wins
  // over the virus flag, as with error 32; several change bits are joined by commas; and the item
  // with neither flag writes no line at all.
  const FoundItem items[] = {
      item("/srv/a.zip\\??m??\\eicar.com", FOUND_VIRUS, 0, 0, "Eicar"),
      item("/srv/noname.exe", FOUND_VIRUS),
      item("/srv/attr", FOUND_CHANGED, 0, 0x10),
      item("/srv/new", FOUND_CHANGED, 0, 0x1),
      item("/srv/gone", FOUND_CHANGED, 0, 0x2),
      item("/srv/many", FOUND_CHANGED, 0, 0x200 | 0x20 | 0x100),
      item("/srv/failed", FOUND_VIRUS, 32),
      item("/srv/neither", 0),
  };
  for (const FoundItem& it : items) sclProcessReport(f, &it, nullptr);

  FoundItem deleted = item("/srv/x", FOUND_VIRUS | (FOUND_OP_DELETE << FOUND_OP_SHIFT));
  FoundItem moveFailed = item("/srv/y", FOUND_VIRUS | (FOUND_OP_MOVE << FOUND_OP_SHIFT), 5);
  FoundItem moved = item("/srv/y", FOUND_VIRUS | (FOUND_OP_MOVE << FOUND_OP_SHIFT));
  // The item only points at this array, so it has to live until the item has been reported.
  char target[] = "/tmp/q";
  moved.moveTarget = target;
  FoundItem repaired = item("/srv/z", FOUND_VIRUS | (FOUND_OP_REPAIR << FOUND_OP_SHIFT));
  FoundItem accepted = item("/srv/w", FOUND_CHANGED | (FOUND_OP_ACCEPT << FOUND_OP_SHIFT));
  for (const FoundItem* it : {&deleted, &moveFailed, &moved, &repaired}) {
    EXPECT_EQ(sclProcessOper(f, it), 1u);
  }
  EXPECT_EQ(sclProcessOper(f, &accepted), FOUND_OP_ACCEPT);  // no line for an accept

  const u32 counters[11] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 11};
  // Bit n of the mask selects counters[n]: 47 is binary 101111, so entries 0 to 3 and 5 are
  // printed, and entry 4, the changed files, is left out.
  sclReportSummaryTable(f, 47, counters);
  // Writes string 9242 of the language module with 3 as its value, hence the second "Number of
  // opened files" line in the expected text.
  EXPECT_EQ(sclProcessReportPar(f, 9242, 3, 0), 1u);
  g_now = kStart + 25 * 3600 + 61;  // over a day: every hour is shown
  // The duration runs from the start time passed here to the clock's present time: 25 hours and 61
  // seconds show as 25 hours, 1 minute and 1 second. The handle is reset through the pointer.
  EXPECT_EQ(sclFreeReportFile(&f, kStart), 1u);
  EXPECT_EQ(f, kNoReportFile);

  EXPECT_EQ(read(path),
            "*\r\n* Quarn32 Report File\r\n* This file was automatically generated\r\n*\r\n"
            "* Processing task 'Daily'.\r\n* Started on Tue Nov 14 22:13:20 2023.\r\n*\r\n\r\n"
            "/srv/clean.txt [+] is OK\r\n"
            "/srv/skip.bin [-] file type or area not set\r\n"
            "/srv/locked [E] not tested due to error 5\r\n"
            "/srv/a.zip/eicar.com [L] Eicar\r\n"
            "/srv/noname.exe [L] ??? UNKNOWN ???\r\n"
            "/srv/attr [A] attributes\r\n"
            "/srv/new [A] new file\r\n"
            "/srv/gone [D] deleted file\r\n"
            "/srv/many [A] security descriptor, time(s), content\r\n"
            "/srv/failed [E] not tested due to error 32\r\n"
            "File \"/srv/x\" was deleted.\r\n"
            "Error has occured while moving/renaming file \"/srv/y\".\r\n"
            "File \"/srv/y\" was moved into \"/tmp/q\".\r\n"
            "File \"/srv/z\" was repaired.\r\n"
            "\r\n"
            "Number of opened files: 10\r\n"
            "Number of tested files: 9\r\n"
            "Number of tested folders: 8\r\n"
            "Number of infected files: 7\r\n"
            "Number of not tested files due to error : 5\r\n"
            "Number of opened files: 3\r\n"
            "\r\n*\r\n* Processing end on Wed Nov 15 23:14:21 2023.\r\n"
            "* Processing time was 25 hours, 1 minutes and 1 seconds.\r\n*\r\n");

  // A second run appends behind the short separator; no time passed: only the seconds.
  f = sclCreateReportFile(path, "Daily", 4, 0);
  ASSERT_NE(f, kNoReportFile);
  // The lines follow the report's own order, not that of the bits: bit 10, accepted, comes before
  // bit 9, deleted, and bit 7, moved, before bit 8, repaired.
  sclReportSummaryTable(f, 0x400 | 0x200 | 0x80 | 0x100 | 0x10, counters);
  ASSERT_EQ(sclFreeReportFile(&f, g_now), 1u);
  const std::string all = read(path);
  // Two lone star lines before the task line occur only where the second run begins; in the first
  // run the line above the single star is text.
  const std::string second = all.substr(all.rfind("*\r\n*\r\n* Processing task"));
  EXPECT_EQ(second,
            "*\r\n*\r\n* Processing task 'Daily'.\r\n* Started on Wed Nov 15 23:14:21 2023.\r\n"
            "*\r\n\r\n\r\n"
            "Number of changed files: 6\r\n"
            "Number of accepted files: 11\r\n"
            "Number of deleted files: 1\r\n"
            "Number of renamed/moved files: 3\r\n"
            "Number of repaired files: 2\r\n"
            "\r\n*\r\n* Processing end on Wed Nov 15 23:14:21 2023.\r\n"
            "* Processing time was 0 seconds.\r\n*\r\n");
}

TEST_F(Report, NoReportFileDoesNothing) {
  FoundItem it = item("/srv/x", FOUND_VIRUS | (FOUND_OP_DELETE << FOUND_OP_SHIFT));
  MessageBody b = result("/srv/x", 0);
  sclProcessReport(kNoReportFile, &it, &b);
  EXPECT_EQ(sclProcessReportPar(kNoReportFile, 9242, 1, 2), 0u);
  // Where no line is written the operation code itself is returned, as for the accept in the
  // golden report.
  EXPECT_EQ(sclProcessOper(kNoReportFile, &it), FOUND_OP_DELETE);
  const u32 counters[11] = {};
  sclReportSummaryTable(kNoReportFile, 0xFFFF, counters);
  ReportFile none = kNoReportFile;
  EXPECT_EQ(sclFreeReportFile(&none, 0), 0u);
  // Files that cannot be opened as asked give no report.
  EXPECT_EQ(sclCreateReportFile((root_ + "/missing/dir/x.rpt").c_str(), "t", 2, 0), kNoReportFile);
  EXPECT_EQ(sclCreateReportFile((root_ + "/rw/none.rpt").c_str(), "t", 3, 0), kNoReportFile);
  // A link planted where the report goes is not followed.
  const std::string target = root_ + "/victim";
  // The content would show both a truncation and an appended report.
  std::ofstream(target) << "keep";
  synctest::fs::create_symlink(target, root_ + "/rw/planted.rpt");
  EXPECT_EQ(sclCreateReportFile((root_ + "/rw/planted.rpt").c_str(), "t", 4, 0), kNoReportFile);
  EXPECT_EQ(read(target), "keep");
  // Nor is a pipe, whose reader would get the report.
  const std::string fifo = root_ + "/rw/pipe.rpt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // O_NONBLOCK lets this open return although nobody writes yet. With a reader in place a writer
  // could open the pipe, so the refusal below is due to the kind of file.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(sclCreateReportFile(fifo.c_str(), "t", 4, 0), kNoReportFile);
  char c;
  // 0 means that no writer has the pipe open and -1 that nothing has arrived; a positive count
  // would mean report text came through.
  EXPECT_LE(::read(reader, &c, 1), 0);
  ::close(reader);
}

}  // namespace
