/*
 * Checks the task generator from ini text to property values, refusals, the written tasks file and
 * the command line. The fixture gives a test its own scratch folder and points the process folders
 * at it, so expected paths can be spelled from the same root. The property tests write one ini
 * section and inspect the resulting block in memory; the file test runs the whole program and
 * reads its output back with two readers.
 */
#include "maint/taskgen/task_gen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/folders.h"
#include "core/product_constants.h"
#include "core/tests/scratch_dir.h"
#include "engine/tasks/tasks_file.h"
#include "protocol/qnrx_config.h"

namespace {

using qn::tasks::PropertyBlock;

// The three variables and the reloaded folders belong to the whole process: they must be set
// before the reload, and TearDown has to undo both or later tests would still see this scratch
// folder.
class TaskGen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "rw");
    ::setenv("QUARN32_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("Quarn32_RWPath", (dir / "rw").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", (dir / "machine.reg").c_str(), 1);
    qn::reloadProcessFolders();
    ini = dir / "gen.ini";
  }
  void TearDown() override {
    for (const char* v : {"QUARN32_RUNTIME_DIR", "Quarn32_RWPath", "QUARN32_MACHINE_HIVE"})
      ::unsetenv(v);
    qn::reloadProcessFolders();
  }
  // One task section from key lines; returns the result and fills block/error.
  u32 build(const std::string& lines, PropertyBlock& block, std::string& error,
            const std::string& language = "ENG") {
    qntest::writeFile(ini, "[Main]\nNumberOfTasks=1\n[Task1]\n" + lines);
    return qn::taskgen::TaskGenBuildTask(ini, 1, language, block, error);
  }
  // Shorthand for tasks that must build. A failure is recorded without ending the test, so the
  // caller still gets a block back, perhaps an incomplete one.
  PropertyBlock build(const std::string& lines) {
    PropertyBlock b;
    std::string error;
    EXPECT_EQ(build(lines, b, error), 0u) << error;
    return b;
  }
  u32 run(std::vector<const char*> args) {
    args.insert(args.begin(), "QnTaskGen");
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    u32 rc = qn::taskgen::TaskGenMain(static_cast<int>(args.size()), args.data(), out, out);
    // buf and len can be relied on only after a flush or close, so the close comes before the
    // copy; the buffer then has to be freed here.
    std::fclose(out);
    output.assign(buf, len);
    std::free(buf);
    return rc;
  }
  qntest::ScratchDir dir;
  std::string ini, output;
};

TEST_F(TaskGen, StandardTaskDefaults) {
  PropertyBlock b = build("");
  // An empty section still builds. The map lists what the defaults fill in; the names after it are
  // properties left out of the block instead of being stored empty.
  const std::map<std::string, std::string> want = {
      {"TaskName", "(not specified)"},
      {"SecOwnerName", "anonymous"},
      {"SecGroupName", "anonymous"},
      {"FlagsScan", "00000007"},
      {"FlagsArea", "00000010"},
      {"FlagsFile", "00002006"},
      {"FlagsEngine", "00200000"},
      {"FlagsGui", "000A0100"},
      {"FlagsExcept", "00000000"},
      {"FlagsType", "00000004"},
      {"Priority", "-1"},
      {"ReportFile", "*"},
      {"Icons", "00000000"},
      {"VirusAction", "0000000500F000000000000500F000000000000500F00000"},
      {"MoveFolder", dir / "rw/Quarantine/"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(b.value(k), v) << k;
  for (const char* absent : {"Comment", "StatSendCOunt", "InclAreas", "InclFileTypes",
                             "TestException0", "ContinueTask", "VirusMessage"})
    EXPECT_FALSE(b.get(absent)) << absent;
  // The owner digests are the ones the server forms at login.
  EXPECT_EQ(b.value("SecOwner").size(), 32u);
  // Owner and group are both named anonymous here, so differing digests show that more than the
  // name goes into them.
  EXPECT_NE(b.value("SecOwner"), b.value("SecGroup"));
}

TEST_F(TaskGen, KeysToProperties) {
  // The marks in InclAreas depend on the disk, so both entries must exist before the build: a
  // folder gets '+', a file '-', a missing path '+', and a path that already ends in '-' keeps it.
  std::filesystem::create_directories(dir / "folder");
  qntest::writeFile(dir / "file.bin", "x");
  // Each row builds a fresh task and looks at one property. StatisticsRefresh is stored in hex: 26
  // gives 1A, as 1*16+10. Icons packs one byte per state with the normal icon lowest, so 1, 2, 3,
  // 4 reads 04030201. VirusAction holds 16 digits each for file, macro and boot viruses, in that
  // order: repair for macros puts 00000003 at the start of the second group in both rows.
  struct Case {
    std::string lines;
    std::string key;
    std::string value;
  } cases[] = {
      {"NameENG=Daily\nNameCZE=Denni\n", "TaskName", "Daily"},
      {"Areas=memory;" + dir / "folder" + ";" + dir / "file.bin" + ";" + dir / "none" + ";/x-\n",
       "InclAreas", dir / "folder+" + "\t" + dir / "file.bin-" + "\t" + dir / "none+" + "\t/x-"},
      {"Areas=memory;DISKC\n", "FlagsArea", "00000102"},
      {"Types=all;*.txt\n", "FlagsFile", "0000201F"},
      {"Types=*.txt;datafiles;*.log\n", "InclFileTypes", "*.txt\t*.log"},
      {"Types=*.txt;datafiles\n", "FlagsFile", "00002018"},
      {"StatisticsRefresh=never\n", "StatSendCOunt", "0"},
      {"StatisticsRefresh=26\n", "StatSendCOunt", "1A"},
      {"Priority=2\n", "Priority", "2"},
      {"Exclude=cdrom;/tmp/a;/tmp/b\n", "TestException0", "/tmp/a\t/tmp/b"},
      {"Exclude=cdrom\n", "FlagsExcept", "00000008"},
      {"Exclude=cdrom\nIgnoreGlobalExclusions=1\n", "FlagsArea", "60000010"},
      {"NormalIcon=1\nRunningIcon=2\nPausedIcon=3\nEditedIcon=4\n", "Icons", "04030201"},
      {"StopOnVirus=1\nShowNoResult=0\nCreateReportFile=0\nExitWithLastTask=1\n", "FlagsGui",
       "00040001"},
      {"OverwriteExisting=1\nReportFiles=infected\nReportErrorFiles=0\n", "FlagsGui", "000A4700"},
      {"Packers=zip;mime;mapi;bogus\n", "FlagsFile", "0000D006"},
      {"MoveFolder=/srv/moved/\n", "MoveFolder", "/srv/moved/"},
      {"MoveFolder=C:\\Temp\\\n", "MoveFolder", dir / "rw/Quarantine/"},
      {"VirusMessageENG=Line one\\nLine two\n", "VirusMessage", "Line one\r\nLine two"},
      {"ContinueTaskENG=Next\n", "ContinueTask", "Next"},
      {"OnFileVirus=delete\nFileDeleteLater=1\nFileDeleteConfirm=1\nOnMacroVirus=repair\n"
       "OnBootVirus=continue\n",
       "VirusAction",
       "6000000100000010000000030030000080000000"
       "00000000"},
      {"OnFileVirus=rename\nFileRenameRename=1\nOnMacroVirus=repair\nMacroDeleteAll=1\n"
       "OnBootVirus=show\n",
       "VirusAction", "050000020000000000000003002000000000000400000000"},
      {"TestIntegrity=1\nScanChanged=1\nTestIfChanged=1\nScanForMacroViruses=0\n", "FlagsScan",
       "0000000B"},
      {"Owner=Alice\nGroup=Admins\n", "SecOwnerName", "Alice"},
  };
  // build() also expects result 0, so the Packers row shows that an unknown packer is passed over,
  // while an unknown virus action refuses the task.
  for (const auto& c : cases) EXPECT_EQ(build(c.lines).value(c.key), c.value) << c.lines;
}

TEST_F(TaskGen, ResidentTaskCarriesItsConfigurationBlock) {
  PropertyBlock b = build(
      "Type=Resident\nScanWin16Executables=0\nAutoAnswer=allow\n"
      "ScannedExtensions=COM,EXE\n");
  EXPECT_EQ(b.value("USES_QNRX"), "STANDARD");
  EXPECT_EQ(b.value("FlagsType"), "00100004");
  EXPECT_EQ(b.value("FlagsScan"), "00000027");
  std::string hex;
  // The block is stored as hex text cut into numbered values: 13 * 389 + 175 = 5232 digits, or
  // 2616 bytes. As 389 is odd, a cut can fall in the middle of a byte, so the pieces are joined in
  // index order before anything is decoded.
  for (u32 i = 0; i < 14; ++i) {
    std::string piece = b.value("QNRX_STANDARD_CONFIG_" + std::to_string(i));
    EXPECT_EQ(piece.size(), i < 13 ? 389u : 175u) << i;
    hex += piece;
  }
  EXPECT_FALSE(b.get("QNRX_STANDARD_CONFIG_14"));
  // Fatal on a wrong size, because the readers below take substrings at fixed offsets and substr
  // throws past the end.
  ASSERT_EQ(hex.size(), 2u * qnrx::kStandardConfigSize);
  // Reads the four bytes in stored order without swapping them, so a little-endian 5 appears as
  // 0x05000000.
  auto word = [&](u32 offset) { return std::stoul(hex.substr(2 * offset, 8), nullptr, 16); };
  auto text = [&](u32 offset, u32 n) {
    std::string s;
    for (u32 i = 0; i < n; ++i)
      s += static_cast<char>(std::stoul(hex.substr(2 * (offset + i), 2), nullptr, 16));
    return s;
  };
  EXPECT_EQ(word(qnrx::kCfgScanBootSector), 0x01000000u);  // little-endian 1
  EXPECT_EQ(word(qnrx::kCfgExecutableKinds), 0x05000000u);
  EXPECT_EQ(word(qnrx::kCfgScanPrograms), 0x01000000u);
  EXPECT_EQ(word(qnrx::kCfgAutoAnswer), 0u);
  EXPECT_EQ(word(qnrx::kCfgSilentModeAnswer), 0x01000000u);
  // Each entry ends in NUL and one more NUL ends the list; the explicit length 9 keeps the literal
  // from stopping at its first NUL.
  EXPECT_EQ(text(qnrx::kCfgScannedExtensions, 9), std::string("COM\0EXE\0\0", 9));
  EXPECT_EQ(text(qnrx::kCfgExceptions, 12), std::string("?:\\Recycle?\\", 12));

  PropertyBlock none = build(
      "Type=resident\nScanWin32Executables=0\nScanWin16Executables=0\n"
      "ScanMSDOSExecutables=0\n");
  // Hex digits 16 to 31 are bytes 8 to 15 of the block, which must be zero once the three
  // executable kinds are switched off.
  EXPECT_EQ(none.value("QNRX_STANDARD_CONFIG_0").substr(16, 16), std::string(16, '0'));
}

TEST_F(TaskGen, RefusedTasksNameTheKey) {
  // The Exclude row is a single item of 401 characters, too long for one value; since items are
  // not cut, the task is refused.
  struct Case {
    std::string lines;
    std::string key;
  } cases[] = {
      {"OnBootVirus=explode\n", "OnBootVirus"},
      {"Owner=" + std::string(32, 'o') + "\n", "Owner"},
      {"Group=" + std::string(40, 'g') + "\n", "Group"},
      {"Exclude=/" + std::string(400, 'x') + "\n", "Exclude"},
  };
  for (const auto& c : cases) {
    PropertyBlock b;
    std::string error;
    EXPECT_EQ(build(c.lines, b, error), 87u) << c.lines;
    EXPECT_NE(error.find("Task1: " + c.key), std::string::npos) << error;
  }
  // Long exclusion lists are split into several values, never cut.
  std::string items;
  // Ten items of 13 characters, thirty of 14 and 39 separators make 589 characters, so values of
  // under 390 need at least two.
  for (int i = 0; i < 40; ++i)
    items += (i ? ";" : "") + std::string("/data/folder") + std::to_string(i);
  PropertyBlock b = build("Exclude=" + items + "\n");
  std::string joined;
  for (int i = 0; b.get("TestException" + std::to_string(i)); ++i) {
    std::string v = b.value("TestException" + std::to_string(i));
    EXPECT_LT(v.size(), 390u);
    // Rejoining with a tab gives the list back only if each split falls between two items; a cut
    // inside an item would leave a stray tab in it.
    joined += (joined.empty() ? "" : "\t") + v;
  }
  std::string want = items;
  for (char& c : want)
    if (c == ';') c = '\t';
  EXPECT_EQ(joined, want);
}

TEST_F(TaskGen, WritesTheTasksFileTheServerReads) {
  qntest::writeFile(ini,
                    "[Main]\nNumberOfTasks=2\n[Task1]\nNameENG=First\n[Task2]\n"
                    "NameENG=Second\nType=resident\n");
  const std::string target = dir / "out.dat";
  EXPECT_EQ(run({ini.c_str(), target.c_str(), "/eng"}), 0u) << output;
  std::vector<PropertyBlock> blocks;
  ASSERT_EQ(qn::tasks::readTasksFile(target, blocks), 0u);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].value("TaskName"), "Second");  // newest first
  EXPECT_EQ(blocks[1].value("TaskName"), "First");

  // The independent reader agrees.
  std::string pad(reinterpret_cast<const char*>(qn::kScramblerPad.data()),
                  qn::kScramblerPad.size());
  qntest::writeFile(dir / "pad.bin", pad);
  int status = -1;
  std::string json = qntest::runCapture("/usr/bin/python3 " + qntest::sourceDir() +
                                            "/engine/tasks/tests/tasks_file_tool.py read " +
                                            dir / "pad.bin" + " " + target,
                                        &status);
  EXPECT_EQ(status, 0) << json;
  EXPECT_NE(json.find("TaskName=Second"), std::string::npos) << json;

  // No tasks: stamp and end mark only. A refused task writes nothing.
  qntest::writeFile(ini, "[Main]\nNumberOfTasks=0\n");
  EXPECT_EQ(run({ini.c_str(), target.c_str()}), 0u);
  EXPECT_EQ(std::filesystem::file_size(target), 20u);
  qntest::writeFile(ini, "[Main]\nNumberOfTasks=1\n[Task1]\nOnFileVirus=bogus\n");
  EXPECT_EQ(run({ini.c_str(), target.c_str()}), 87u);
  EXPECT_NE(output.find("Task1: OnFileVirus"), std::string::npos) << output;
  // The 20 bytes are those of the empty run before: a refused run has to leave the existing file
  // in place.
  EXPECT_EQ(std::filesystem::file_size(target), 20u);
}

TEST_F(TaskGen, ArgumentsAndHelp) {
  auto parse = [](std::vector<const char*> a) {
    a.insert(a.begin(), "QnTaskGen");
    return qn::taskgen::TaskGenParseArgs(static_cast<int>(a.size()), a.data());
  };
  auto o = parse({"/srv/gen.ini", "/GER", "/var/tasks.dat"});
  EXPECT_EQ(o.iniFile, "/srv/gen.ini");  // an absolute path is not an option
  EXPECT_EQ(o.tasksFile, "/var/tasks.dat");
  EXPECT_EQ(o.language, "GER");
  // An apostrophe introduces an option just as '/' does, and the language is stored in upper case.
  EXPECT_EQ(parse({"'eng"}).language, "ENG");
  EXPECT_EQ(parse({}).language, "CZE");
  EXPECT_TRUE(parse({"/?"}).help);
  EXPECT_EQ(run({"/?"}), 0u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(output.rfind(
                "Quarn32 task file creation utility\n\nQnTaskGen [<INI file> [<tasks file>]\n", 0),
            0u);
}

}  // namespace
