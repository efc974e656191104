/*
 * Checks the texts the client shows or stores: readable object names, shortened paths, operating
 * system names, the property lists of special tasks and the default folder for moved files.
 * Several checks call both a qn function that returns a value and an scl entry point that fills
 * the caller's buffer, and expect the two to agree. Most tests run a table of cases through one
 * loop. The folder test also changes HOME and XDG_DATA_HOME, which belong to the whole process, so
 * it saves them first and puts them back at the end.
 */
#include "client/sync/client_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/language_env.h"
#include "core/system_info.h"
#include "platform/win/os_release.h"
#include "platform/win/tests/test_support.h"
#include "platform/win/text.h"

namespace {

using ClientText = synctest::EnglishLoaded;

TEST_F(ClientText, FriendFileNames) {
  struct Case {
    const char* name;
    const char* computer;
    std::string expected;
  };
  const std::string own = "\\\\" + std::string(aGetComputer()) + "\\/etc/hosts";
  const Case cases[] = {
      {"\\\\.\\D:\\x", nullptr, "D:\\x"},
      {"*BOOTa", nullptr, "Disc A: Boot Record"},
      {"*MBR0", nullptr, "Master Boot Record 0"},
      {"*MBR", nullptr, "*MBR"},
      {"*UNKNOWN", nullptr, "*UNKNOWN"},
      {"*MAPI:Outlook\\Inbox\\mail", nullptr, "Outlook user mailbox\\Inbox\\mail"},
      {"*mapi:Outlook", nullptr, "Outlook user mailbox"},
      {"*EXCH\\+--\\", nullptr, "Exchange: Public folders"},
      {"*EXCH\\-+-\\", nullptr, "Exchange: Mail boxes"},
      {"*EXCH\\--+\\john\\", nullptr, "Exchange: john"},
      {"*EXCH\\+--\\\\\\\\srv\\pub", nullptr, "\\\\srv\\pub"},
      {"/srv/mail.mbx\\??msg1??\\att.exe", nullptr, "/srv/mail.mbx/att.exe"},
      {"/srv/a.zip\\??broken", nullptr, "/srv/a.zip"},
      {"/srv/a.zip\\dir\\", nullptr, "/srv/a.zip/dir"},
      {"/srv/a.zip\\dir\\x.com", "PC1", "\\\\PC1\\/srv/a.zip/dir/x.com"},
      // A file's own backslash stays doubled, so it never shows as a member, nor a member as it.
      {"/srv/a.zip\\\\x.com", nullptr, "/srv/a.zip\\\\x.com"},
      {"/srv/a\\\\b.zip\\??Z1_00000000??\\x.com\\y", nullptr, "/srv/a\\\\b.zip/x.com/y"},
      {"/srv/end\\\\\\x", nullptr, "/srv/end\\\\/x"},
      {"/home/x/", nullptr, "/home/x/"},
      {"/home/x", "PC1", "\\\\PC1\\/home/x"},
      {"*MEM", "PC1", "\\\\PC1\\Physical memory ("},
      {"*BOOTc", "PC1", "\\\\PC1\\Disc C: Boot Record"},
      {own.c_str(), "PC1", "/etc/hosts"},
      {"\\\\OTHER\\/etc/hosts", "PC1", "\\\\OTHER\\/etc/hosts"},
  };
  for (const Case& c : cases) {
    std::string got = qn::friendFileName(c.name, c.computer);
    // An expected text ending in an open bracket is compared as a prefix only, because what *MEM
    // puts inside the brackets is not fixed here; the closing bracket is checked separately.
    if (c.expected.back() == '(') {
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << " -> " << got;
      EXPECT_EQ(got.back(), ')') << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
    char buf[260];
    // The entry point rewrites its buffer in place, so the name is copied in first.
    plat::copyTruncated(buf, sizeof buf, c.name);
    EXPECT_EQ(sclCreateFriendFileName(buf, c.computer), 0u);
    EXPECT_EQ(std::string(buf), got);
  }
}

TEST_F(ClientText, FriendFileNameIsCutToItsBuffer) {
  char buf[260];
  std::string longName = "/" + std::string(250, 'a');
  std::strcpy(buf, longName.c_str());
  ASSERT_EQ(sclCreateFriendFileName(buf, "COMPUTER"), 0u);
  EXPECT_EQ(std::strlen(buf), 259u);
  EXPECT_EQ(std::string(buf).rfind("\\\\COMPUTER\\/aaa", 0), 0u);
  EXPECT_EQ(qn::friendFileName(longName, "COMPUTER").size(), 2 + 8 + 1 + 251u);
}

// Ten units per character make pixel results easy to predict: the 28-character path measures 280.
int tenPixels(void*, const char*, size_t n) { return static_cast<int>(n) * 10; }

TEST_F(ClientText, PathsAreFittedByPuttingDotsForMiddleFolders) {
  struct Case {
    const char* path;
    int width;
    bool pixels;
    const char* expected;
    int result;
  };
  // Folders give way from the one nearest the file name towards the root. At width 22, replacing
  // gamma gives 26, still too wide, so beta goes too and 21 fits. The root or first folder and the
  // file name are never cut, so width 10 still yields 15. In pixels, 21 characters measure 210,
  // over 200, so the next step gives 150.
  const Case cases[] = {
      {"D:\\alpha\\beta\\gamma\\file.txt", 28, false, "D:\\alpha\\beta\\gamma\\file.txt", 28},
      {"D:\\alpha\\beta\\gamma\\file.txt", 26, false, "D:\\alpha\\beta\\...\\file.txt", 26},
      {"D:\\alpha\\beta\\gamma\\file.txt", 22, false, "D:\\alpha\\...\\file.txt", 21},
      {"D:\\alpha\\beta\\gamma\\file.txt", 10, false, "D:\\...\\file.txt", 15},
      {"D:\\alpha\\beta\\gamma\\file.txt", 200, true, "D:\\...\\file.txt", 150},
      {"/home/user/docs/report.txt", 20, false, "/home/.../report.txt", 20},
      {"/srv/a.zip\\inner\\x.com", 15, false, "/srv/...\\x.com", 14},
      {"report.txt", 3, false, "report.txt", 10},
      {"/report.txt", 3, false, "/report.txt", 11},
  };
  SclTextMeasure pixels{tenPixels, nullptr};
  for (const Case& c : cases) {
    char buf[260];
    std::strcpy(buf, c.path);
    // A null measure counts characters. The result is the width of the final text in the same
    // unit, even when it exceeds the limit.
    EXPECT_EQ(sclDoFitFileName(c.pixels ? &pixels : nullptr, buf, c.width), c.result) << c.path;
    EXPECT_STREQ(buf, c.expected) << c.path << " in " << c.width;
  }
}

TEST_F(ClientText, OperatingSystemTexts) {
  struct Case {
    u32 platform, major, minor, build;
    const char* csd;
    const char* expected;
  };
  // For platform 1 the build's low word is what counts: 0x03B6 is the 950 in the Windows 95 text,
  // and 0x08AE is 2222, which selects Second Edition where 1998 does not. The Linux row returns
  // its szCSDVersion text alone, without brackets.
  const Case cases[] = {
      {2, 4, 0, 1381, "Service Pack 6", "Windows NT 4.0 (Service Pack 6)"},
      {2, 5, 0, 2195, "", "Windows 2000"},
      {1, 4, 10, 1998, "", "Windows 98"},
      {1, 4, 10, 0x040A08AE, "", "Windows 98 Second Edition"},
      {1, 4, 0, 0x040003B6, "", "Windows 95 (version 4.00.950)"},
      {2, 6, 1, 0, "Linux 6.1.0-18-amd64", "Linux 6.1.0-18-amd64"},
  };
  for (const Case& c : cases) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwPlatformId = c.platform;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    std::strcpy(v.szCSDVersion, c.csd);
    char out[260];
    ASSERT_EQ(sclObtainOSString(&v, out), 0u);
    EXPECT_STREQ(out, c.expected);
  }
  char local[260];
  // Null asks for the running system. Only the kernel name and release are searched for, since a
  // distribution name may come before them.
  ASSERT_EQ(sclObtainOSString(nullptr, local), 0u);
  plat::OsRelease r = plat::readOsRelease();
  EXPECT_NE(std::string(local).find(r.sysname + " " + r.release), std::string::npos) << local;

  EXPECT_EQ(qn::linuxOsText("Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0"),
            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0");
  EXPECT_EQ(qn::linuxOsText("", "Linux", "6.1.0"), "Linux 6.1.0");
  // PRETTY_NAME wins although NAME comes first; the next check shows NAME as the fallback, with
  // its quotes and escapes removed.
  EXPECT_EQ(plat::osReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian 12\"\n"),
            "Debian 12");
  EXPECT_EQ(plat::osReleaseName("ID=x\nNAME='Alpine \\'Linux\\''\n"), "Alpine 'Linux'");
  EXPECT_EQ(plat::osReleaseName("ID=x\n"), "");
}

TEST_F(ClientText, SpecialTasks) {
  // Accepted types are single bits: 3 combines two, while 32 and 256 are single bits that have no
  // task.
  for (u32 bad : {0u, 3u, 32u, 256u}) {
    EXPECT_TRUE(qn::specialTaskProperties(bad).empty()) << bad;
    EXPECT_EQ(sclCreateSpecialTask(0, 0, bad), 5u) << bad;
  }
  // Properties are checked by index, so their order and count are part of what is tested.
  auto p = qn::specialTaskProperties(8);
  ASSERT_EQ(p.size(), 23u);
  EXPECT_EQ(p[0].first, "ReportFile");
  EXPECT_EQ(p[8].first, "MoveFolder");
  EXPECT_EQ(p[8].second.back(), '/');
  EXPECT_EQ(p[9].second, "File %1 is infected by virus %2.");
  EXPECT_EQ(p[10].second,
            "00000005"
            "00F00000"
            "00000005"
            "00F00000"
            "00000005"
            "00F00000");
  EXPECT_EQ(p[11].second, "-1");
  const std::pair<std::string, std::string> tail[] = {
      {"TaskName", "*DbfInt"},   {"Comment", ""},           {"FlagsEngine", "00000000"},
      {"FlagsScan", "00000008"}, {"FlagsFile", "00000002"}, {"FlagsArea", "00000010"}};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[17 + i], tail[i]) << i;

  auto last = [](u32 type, const char* name) {
    std::string v = "<none>";
    for (const auto& [k, val] : qn::specialTaskProperties(type)) {
      if (k == name) v = val;
    }
    return v;
  };
  EXPECT_EQ(last(1, "SSTimer"), "5000");
  EXPECT_EQ(last(1, "Priority"), "1");
  EXPECT_EQ(last(2, "FlagsArea"), "20000000");
  EXPECT_EQ(last(4, "StatSendCOunt"), "5");
  EXPECT_EQ(last(16, "FlagsArea"), "80000000");
  EXPECT_EQ(last(16, "FlagsFile"), "0003F001");
  EXPECT_EQ(last(64, "TaskName"), "*Memory");
  EXPECT_EQ(last(128, "FlagsArea"), "00000000");
  // Without a client the first property fails and ends the call.
  EXPECT_NE(sclCreateSpecialTask(1, 2, 64), 0u);
}

// Moved files keep their mode: the default folder is the user's own, never a shared one.
TEST_F(ClientText, DefaultMoveFolderIsPrivate) {
  plat_test::TempDir dir;
  // Only home is created; the data folder is left for the call to make along with its subfolders.
  const std::string home = dir.file("home"), data = dir.file("data");
  std::filesystem::create_directories(home);
  struct Env {
    const char* xdg;  // null: unset
    const char* home;
    std::string expected;
  };
  // A relative XDG_DATA_HOME is ignored in favour of HOME, and with neither variable set there is
  // no folder.
  const Env cases[] = {
      {nullptr, home.c_str(), home + "/.local/share/quarn32/moved/"},
      {data.c_str(), home.c_str(), data + "/quarn32/moved/"},
      {"relative", home.c_str(), home + "/.local/share/quarn32/moved/"},
      {nullptr, nullptr, ""},
  };
  // The values are copied because later setenv calls may invalidate what getenv returned; savedXdg
  // is afterwards only tested for null.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string xdgValue = savedXdg ? savedXdg : "";
  for (const Env& e : cases) {
    e.xdg ? ::setenv("XDG_DATA_HOME", e.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    e.home ? ::setenv("HOME", e.home, 1) : ::unsetenv("HOME");
    // The starting x proves that the call empties the buffer when it finds no folder.
    char folder[260] = "x";
    EXPECT_EQ(sclObtainDefaultMoveFolder(folder, sizeof folder), e.expected.size());
    EXPECT_EQ(folder, e.expected);
    if (e.expected.empty()) continue;
    struct stat st {};
    ASSERT_EQ(::stat(folder, &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    // Index 8 is MoveFolder, so a task's list must follow the environment as it is at the time of
    // the call.
    EXPECT_EQ(qn::specialTaskProperties(4)[8].second, e.expected);
  }
  // A folder left open to others is closed again; one that does not fit is not handed out.
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
  // The first case already created this folder, so the call has to tighten an existing one from
  // 0755 to 0700.
  const std::string moved = home + "/.local/share/quarn32/moved";
  ::chmod(moved.c_str(), 0755);
  char folder[260];
  EXPECT_GT(sclObtainDefaultMoveFolder(folder, sizeof folder), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Two bytes cannot hold the path. Unlike a friendly name it is not cut, since a shortened path
  // would name another folder; the buffer, still holding the earlier path, must come back empty.
  EXPECT_EQ(sclObtainDefaultMoveFolder(folder, 2), 0u);
  EXPECT_STREQ(folder, "");
  savedHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", savedHome.c_str(), 1);
  savedXdg ? ::setenv("XDG_DATA_HOME", xdgValue.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
