/*
 * Checks the matcher, the name test and the drive-form conversion against literal cases. List
 * items are written in capitals because they are compared as they stand, while names are in mixed
 * case to show that the name test raises them. The table rows use EXPECT, so one failing row does
 * not hide the rest.
 */
#include "Kernel/QnWatchSys/core/name_tests.h"

#include <gtest/gtest.h>

namespace qnwatch {
namespace {

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"DO?", "DOC", true},
      {"DO?", "DO", true},
      {"OV?", "OV", true},
      {"DO?", "DOCX", false},
      // "?" at the end of the text ends the match only when nothing but wildcards follows.
      {"A?B", "A", false},
      {"A??", "A", true},
      {"A?*", "A", true},
      {"*\\PAGEFILE.SYS", "C:\\WINNT\\PAGEFILE.SYS", true},
      {"*\\PAGEFILE.SYS", "C:\\PAGEFILE.SYS.OLD", false},
      {"?:\\CONFIG.SYS", "D:\\CONFIG.SYS", true},
      {"?:\\CONFIG.SYS", "D:\\DOS\\CONFIG.SYS", false},
      {"?:\\RECYCLE?\\*", "C:\\RECYCLED\\DC1.EXE", true},
      {"?:\\RECYCLE?\\*", "C:\\RECYCLER\\S-1\\X", true},
      {"?:\\RECYCLE?\\*", "C:\\DATA\\RECYCLED\\X", false},
      {"*.TXT", "A.TXT.TXT", true},
      {"", "", true},
      {"", "A", false},
      {"*", "", true},
  };
  // "*.TXT" against "A.TXT.TXT" needs a retry: the star first stops after "A", finds text left
  // over, and moves on to the second ".TXT".
  for (const auto& c : cases)
    EXPECT_EQ(QnWatchWildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(WildcardMatch, StarsStayLinear) {
  // The recursive form takes exponential time on this; the iterative one answers at once.
  std::string pattern;
  // Each of the 40 stars settles at once on the next "A". Only the final "*B" searches, walking
  // the remaining 1960 characters once before it fails.
  for (int i = 0; i < 40; ++i) pattern += "*A";
  pattern += "*B";
  EXPECT_FALSE(QnWatchWildcardMatch(pattern, std::string(2000, 'A')));
}

TEST(NameMatches, ExtensionsAndExceptions) {
  const std::vector<std::string> ext = {"COM", "DO?", "OV?"};
  // The last item starts with a slash, so it can reject "/tmp/skip/x.com" only through the Linux
  // path.
  const std::vector<std::string> exc = {"?:\\RECYCLE?\\*", "*\\PAGEFILE.SYS", "/TMP/SKIP/*"};
  struct Case {
    const char* drive;
    const char* linux;
    bool withExt;
    bool qualifies;
  } cases[] = {
      {"C:\\dir\\x.doc", "/dir/x.doc", true, true},
      {"C:\\dir\\x.Do", "/dir/x.Do", true, true},
      {"C:\\dir\\readme", "/dir/readme", true, false},
      {"C:\\dir\\readme", "/dir/readme", false, true},
      // The last "." lies in a folder name: the extension runs on to the end of the name.
      {"C:\\a.com\\readme", "/a.com/readme", true, false},
      {"C:\\Recycled\\x.com", "/Recycled/x.com", true, false},
      {"D:\\win\\pagefile.sys", "/mnt/d/win/pagefile.sys", false, false},
      {"C:\\tmp\\skip\\x.com", "/tmp/skip/x.com", true, false},
      {"", "/proc/x.com", true, false},
  };
  for (const auto& c : cases) {
    TestedName n{c.drive, c.linux};
    // A null extension list admits every name, so "readme" passes without it and fails with it.
    // The row with no drive form fails although its Linux path ends in ".com".
    EXPECT_EQ(QnWatchNameMatches(n, c.withExt ? &ext : nullptr, &exc), c.qualifies) << c.drive;
  }
}

TEST(DriveForm, DeepestMountGivesTheLetter) {
  // The root comes first in the list, so D: has to win by its longer mount point and not by its
  // position.
  std::vector<plat::Drive> drives(2);
  drives[0].letter = 'C';
  drives[0].mountPoint = "/";
  drives[1].letter = 'D';
  drives[1].mountPoint = "/mnt/d";
  EXPECT_EQ(driveFormName("/home/u/x.doc", drives), "C:\\home\\u\\x.doc");
  EXPECT_EQ(driveFormName("/mnt/d/x.doc", drives), "D:\\x.doc");
  EXPECT_EQ(driveFormName("/mnt/d", drives), "D:\\");
  // Shares the prefix "/mnt/d" but lies in another folder, so it falls back to the root's letter.
  EXPECT_EQ(driveFormName("/mnt/dx/y", drives), "C:\\mnt\\dx\\y");
  EXPECT_EQ(driveFormName("relative", drives), "");
}

}  // namespace
}  // namespace qnwatch
