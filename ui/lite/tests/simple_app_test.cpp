// QnLite's start-up and shut-down in their order, and its background picture.
#include "ui/lite/simple_app.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

// Runs the application object against a host that logs each call, then loads the background
// picture at several colour depths. RecordingAppHost writes initialisations, their releases
// (marked "~"), sounds, log entries and messages into one list, so a test compares the whole order
// at once. Setting its fail member to a step's name makes that step return an error. The picture
// test stands apart and works on the bitmap in the program's binary folder.
class NullTaskHost : public SimpleTaskHost {};

class RecordingAppHost : public LiteAppHost {
 public:
  // The step is logged before its result is known, so a failing step appears in the list, but
  // without a matching "~" entry, since nothing was set up that would need releasing.
  u32 sclInit() override { return step("scl", fail == "scl"); }
  void sclFree() override { calls.push_back("~scl"); }
  u32 comInit() override { return step("com", fail == "com"); }
  void comFree() override { calls.push_back("~com"); }
  u32 dlgInit() override { return step("dlg", fail == "dlg"); }
  void dlgFree() override { calls.push_back("~dlg"); }
  void useLanguage() override {}
  // Keeps the paths it was given, so a test can see which arguments were passed on and which were
  // taken as switches.
  bool secondInstance(CSingleInstance&, const std::vector<std::string>& paths) override {
    handed = paths;
    calls.push_back("instance");
    return second;
  }
  long long displayColours() override { return 1LL << 24; }
  std::string programFolder() override { return "/nonexistent"; }
  u32 comCheck() override {
    calls.push_back("check");
    return checkResult;
  }
  void errorMessage(u32, u32 code, u32 id) override {
    calls.push_back("error " + std::to_string(id) + " " + std::to_string(code));
  }
  // Only the low four bits of the id are kept, which is enough to tell the start entry "log 0"
  // from the end entry "log 1".
  void logEvent(u32 id) override { calls.push_back("log " + std::to_string(id & 0xF)); }
  void playSound(const char* event) override { calls.push_back(event); }
  SimpleTaskHost& taskHost() override { return tasks; }
  u32 initTaskControl(CSimpleTaskControl&, void*) override { return step("task", fail == "task"); }

  // 1234 is the code that must come back twice: in the error message and as the result of Run.
  u32 step(const std::string& name, bool failing) {
    calls.push_back(name);
    return failing ? 1234 : 0;
  }
  std::string fail;
  bool second = false;
  u32 checkResult = 0;
  std::vector<std::string> calls, handed;
  NullTaskHost tasks;
};

using Calls = std::vector<std::string>;

TEST(SimpleApp, StartUpAndShutDownInOrder) {
  // Releases run in the reverse order of the initialisations. The failure cases below release only
  // what had succeeded: when "dlg" fails, "~com" and "~scl" follow but no "~dlg". The exit sound
  // is played once "scl" has succeeded, even if the start sound never was.
  const Calls full = {"scl",          "com",    "dlg",   "instance",    "check", "task", "log 0",
                      "ProgramStart", "dialog", "log 1", "ProgramExit", "~dlg",  "~com", "~scl"};
  const struct {
    std::string fail;
    Calls calls;
  } cases[] = {
      {"", full},
      {"scl", {"scl", "error 22016 1234"}},
      {"com", {"scl", "com", "error 22016 1234", "ProgramExit", "~scl"}},
      {"dlg", {"scl", "com", "dlg", "error 22016 1234", "ProgramExit", "~com", "~scl"}},
      {"task",
       {"scl", "com", "dlg", "instance", "check", "task", "error 22016 1234", "ProgramExit", "~dlg",
        "~com", "~scl"}},
  };
  for (const auto& c : cases) {
    RecordingAppHost host;
    host.fail = c.fail;
    CSimpleApp app(host);
    // The callback runs inside Run, between the start and exit entries. "-MIN" must have become
    // the minimized state and not a path, while "/a b" stays one path despite its slash and its
    // space.
    app.SetMainDialog([&](CSimpleApp& a) {
      host.calls.push_back("dialog");
      EXPECT_EQ(a.TakePaths(), (std::vector<std::string>{"/a b"}));
      EXPECT_TRUE(a.Minimized());
      EXPECT_NE(a.TaskControl(), nullptr);
    });
    EXPECT_EQ(app.Run({"-MIN", "/a b"}), c.fail.empty() ? 0u : 1234u) << c.fail;
    EXPECT_EQ(host.calls, c.calls) << c.fail;
  }
}

TEST(SimpleApp, SecondStartHandsOverSilentlyAndCheckWarningGoesOn) {
  RecordingAppHost second;
  second.second = true;
  CSimpleApp app(second);
  // A second start ends with 0 right after the handover: no check, no task control, no dialog and
  // no start sound, but every release. "/min" is taken as a switch and is not among the paths
  // handed over.
  EXPECT_EQ(app.Run({"/x", "/min"}), 0u);
  EXPECT_EQ(second.handed, (std::vector<std::string>{"/x"}));
  EXPECT_EQ(second.calls,
            (Calls{"scl", "com", "dlg", "instance", "ProgramExit", "~dlg", "~com", "~scl"}));

  RecordingAppHost warned;
  warned.checkResult = 0x7FE01007;
  CSimpleApp app2(warned);
  EXPECT_EQ(app2.Run({}), 0u);
  // Entries 0 to 4 are scl, com, dlg, instance and check, so the warning must be entry 5, and
  // entry 6 shows that the start goes on after it.
  EXPECT_EQ(warned.calls[5], "error 22038 " + std::to_string(0x7FE01007u));
  EXPECT_EQ(warned.calls[6], "task");
}

TEST(LitePictures, LoadedAtTheDisplaysDepthAndEnlarged) {
  // QN_BIN_DIR has to be set, because a std::string must not be built from the null pointer that
  // getenv returns for a missing variable.
  const std::string path = std::string(std::getenv("QN_BIN_DIR")) + "/qn32_s1.bmp";
  const QImage file(QString::fromStdString(path));
  ASSERT_FALSE(file.isNull());
  // A true-colour display gets every pixel as the file has it: a face's gradient keeps its many
  // levels (no posterising); 256 colours give a palette of 64 of the picture's own; fewer, 8.
  const struct {
    long long colours;
    QImage::Format format;
    int maxColours;
  } cases[] = {{1LL << 24, QImage::Format_RGB32, 0},
               {256, QImage::Format_Indexed8, 64},
               {255, QImage::Format_Indexed8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    const LitePictures p = LoadLitePictures(path, c.colours);
    ASSERT_FALSE(p.picture.isNull());
    EXPECT_EQ(p.picture.size(), QSize(kPictureWidth, kPictureHeight));
    EXPECT_EQ(p.picture.format(), c.format);
    EXPECT_EQ(p.enlarged.format(), c.format);
    // A limit of 0 marks the true-colour case, which has no palette to count.
    if (c.maxColours) EXPECT_LE(p.picture.colorCount(), c.maxColours);
    EXPECT_EQ(p.enlarged.size(), QSize(kEnlargedWidth, kEnlargedHeight));
    // The enlarged picture is the top rows, doubled in width.
    EXPECT_EQ(p.enlarged.pixel(201, 100), p.picture.pixel(100, 100));
  }
  // Every row but only every seventh column is compared, which keeps the loop short while still
  // crossing the whole picture.
  const LitePictures p = LoadLitePictures(path, 1LL << 24);
  std::set<int> greens;
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; x += 7) {
      ASSERT_EQ(p.picture.pixel(x, y), file.pixel(x, y)) << x << "," << y;
      greens.insert(qGreen(p.picture.pixel(x, y)));
    }
  }
  // A channel cut down to five bits could hold at most 32 levels, so more than 32 greens rules out
  // such a reduction.
  EXPECT_GT(greens.size(), 32u);
  // 64 colours of its own keep the picture close: no pixel is far from the file's.
  const LitePictures palette = LoadLitePictures(path, 256);
  // Only the rows above 508 are held to this limit; the strip that faces are copied from starts at
  // row 508.
  for (int y = 0; y < 508; y += 3)
    for (int x = 0; x < kPictureWidth; x += 5)
      ASSERT_LE(std::abs(qGreen(palette.picture.pixel(x, y)) - qGreen(file.pixel(x, y))), 32)
          << x << "," << y;

  // A face copied from the strip lands where it is painted.
  QImage target(64, 64, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    // The painter ends with this block, so the drawing is complete before the target's pixels are
    // read.
    QPainter painter(&target);
    BlitFromStrip(painter, QRect(0, 0, 64, 64), QPoint(0, 508), p.picture);
  }
  // The source starts at (0, 508), so target pixel (10, 10) comes from column 0 + 10 and row 508 +
  // 10 = 518.
  EXPECT_EQ(target.pixel(10, 10), p.picture.pixel(10, 518));

  // Sixteen colours give no picture at all, although 255 still gives one with a small palette.
  EXPECT_TRUE(LoadLitePictures(path, 16).picture.isNull());
  EXPECT_TRUE(LoadLitePictures("/nonexistent/qn32_s1.bmp", 1LL << 24).picture.isNull());
  // A readable bitmap of the wrong size is refused as a whole: neither the picture nor the
  // enlarged one is set.
  const std::string other = std::filesystem::temp_directory_path() / "qnlite_other_size.bmp";
  QImage small(100, 100, QImage::Format_RGB32);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(QString::fromStdString(other)));
  const LitePictures none = LoadLitePictures(other, 1LL << 24);
  EXPECT_TRUE(none.picture.isNull() && none.enlarged.isNull());
  std::filesystem::remove(other);
}

}  // namespace
