/*
 * Tests which names a scan leaves out and how the queue of files and areas hands out its work.
 * ExclusionTest builds a CExc from the client's settings lines and the task's properties and asks
 * it about single names. QueueTest first puts such an object behind a CBasicFiles and checks what
 * comes out and in what order, then lists areas, resumes at a path and feeds one more. Each
 * fixture's clientLines supplies the Exclude patterns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scan/basic_files.h"
#include "engine/scan/exclusions.h"
#include "engine/scan/tests/scan_test_env.h"
#include "protocol/result_codes.h"

namespace {

using scantest::ScanEnv;

class ExclusionTest : public ScanEnv {
 protected:
  std::string clientLines() const override {
    // A folder entry as the settings keep it: with its case, here with a trailing slash.
    return "Exclude=*.log;;*.tmp;/Home/U/Cache/\r\nFlagsExclude=4096\r\n";
  }
};

TEST_F(ExclusionTest, PatternsFromAllSources) {
  // The numbers run 0, 1, 3: the missing TestException2 ends the list, so *.never takes no effect.
  // Within one value a tab separates the patterns, and /srv/Keep is a folder entry.
  PropertyTask task(1, {{"FlagsExcept", "8"},
                        {"TestException0", "*\\secret\\*\t*.bak"},
                        {"TestException1", "*.old\t/srv/Keep"},
                        {"TestException3", "*.never"}});
  const std::string temp = scantest::tempFolder();
  struct Case {
    u32 flagsArea;
    const char* name;
    bool allowed;
  };
  // kAreaNoBuiltInExclusions switches off the settings' Exclude list as well as the fixed names:
  // /data/a.log and /pagefile.sys go from refused to allowed. A folder entry must end at a
  // separator to match, so /home/u/cached and /srv/Keep.zip stay allowed.
  const std::vector<Case> cases = {
      {0, "/data/a.log", false},
      {0, "/data/B.TMP", false},
      {0, "/data/a.txt", true},
      {0, "", false},  // the empty part of Exclude matches only an empty name
      {0, "/pagefile.sys", false},
      {0, "/win/SYSTEM.DAT", false},
      {0, "/home/u/3\xC2\xBD Floppy (A).lnk", false},
      {0, "/data/a.old", true},  // task exceptions only when asked
      // A folder entry: the folder, everything under it and members there, in any case.
      {0, "/Home/U/Cache", false},
      {0, "/home/u/cache/sub/x.bin", false},
      {0, "/home/u/cache/a.zip\\m.com", false},
      {0, "/home/u/cached/x.bin", true},
      {0, "/home/u/x.bin", true},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/srv/keep/deep/a.exe", false},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/srv/Keep.zip\\m", true},
      {kAreaNoBuiltInExclusions, "/data/a.log", true},
      {kAreaNoBuiltInExclusions, "/pagefile.sys", true},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/data/a.old", false},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/x.zip\\secret\\m", false},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/data/a.BAK", false},
      {kAreaNoBuiltInExclusions | kAreaUseTaskExceptions, "/data/a.never", true},  // after a gap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flagsArea) + " " + c.name);
    CExc exc;
    ASSERT_EQ(exc.build(c.flagsArea, task), 0u);
    EXPECT_EQ(exc.allowed(c.name), c.allowed);
    // The suite's own temporary files are never scanned.
    EXPECT_FALSE(exc.allowed((temp + "/orxAB12CD.tmp").c_str()));
    // Client and task flags are joined whatever the area flags: decimal 4096 is 0x1000, and the
    // task's FlagsExcept adds 0x8.
    EXPECT_EQ(exc.flags(), 0x1008u);
  }
  CExc exc;
  exc.build(0, task);
  // Against the flags 0x1008, 0x2090 has no bit in common, while 0xA8 contains 0x8. In the third
  // call the two arguments, 0x1 and 0xA0, share no bit.
  EXPECT_TRUE(exc.typeAllowed(0x2090, 0x2090));  // fixed drives asked, not excluded
  EXPECT_FALSE(exc.typeAllowed(0xA8, 0xA8));     // CD-ROM drives are excluded (0x8)
  EXPECT_FALSE(exc.typeAllowed(0x1, 0xA0));      // not asked
}

class QueueTest : public ScanEnv {
 protected:
  std::string clientLines() const override { return "Exclude=*.log;*.tmp\r\n"; }
};

TEST_F(QueueTest, SystemAreasOnceExclusionsAndOrder) {
  disks_[0] = image("disk0.img", std::string(512, 'd'));
  disks_[1] = image("disk1.img", std::string(512, 'd'));
  PropertyTask task;
  CExc exc;
  exc.build(0, task);
  const std::string a = file("a.txt", "a"), log = file("b.log", "b"), tmp = file("c.tmp", "c");
  // Both kinds of queue answer each put with the same code, so a dropped duplicate still gets 0;
  // the difference shows only in what take returns.
  for (bool resident : {false, true}) {
    SCOPED_TRACE(resident);
    CBasicFiles q(resident, &exc);
    EXPECT_EQ(q.put("*MBR0", nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put("*MBR0", nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put("*MBR1", nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put("*BOOTc", nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put("*BOOTC", nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put(log.c_str(), nullptr, 1, 2, 0, false, true), RC_NOT_SCANNED);
    EXPECT_EQ(q.put(tmp.c_str(), nullptr, 1, 2, 0, false, true), RC_NOT_SCANNED);
    // A container whose members went ahead is never dropped by the patterns.
    EXPECT_EQ(q.put(log.c_str(), nullptr, 1, 2, 0, true, true), 0u);
    EXPECT_EQ(q.put(a.c_str(), nullptr, 1, 2, 0, false, true), 0u);
    EXPECT_EQ(q.put((root_ / "none").c_str(), nullptr, 1, 2, 0, false, true), 2u);

    std::vector<std::string> taken;
    ScanObject o;
    while (q.take(&o) == 0) {
      taken.push_back(o.name);
      EXPECT_EQ(o.session, 1u);
      EXPECT_TRUE(o.flags & kObjectQueued);
    }
    EXPECT_EQ(q.take(&o), 18u);
    // The non-resident queue keeps the first of equal names and ignores case, folding *BOOTC into
    // *BOOTc; the resident one keeps all seven accepted puts. The earlier refusal of log does not
    // block its later put.
    const std::vector<std::string> once = {"*MBR0", "*MBR1", "*BOOTc", log, a};
    const std::vector<std::string> all = {"*MBR0", "*MBR0", "*MBR1", "*BOOTc", "*BOOTC", log, a};
    EXPECT_EQ(taken, resident ? all : once);
  }
}

TEST_F(QueueTest, AreasAndResume) {
  for (const char* d : {"c", "d", "e"}) std::filesystem::create_directories(root_ / d / "sub");
  const std::string base = root_.string() + "/";
  // Drives of this test: the first folder under the root.
  auto driveOf = [base](const std::string& p) {
    return p.compare(0, base.size(), base) == 0 ? p.substr(base.size(), 1) : std::string("?");
  };
  CBasicFiles q(false, nullptr);
  EXPECT_EQ(q.addArea((base + "c").c_str(), true, 3, 4), 0u);
  EXPECT_EQ(q.addArea((base + "d/sub").c_str(), false, 3, 4), 0u);
  EXPECT_EQ(q.addArea((base + "e").c_str(), true, 3, 4), 0u);
  // The failed add leaves nothing behind, so the count below is 4 and the MAPI area gets index 3.
  EXPECT_EQ(q.addArea((base + "missing").c_str(), true, 3, 4), 2u);
  EXPECT_EQ(q.addArea("*MAPI\\profile\\store", true, 3, 4), 0u);
  ASSERT_EQ(q.areaCount(), 4u);
  ScanObject area;
  ASSERT_EQ(q.getArea(1, &area), 0u);
  EXPECT_EQ(area.name, base + "d/sub");
  EXPECT_FALSE(area.flags & kObjectRecursive);
  ASSERT_EQ(q.getArea(3, &area), 0u);
  EXPECT_EQ(area.flags & kObjectContainerListed, kObjectContainerListed);
  EXPECT_EQ(q.getArea(4, &area), 87u);
  EXPECT_EQ(q.getArea(-2, &area), 87u);

  q.resumeAt((base + "d/sub/deeper/x.txt").c_str(), driveOf);
  // Only c, listed before the resume point, is dropped: d/sub, e and the MAPI area make three.
  // d/sub is chosen although it is not recursive and the path lies deeper.
  ASSERT_EQ(q.areaCount(), 3u);
  ASSERT_EQ(q.getArea(-1, &area), 0u);
  EXPECT_EQ(area.name, base + "d/sub");
  q.resumeAt("\\\\server\\share\\x", driveOf);  // no area on that server
  EXPECT_EQ(q.areaCount(), 0u);
  EXPECT_EQ(q.getArea(-1, &area), 87u);

  // The fields go in the order name, tag, session, so 7 is the tag. The emptied list accepts new
  // work, and index -1 finds it.
  EXPECT_EQ(q.addFedObject({base + "e", 7, 8}), 0u);
  ASSERT_EQ(q.getArea(-1, &area), 0u);
  EXPECT_EQ(area.tag, 7u);
  EXPECT_EQ(area.session, 8u);
  EXPECT_TRUE(area.flags & kObjectRecursive);
}

}  // namespace
