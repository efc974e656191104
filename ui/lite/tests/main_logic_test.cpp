// The display-free rules of the main window and its views: the areas a start scans, where the
// window opens, the OEM title line, the statistics rows, and the custom tree's roots.
#include "ui/lite/main_logic.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ui/lite/custom_areas.h"

namespace {

// Feeds fixed inputs to the functions behind the main window and compares their results. The
// screen, the text measurer, the volume reader and the mount lookup are all passed in by the
// tests, so the expected values do not depend on the machine. The tests share no state and can run
// in any order.
TEST(LiteAreas, Composition) {
  struct Case {
    const char* what;
    AreaButtons on;
    AreaSources sources;
    u32 flags;
    std::vector<std::string> paths;
    bool localOn;
  };
  // A button adds its flag or the paths of its source, and a choice that would come out empty
  // falls back to the local drives. A filled SA_Local replaces kAreaLocal: "/srv;/home" gives
  // flags 0 and two paths. Drive B is passed as a path beside the flag of drive A.
  const Case cases[] = {
      {"nothing on, no SA_Local: local drives, button on", {}, {}, kAreaLocal, {}, true},
      {"nothing on, SA_Local set", {}, {.local = "/srv;/home"}, 0, {"/srv", "/home"}, false},
      {"remote and local on, both empty",
       {.local = true, .remote = true},
       {},
       kAreaRemote | kAreaLocal,
       {},
       true},
      {"diskettes with drive B",
       {.diskette = true},
       {.driveBRemovable = true},
       kAreaDisketteA,
       {"B:"},
       false},
      {"diskettes without drive B", {.diskette = true}, {}, kAreaDisketteA, {}, false},
      {"removable list, empty pieces dropped",
       {.removable = true},
       {.removable = ";/media/a;;"},
       0,
       {"/media/a"},
       false},
      {"custom folder alone",
       {.custom = true},
       {.customPaths = {"/data/x/"}},
       0,
       {"/data/x/"},
       false},
      {"custom without a folder falls back to local", {.custom = true}, {}, kAreaLocal, {}, true},
  };
  for (const Case& c : cases) {
    const AreaChoice choice = ComposeAreas(c.on, c.sources);
    EXPECT_EQ(choice.flags, c.flags) << c.what;
    EXPECT_EQ(choice.paths, c.paths) << c.what;
    EXPECT_EQ(choice.localSwitchedOn, c.localOn) << c.what;
  }
}

TEST(LiteWindow, PlacementCentresWhatDoesNotFit) {
  const QRect screen(0, 0, 1024, 768);
  const QSize size(368, 220);
  // Half of what the window leaves free: (1024 - 368) / 2 = 328 and (768 - 220) / 2 = 274.
  const QPoint centre(328, 274);
  EXPECT_EQ(PlaceMainWindow(std::array<int, 4>{10, 20, 378, 240}, size, screen), QPoint(10, 20));
  // A saved rectangle of the panel's height still gives the normal window's place.
  EXPECT_EQ(PlaceMainWindow(std::array<int, 4>{10, 20, 378, 500}, size, screen), QPoint(10, 20));
  // The rectangles are left, top, right, bottom. Each of these three leaves the screen by one
  // edge: right 1268 beyond 1024, bottom 920 beyond 768, left at -5.
  EXPECT_EQ(PlaceMainWindow(std::array<int, 4>{900, 20, 1268, 240}, size, screen), centre);
  EXPECT_EQ(PlaceMainWindow(std::array<int, 4>{10, 700, 378, 920}, size, screen), centre);
  EXPECT_EQ(PlaceMainWindow(std::array<int, 4>{-5, 20, 363, 240}, size, screen), centre);
  EXPECT_EQ(PlaceMainWindow(std::nullopt, size, screen), centre);
}

TEST(LiteWindow, OemTitleLineCutWithFixedMeasurer) {
  // Ten pixels a character: 138 pixels hold 13 characters.
  const auto width = [](const QString& s) { return 10 * static_cast<int>(s.size()); };
  // The input holds a backslash and an n as two characters, which become a real line break; the
  // title line then keeps only what stands before it.
  EXPECT_EQ(OemText("Acme\\nSecond line"), QString("Acme\r\nSecond line"));
  EXPECT_EQ(OemTitleLine(OemText("Acme Corp\\nSecond line"), width), QString("Acme Corp"));
  EXPECT_EQ(OemTitleLine(QString("1234567890123"), width), QString("1234567890123"));
  // Fourteen characters take 140 pixels, two too many. The dots count against the limit as well,
  // so ten digits and three dots make 130.
  EXPECT_EQ(OemTitleLine(QString("12345678901234"), width), QString("1234567890..."));
  EXPECT_EQ(OemTitleLine(QString(), width), QString());
}

TEST(LiteStatistics, ValuesAndWidths) {
  SimpleStatistics stats{};
  // Two zero words and the server's eight counters come first; the job's follow at 40.
  for (int i = 0; i < 8; ++i) {
    const u32 server = 1000 + i, job = 10 + i;
    std::memcpy(stats.data() + 8 + 4 * i, &server, 4);
    std::memcpy(stats.data() + 40 + 4 * i, &job, 4);
  }
  // The job's first four counters, then the three arguments; a value of 1000 or more would mean
  // that the server's block was read.
  const std::array<u32, 7> expected{10, 11, 12, 13, 4, 5, 6};
  EXPECT_EQ(ScanStatsValues(stats, 4, 5, 6), expected);
  EXPECT_EQ(ScanStatsWidths(300), std::make_pair(240, 60));
  // The second column takes the rest, so both add up to the given width: 304 - 240 = 64.
  EXPECT_EQ(ScanStatsWidths(304), std::make_pair(240, 64));
  EXPECT_EQ(ScanStatsWidths(0), std::make_pair(0, 0));
}

ConnectedFolder record(u32 type, const std::string& name, char letter, u32 flags = 0) {
  ConnectedFolder f{};
  f.dwType = type;
  f.dwFlags = flags;
  // The record starts zeroed and its last byte is left alone, so an overlong name is cut but still
  // terminated.
  std::strncpy(f.szName, name.c_str(), sizeof f.szName - 1);
  f.cLetter = static_cast<u8>(letter);
  return f;
}

TEST(LiteCustomRoots, HiddenByWholePathsTextsAndOrder) {
  struct Hide {
    const char* entry;
    const char* root;
    bool hides;
  };
  // An entry hides a root only when both name the same path, apart from a slash at the end. A
  // parent folder or a common beginning is not enough, and an empty entry hides nothing.
  const Hide hides[] = {{"/", "/", true},
                        {"/", "/media/usb", false},
                        {"/media/usb", "/media/usb2", false},
                        {"/media/usb", "/media/usb", true},
                        {"/media/usb/", "/media/usb", true},
                        {"/media", "/media/usb", false},
                        {"\\\\srv\\share", "\\\\srv\\share", true},
                        {"\\\\srv\\sh", "\\\\srv\\share", false},
                        {"", "/", false}};
  for (const Hide& h : hides)
    EXPECT_EQ(CustomEntryHides(h.entry, h.root), h.hides) << h.entry << " / " << h.root;

  const std::vector<ConnectedFolder> records = {
      record(plat::kDriveRemote, "\\\\SERVER\\SHARE", 0, kConnectedNetwork),
      record(plat::kDriveRemovable, "/media/usb", 'E'),
      record(plat::kDriveFixed, "/", 'C'),
      record(plat::kDriveCdRom, "/media/cdrom", 'F'),
      record(plat::kDriveRemovable, "/dev/fd0", 'A'),
      record(plat::kDriveFixed, "/data", 'D'),
      record(plat::kDriveRemote, "\\\\x", 0, kConnectedNetwork)};
  std::vector<std::string> read;
  // Seven records give six roots, since /media/usb is hidden. The first callback names a volume
  // and notes the path it was asked for; the second turns a network name into its local folder.
  const CustomRoots roots = ComposeCustomRoots(
      records, {"/media/usb"},
      [&](const std::string& path) {
        read.push_back(path);
        return std::string("sYSTEM");
      },
      [](const std::string& name) { return name == "\\\\SERVER\\SHARE" ? "/mnt/share" : ""; });
  std::vector<std::string> texts;
  for (const CustomRoot& r : roots.roots) texts.push_back(r.text);
  // Ordered by kind, not by record or letter: fixed, removable, CD, network. Case is evened out,
  // so sYSTEM becomes System, while a network name without a share part keeps its text.
  const std::vector<std::string> expected = {"System (/)",       "System (/data)",
                                             "/dev/fd0",         "System (/media/cdrom)",
                                             "Share: 'Server' ", "\\\\x "};
  EXPECT_EQ(texts, expected);
  // The diskette's medium is not touched; the first fixed drive of the records is selected.
  EXPECT_EQ(std::count(read.begin(), read.end(), "/dev/fd0"), 0);
  ASSERT_GE(roots.selected, 0);
  EXPECT_EQ(roots.roots[roots.selected].path, "/");
  EXPECT_EQ(roots.roots[4].path, "/mnt/share");
  EXPECT_EQ(roots.roots[4].image, kImageNetwork);
  EXPECT_EQ(roots.roots[3].image, kImageCdRom);
}

}  // namespace
