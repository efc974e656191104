/*
 * Tests the log dumper at three levels: the sentence made from one record body, the wrapping of a
 * text, and a whole run over a file. The helpers build a log from the inside out: a record body,
 * then its scrambled form behind a key and a length, then the file header. A run writes into a
 * memory stream, so the tests can compare its return code and its text. One test lets the logging
 * library write the file instead, which holds the dumper to what the real writer produces.
 */
#include "maint/logdump/log_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/binlog.h"
#include "core/checksums.h"
#include "core/folders.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/byte_order.h"

namespace {

using qn::logdump::LogDumpFormatRecord;
using qn::logdump::LogDumpMain;
using qn::logdump::LogDumpWrap;

struct DumpRun {
  u32 rc;
  std::string out;
};

// An empty name stands for a missing argument: argc is then 1, although argv still has two
// entries.
DumpRun dump(const std::string& file) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  const char* argv[] = {"QnLogDump", file.c_str()};
  u32 rc = LogDumpMain(file.empty() ? 1 : 2, argv, out);
  // The stream must be closed before buf and len are read, since open_memstream brings them up to
  // date only on a flush or close. The buffer then belongs to the caller, so it is copied and
  // freed.
  std::fclose(out);
  DumpRun r{rc, std::string(buf, len)};
  std::free(buf);
  return r;
}

// One unscrambled body: the 16-byte head and the payload.
std::string body(u16 kind, const std::string& payload, u16 declared = 0xFFFF) {
  // The head is three 32-bit words at 0, 4 and 8, the kind at 12 and the payload size at 14, all
  // little-endian. A declared size of 0xFFFF means the real one; another value is stored as given,
  // so a test can claim 4 bytes for the 3 of "abc".
  std::string b(16, '\0');
  u8* p = reinterpret_cast<u8*>(b.data());
  plat::storeLe32(p, 8);
  plat::storeLe32(p + 4, 1234);
  plat::storeLe32(p + 8, 77);
  plat::storeLe16(p + 12, kind);
  plat::storeLe16(p + 14, declared == 0xFFFF ? static_cast<u16>(payload.size()) : declared);
  return b + payload;
}

// A framed, scrambled record as the writer makes it.
std::string frame(const std::string& b, u16 key = 17, int lengthOverride = -1) {
  // Only the body is scrambled. The key and the length before it stay readable, because a reader
  // needs both to undo the rest. A lengthOverride of 0 or more replaces the true length, for
  // frames that must be refused.
  std::string s = b;
  aSimpleCipher(reinterpret_cast<u8*>(s.data()), static_cast<u32>(s.size()), key);
  std::string f(4, '\0');
  plat::storeLe16(reinterpret_cast<u8*>(f.data()), key);
  plat::storeLe16(reinterpret_cast<u8*>(f.data()) + 2,
                  static_cast<u16>(lengthOverride >= 0 ? lengthOverride : s.size()));
  return f + s;
}

// Gives 20 bytes: a 16-byte stamp and the base time. With the filler the dumper reads on and notes
// that the file was not closed; with the 'Z' bytes it must stop with 13.
std::string header(bool filler = true) {
  std::string h = filler ? std::string(kLogStampFiller, 16) : std::string(16, 'Z');
  std::string t(4, '\0');
  plat::storeLe32(reinterpret_cast<u8*>(t.data()), 0);  // 1970-01-01
  return h + t;
}

std::string fmt(u16 kind, const std::string& payload) {
  std::string b = body(kind, payload);
  return LogDumpFormatRecord(reinterpret_cast<const u8*>(b.data()), static_cast<u32>(b.size()));
}

std::string u32s(std::initializer_list<u32> words) {
  std::string s;
  for (u32 w : words) {
    char b[4];
    plat::storeLe32(reinterpret_cast<u8*>(b), w);
    s.append(b, 4);
  }
  return s;
}

// The payload is a zero word and a 308-byte record, 312 bytes in all, which is the size the case
// with command 9 prints. The target is laid over the zeros from offset 4, so it stays
// zero-terminated and the record keeps its length.
std::string command(u32 word, const std::string& target) {
  std::string rec(308, '\0');
  rec.replace(4, target.size(), target);
  plat::storeLe32(reinterpret_cast<u8*>(rec.data()) + 264, word);
  return u32s({0}) + rec;
}

// Some inputs need decoding by hand. In kind 3 the word 0x00010002 prints as 1.2, high half first.
// In kind 10 the word 5 has bits 1 and 4 set and prints as 1, 0, 1. In kind 14 the top bit turns
// an action into its delete form. The "\11" in kind 12 is octal, so the id is 9.
TEST(LogDumpFormat, SentencesByKind) {
  struct Case {
    u16 kind;
    std::string payload;
    std::string text;
  } cases[] = {
      {1, std::string("hello\0", 6), "hello"},
      {1, std::string("\0", 1), "Unknown record ID=1. Dynamic data size=1 bytes"},
      {2, std::string("\1Worker\0", 8), "Starting thread name is \"Worker\"."},
      {2, std::string("\0Worker\0", 8), "Thread \"Worker\" was stopped."},
      {3, u32s({1234, 0x00010002, 0x00030004, 0x00050006, 0x00070008}) + std::string("a.dll\0", 6),
       "File \"a.dll\" size is 1234 bytes. File version is 1.2.3.4 and product version is "
       "5.6.7.8."},
      {8, std::string("\1UseLog\0", 8), "UseLog value is true"},
      {8, std::string("\0UseLog\0", 8), "UseLog value is false"},
      {9, u32s({2}) + std::string("Open\0", 5), "Open result is 2 - The file was not found."},
      {10, u32s({5, 60, 0, 0}),
       "Automatic=1, Manual=0, Command line=1, Interval=60, Last Update in UTC=Thu Jan  1 "
       "00:00:00 1970"},
      {11, u32s({1}), "qnRefresh is working in UPDATE mode"},
      {11, u32s({2}), "qnRefresh is working in INSTALL mode"},
      {11, u32s({7}), "qnRefresh can NOT recognize working mode"},
      {12, std::string("\1http://x\0", 10), "Source address=http://x"},
      {12, std::string("\2/w\0", 4), "Working folder=/w"},
      {12, std::string("\3k\0", 3), "Keep filename=k"},
      {12, std::string("\11k\0", 3), "Unknown ID=k"},
      {13, std::string("\0", 1), "Using internet protocol to update process"},
      {13, "\1", "Using file sharing protocol to update process"},
      {13, "\5", "Using unknown protocol to update process"},
      {14, command(0, "/opt/a"), "Update of /opt/a"},
      {14, command(0x80000000u, "/opt/a"), "Delete of /opt/a"},
      {14, command(1, "-x"), "Execute with parameters -x"},
      {14, command(2, "HKLM\\k"), "Set registry HKLM\\k"},
      {14, command(0x80000002u, "HKLM\\k"), "Delete registry HKLM\\k"},
      {14, command(3, "s=k"), "Set INI s=k"},
      {14, command(0x80000003u, "s=k"), "Delete INI s=k"},
      {14, command(9, "x"), "Unknown record ID=14. Dynamic data size=312 bytes"},
      // Payloads too short for their kind, and an unknown kind.
      {3, u32s({1}), "Unknown record ID=3. Dynamic data size=4 bytes"},
      {14, u32s({1, 2}), "Unknown record ID=14. Dynamic data size=8 bytes"},
      {6, "abc", "Unknown record ID=6. Dynamic data size=3 bytes"},
      // A text without its zero ends with the payload.
      {1, "abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.kind, c.payload), c.text) << "kind " << c.kind;
}

// With an indent of 4 and lines of at most 79 characters, 75 remain for text: twelve words of five
// letters take 71 with their blanks, and a thirteenth would need 77. In the case of 80 letters, 77
// fit behind the two blanks and 3 go to the next line.
TEST(LogDumpWrap, BreaksAtBlanksUnderTheIndent) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += (i ? " " : "") + std::string("abcde");
  std::string out = LogDumpWrap("    ", text);
  auto lines = qntest::splitLines(out);
  ASSERT_GT(lines.size(), 2u);
  // Joined again with one blank for each break, the lines must give back the text, so a lost or
  // doubled word shows.
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (i + 1 == lines.size()) {
      EXPECT_EQ(l, "");  // the empty line after the text
      continue;
    }
    EXPECT_LE(l.size(), 79u);
    EXPECT_EQ(l.substr(0, 4), "    ");
    EXPECT_NE(l.back(), ' ');
    joined += (joined.empty() ? "" : " ") + l.substr(4);
  }
  EXPECT_EQ(joined, text);
  // A word longer than the room is cut; white space at a break is dropped.
  EXPECT_EQ(LogDumpWrap("  ", std::string(80, 'x')), "  " + std::string(77, 'x') + "\n  xxx\n\n");
  EXPECT_EQ(LogDumpWrap(" ", "short"), " short\n\n");
}

// The tests work in a scratch directory. write() uses the same name on each call, so a file has to
// be dumped before the next one is written.
class LogDumpFile : public ::testing::Test {
 protected:
  std::string write(const std::string& data) {
    std::string path = dir / "t.log";
    qntest::writeFile(path, data);
    return path;
  }
  qntest::ScratchDir dir;
};

TEST_F(LogDumpFile, LogWrittenByTheLibrary) {
  ::setenv("Quarn32_LOGPath", dir.path().c_str(), 1);
  // The folders are read again after the variable is set, so that the log goes to the scratch
  // directory, and once more after it is unset, so that later tests in this process do not keep
  // that directory.
  qn::reloadProcessFolders();
  CLogSession* s = alogStart("Quarn32", true);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 11; ++i) alogLogInfo(s, ("entry " + std::to_string(i)).c_str());
  alogOperationResultInfo(s, 5, "Start");
  // The log is stopped before it is dumped, as the checks below expect no word of an unclosed
  // file.
  alogStop(&s);
  ::unsetenv("Quarn32_LOGPath");
  qn::reloadProcessFolders();

  // Records count from 1 and entries from 0, so "entry 9" is record 10, the first whose number has
  // two digits and whose text moves one column to the right.
  DumpRun r = dump(dir / "Quarn32.log");
  EXPECT_EQ(r.rc, 0u) << r.out;
  EXPECT_EQ(
      r.out.find("Quarn32 Binary LOG File Interpreter\n" + std::string(35, '-') + "\n\nUsing "),
      0u);
  EXPECT_EQ(r.out.find("not successfuly closed"), std::string::npos);
  EXPECT_NE(r.out.find("Log base UTC is "), std::string::npos);
  EXPECT_NE(r.out.find("Records:\n\n 1. thread="), std::string::npos);
  EXPECT_NE(r.out.find("\n    entry 0\n\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n 10. thread="), std::string::npos);
  EXPECT_NE(r.out.find("\n     entry 9\n\n"), std::string::npos);  // 5 blanks from record 10
  EXPECT_NE(r.out.find("     Start result is 5 - Access is denied."), std::string::npos);
}

// A file that ends inside a frame or a record still returns 0 with the whole records before it. A
// header cut short gives 30, and a wrong stamp or an impossible length gives 13. Records ahead of
// a bad length are still printed, so those cases expect one.
TEST_F(LogDumpFile, DamagedFiles) {
  // This record takes 23 bytes: 4 of frame, 16 of head and 3 of payload. Its first 9 bytes
  // therefore end inside the head, and its first 3 inside the frame.
  const std::string good = frame(body(1, std::string("ok\0", 3)));
  struct Case {
    const char* name;
    std::string data;
    u32 rc;
    int records;
  } cases[] = {
      {"header only", header(), 0, 0},
      {"filler: not closed", header() + good + good, 0, 2},
      {"record cut short", header() + good + good.substr(0, 9), 0, 1},
      {"frame cut short", header() + good + good.substr(0, 3), 0, 1},
      {"header cut short", header().substr(0, 18), 30, 0},
      {"wrong stamp, no filler", header(false) + good, 13, 0},
      {"length below the head", header() + good + frame(body(1, ""), 3, 15), 13, 1},
      {"length above the largest body", header() + good + frame(body(1, "x"), 3, 1041), 13, 1},
      {"payload past the body", header() + good + frame(body(1, "abc", 4)), 13, 1},
  };
  for (const auto& c : cases) {
    DumpRun r = dump(write(c.data));
    EXPECT_EQ(r.rc, c.rc) << c.name << "\n" << r.out;
    int records = 0;
    // Each printed record has one ". thread=" in its title line, so the hits give the number of
    // records; ++p steps past the last hit.
    for (size_t p = 0; (p = r.out.find(". thread=", p)) != std::string::npos; ++p) ++records;
    EXPECT_EQ(records, c.records) << c.name << "\n" << r.out;
    if (c.rc) {
      EXPECT_NE(r.out.find("Returned with error code " + std::to_string(c.rc) + " - "),
                std::string::npos)
          << c.name;
    }
  }
  DumpRun filler = dump(write(header() + good));
  EXPECT_NE(filler.out.find("Data file was not successfuly closed.\n"), std::string::npos);
  EXPECT_NE(filler.out.find("Log base UTC is Thu Jan  1 00:00:00 1970\n"), std::string::npos);
}

// A missing argument ends with 87 before a file is named. A missing file ends with 2 after the
// "Using" line, so the reader can see which path was tried.
TEST_F(LogDumpFile, MissingArgumentAndFile) {
  DumpRun none = dump("");
  EXPECT_EQ(none.rc, 87u);
  EXPECT_EQ(none.out.find("Using"), std::string::npos);
  DumpRun missing = dump(dir / "nothing.log");
  EXPECT_EQ(missing.rc, 2u);
  // The / binds tighter than the +, so the path is built first and then joined to the text.
  EXPECT_NE(missing.out.find("Using " + dir / "nothing.log" + " as input LOG file.\n"),
            std::string::npos);
  EXPECT_NE(missing.out.find("Returned with error code 2 - "), std::string::npos);
}

}  // namespace
