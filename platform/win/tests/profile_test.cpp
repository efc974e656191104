/*
 * Checks reading and writing of INI files through the plat calls, with each test working on files
 * in its own TempDir. Single values are mostly read through get, which hides the buffer handling,
 * while splitList unpacks the calls that return several strings in one buffer. Writes are judged
 * by the exact bytes left in the file or by reading keys back. The later tests cover what lies
 * outside a single call: files changed between reads, two processes writing at once, and owner and
 * mode after a rewrite.
 */
#include "platform/win/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/tests/test_support.h"

namespace {

using plat_test::readText;
using plat_test::TempDir;
using plat_test::writeText;

// The default DEF tells a missing key from an existing empty one, which reads as an empty string.
// The text is cut by the returned count and not at the first zero, so a wrong count shows up in
// the comparison.
std::string get(const std::string& file, const char* section, const char* key,
                const char* def = "DEF", u32 size = 520) {
  std::vector<char> buf(size + 1, '#');
  u32 n = plat::getPrivateProfileString(section, key, def, buf.data(), size, file.c_str());
  // The count leaves out the ending zero, so even a cut value reports at most size - 1.
  EXPECT_LT(n, size);
  return std::string(buf.data(), n);
}

// Here n counts the zero after each string but not the extra one closing the list. S1, S2 and S3
// give n = 9, and i runs 0, 3, 6, 9.
std::vector<std::string> splitList(const char* p, u32 n) {
  std::vector<std::string> out;
  for (u32 i = 0; i < n;) {
    std::string s(p + i);
    out.push_back(s);
    i += static_cast<u32>(s.size()) + 1;
  }
  return out;
}

TEST(Profile, WindowsReadRules) {
  TempDir dir;
  std::string f = dir.file("a.ini");
  writeText(f,
            "orphan=1\r\n"
            "[Server]\r\n"
            "  Name = value with spaces  \r\n"
            "name=second\r\n"
            "Quoted=\"  in quotes  \"\r\n"
            "Single='x'\r\n"
            "Half=\"open\n"
            "; Comment=1\r\n"
            "Empty=\r\n"
            "bare\r\n"
            "[server]\n"
            "Late=1\n"
            "[Other]\r\n"
            "Name=other");
  // Quotes go only as a matching pair, so Half keeps its opening one. The key orphan stands before
  // the first section and is found in none.
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"SERVER", "name", "value with spaces"},  // case-insensitive, trimmed, first match
      {"Server", "Quoted", "  in quotes  "},
      {"Server", "Single", "x"},
      {"Server", "Half", "\"open"},
      {"Server", "Comment", "DEF"},
      {"Server", "; Comment", "DEF"},
      {"Server", "Empty", ""},
      {"Server", "bare", ""},
      {"Server", "Late", "DEF"},  // second section of the same name is never consulted
      {"Server", "orphan", "DEF"},
      {"Other", "Name", "other"},  // last line without a line end
      {"Missing", "Name", "DEF"},
  };
  for (auto& c : cases) EXPECT_EQ(get(f, c.section, c.key), c.want) << c.section << "/" << c.key;
  // A file that does not exist yields the default, which loses its trailing blanks.
  EXPECT_EQ(get(dir.file("none.ini"), "a", "b", "dflt  "), "dflt");
}

TEST(Profile, TruncationAndLists) {
  TempDir dir;
  std::string f = dir.file("a.ini");
  writeText(f, "[S1]\r\nk1=abcdef\r\nk2=x\r\n[S2]\r\n[S3]\r\n");
  EXPECT_EQ(get(f, "S1", "k1", "", 4), "abc");
  char buf[64];
  u32 n = plat::getPrivateProfileSectionNames(buf, sizeof buf, f.c_str());
  EXPECT_EQ(splitList(buf, n), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(buf[n], '\0');
  n = plat::getPrivateProfileString("s1", nullptr, "", buf, sizeof buf, f.c_str());
  EXPECT_EQ(splitList(buf, n), (std::vector<std::string>{"k1", "k2"}));
  n = plat::getPrivateProfileSection("S1", buf, sizeof buf, f.c_str());
  EXPECT_EQ(splitList(buf, n), (std::vector<std::string>{"k1=abcdef", "k2=x"}));
  // A list that does not fit is cut and ends with two zeros; the result is size - 2.
  n = plat::getPrivateProfileSectionNames(buf, 5, f.c_str());
  // Size 5 leaves 3 characters before the two zeros: S, 1 and the zero ending S1. Nothing of S2
  // remains.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 5), std::string("S1\0\0\0", 5));
  // The key exists but abcdef does not start with a number, so the result is 0; 7 is returned only
  // when the key is missing.
  EXPECT_EQ(plat::getPrivateProfileInt("S1", "k1", 7, f.c_str()), 0);
  EXPECT_EQ(plat::getPrivateProfileInt("S1", "nokey", 7, f.c_str()), 7);
}

TEST(Profile, WritesKeepTheRestAndDelete) {
  TempDir dir;
  std::string f = dir.file("w.ini");
  writeText(f, "; head\n[A]\nx=1\n\n[B]\ny=2\n");
  ASSERT_TRUE(plat::writePrivateProfileString("a", "X", "10", f.c_str()));
  ASSERT_TRUE(plat::writePrivateProfileString("A", "z", "3", f.c_str()));
  ASSERT_TRUE(plat::writePrivateProfileString("C", "w", "4", f.c_str()));
  ASSERT_TRUE(plat::writePrivateProfileString("B", "y", nullptr, f.c_str()));
  // The key x keeps its old spelling, z lands before the blank line that ends its section, and B
  // stays although it is now empty. LF line ends become CRLF.
  EXPECT_EQ(readText(f), "; head\r\n[A]\r\nx=10\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
  // A null key removes the whole section including its blank line; the comment above it stays.
  ASSERT_TRUE(plat::writePrivateProfileString("A", nullptr, nullptr, f.c_str()));
  EXPECT_EQ(readText(f), "; head\r\n[B]\r\n[C]\r\nw=4\r\n");
  // Texts that would change the file's structure are refused.
  EXPECT_FALSE(plat::writePrivateProfileString("B", "k", "1\r\n[C]", f.c_str()));
  EXPECT_FALSE(plat::writePrivateProfileString("B", "k=j", "1", f.c_str()));
  EXPECT_FALSE(plat::writePrivateProfileString("B]", "k", "1", f.c_str()));
  EXPECT_FALSE(plat::writePrivateProfileString("B", "k", "1", dir.file("no/such.ini").c_str()));
}

TEST(Profile, CacheSeesReplacementsAndInPlaceEdits) {
  TempDir dir;
  std::string f = dir.file("c.ini");
  writeText(f, "[S]\nk=1\n");
  EXPECT_EQ(get(f, "S", "k"), "1");
  ASSERT_TRUE(plat::writePrivateProfileString("S", "k", "2", f.c_str()));
  EXPECT_EQ(get(f, "S", "k"), "2");
  writeText(f, "[S]\nk=33\n");  // edited in place: size changes
  EXPECT_EQ(get(f, "S", "k"), "33");
  // Both texts are 9 bytes long, so the size alone cannot reveal this change.
  std::string other = dir.file("other.ini");
  writeText(other, "[S]\nk=44\n");
  ASSERT_EQ(::rename(other.c_str(), f.c_str()), 0);  // replaced by another program, same size
  EXPECT_EQ(get(f, "S", "k"), "44");
  ASSERT_EQ(::unlink(f.c_str()), 0);
  EXPECT_EQ(get(f, "S", "k"), "DEF");
}

TEST(Profile, TwoProcessesWritingLoseNothing) {
  TempDir dir;
  std::string f = dir.file("shared.ini");
  constexpr int kWrites = 60;
  // Each write must carry over what the other child has stored. If reading and replacing the file
  // were not one step across processes, some of the 120 keys could vanish.
  ASSERT_TRUE(plat_test::runChildren(2, [&](int p) {
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "p" + std::to_string(p) + "k" + std::to_string(i);
      ok &= plat::writePrivateProfileString("S", key.c_str(), std::to_string(i).c_str(), f.c_str());
    }
    return ok;
  }));
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "p" + std::to_string(p) + "k" + std::to_string(i);
      EXPECT_EQ(get(f, "S", key.c_str()), std::to_string(i)) << key;
    }
}

TEST(Profile, RewriteKeepsOwnerAndMode) {
  TempDir dir;
  std::string f = dir.file("owned.ini");
  writeText(f, "[S]\r\nk=1\r\n");
  ::chmod(f.c_str(), 0640);
  // Giving a file to another user needs root, so owner and group are checked only then.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(f.c_str(), 1234, 5678), 0);
  }
  ASSERT_TRUE(plat::writePrivateProfileString("S", "k", "2", f.c_str()));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

}  // namespace
