// Update package commands and the record walk, on packages from the fixture writer.
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/ini.h"
#include "core/pending_file_ops.h"
#include "core/version_info.h"
#include "maint/refresh/tests/refresh_env.h"
#include "maint/refresh/update_package.h"
#include "platform/win/registry.h"

using namespace qn::refresh;
using refresh_test::RefreshEnv;

namespace {

// Runs a package in two ways. apply goes through processUpdatePackage, stamp check included, and
// gives one result for the whole list; results walks the image itself and keeps every command's
// own code, including a 1460 that the list's result passes over.
class PackageTest : public RefreshEnv {
 protected:
  // Processes a package of the given commands; the result of the whole list.
  u32 apply(const std::string& json, u32 waitMs = 60000) {
    PackageContext ctx;
    ctx.workingFolder = dir / "work";
    ctx.runWaitMs = waitMs;
    return processUpdatePackage(package(json), ctx);
  }
  // Results of each command, in order.
  std::vector<u32> results(const std::string& json, u32 waitMs = 60000) {
    std::vector<u8> image;
    EXPECT_EQ(readWholeFile(package(json), 1 << 20, image), 0u);
    std::vector<u32> out;
    PackageContext ctx;
    ctx.runWaitMs = waitMs;
    // The walk's own return is dropped. A package refused for a bad record runs no command, so it
    // shows up here as an empty vector, which is why callers check the size or use at().
    walkUpdatePackage(image, [&](const UpdateCommand& c, std::span<const u8> p) {
      out.push_back(runUpdateCommand(c, p, ctx));
      return out.back();
    }, nullptr);
    return out;
  }
};

TEST_F(PackageTest, FileTargetsStayInsideTheProductFolders) {
  // The link lies inside ro but leads out of it, so "ro\link\x.bin" has harmless-looking text and
  // can be refused only by looking at the disk.
  std::filesystem::create_directories(dir / "outside");
  ::symlink((dir / "outside").c_str(), ro("link").c_str());
  // Each backslash of a target is written four times: C++ halves them, then JSON does.
  // "ro\\\\a\\\\\\\\b" therefore arrives as ro\a\\b, a path with an empty part.
  struct Case {
    const char* target;
    u32 rc;
  } cases[] = {
      {"ro\\\\..\\\\x.bin", 5},     {"win\\\\passwd", 5},      {"sys\\\\libc.so", 5},
      {"ro\\\\link\\\\x.bin", 5},   {"ro\\\\a\\\\\\\\b", 5},    {"$HOME\\\\x", 5},
      {"/etc/passwd", 5},         {"ro\\\\sub/../../x", 5},
  };
  for (const Case& c : cases) {
    auto r = results(std::string("[{\"target\":\"") + c.target + "\",\"command\":0,\"payload\":\"x\"}]");
    ASSERT_EQ(r.size(), 1u) << c.target;
    EXPECT_EQ(r[0], c.rc) << c.target;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "outside"));
  // The form of this target is allowed, so the answer is 206 for length and not 5. The text is 253
  // characters before the ro folder's own path replaces its prefix.
  auto r = results("[{\"target\":\"ro\\\\" + std::string(250, 'a') + "\",\"command\":0,\"payload\":\"x\"}]");
  EXPECT_EQ(r.at(0), 206u);
}

TEST_F(PackageTest, FilesWaitForTheNextStartAndDefinitionsGoInAtOnce) {
  u32 before = globalServerCfg->dwUpdateInstallCount;
  const std::string definitions = definitionsImage(1);
  // 2147483648 is 0x80000000, kCommandRemove with kCmdFile (0): the removal of a file.
  ASSERT_EQ(apply(R"([{"target":"ro\\sub\\prog.bin","command":0,"vhigh":1,"payload":"new program"},
                      {"target":"ro\\Quarn32.qdf","command":0,"payload_hex":")" +
                  hex(definitions) + R"("},
                      {"target":"rw\\old.txt","command":2147483648}])"),
            0u);
  // Written after the package has run, so the removal must have been queued by name; the file goes
  // only when the pending operations run.
  qntest::writeFile(rw("old.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(ro("sub/prog.bin")));
  // A waiting file stands beside its target with the last character of the name replaced by '~':
  // prog.bin waits as prog.bi~.
  EXPECT_EQ(qntest::readFile(ro("sub/prog.bi~")), "new program");
  EXPECT_EQ(qntest::readFile(ro("Quarn32.qdf")), definitions);
  EXPECT_FALSE(std::filesystem::exists(ro("Quarn32.qd~")));
  // Three commands succeed but the counter rises by two, so it is not a plain count of successful
  // commands.
  EXPECT_EQ(globalServerCfg->dwUpdateInstallCount, before + 2);

  ASSERT_EQ(aRunPendingFileOperations(), 0u);
  EXPECT_EQ(qntest::readFile(ro("sub/prog.bin")), "new program");
  EXPECT_FALSE(std::filesystem::exists(rw("old.txt")));
}

TEST_F(PackageTest, DefinitionsAreReplacedOnlyByDefinitions) {
  const std::string installed = definitionsImage(1);
  qntest::writeFile(ro("Quarn32.qdf"), installed);
  std::string cut = definitionsImage(2);
  // The first half is still genuine, so a check of the opening bytes alone would let this payload
  // through.
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"plain text", "hello"},
      {"a cut definitions file", cut},
  };
  for (const Case& c : cases) {
    // The record claims version 2, but that does not help: the payload itself has to be readable
    // as definitions.
    EXPECT_EQ(apply(R"([{"target":"ro\\Quarn32.qdf","command":0,"vhigh":2,"payload_hex":")" +
                    hex(c.payload) + R"("}])"),
              kErrNotDefinitions)
        << c.name;
    EXPECT_EQ(qntest::readFile(ro("Quarn32.qdf")), installed) << c.name;
    EXPECT_FALSE(std::filesystem::exists(ro("Quarn32.qd~"))) << c.name;
  }
}

// A program of this build is replaced only by a newer version; one without a version of ours is
// older than any.
TEST_F(PackageTest, ProgramsAreReplacedOnlyByNewerVersions) {
  // The version is read from the built library, so the test holds for whatever version the build
  // carries.
  u32 high = 0, low = 0;
  const std::string built = std::string(std::getenv("QN_BIN_DIR")) + "/libQnCore.so";
  ASSERT_EQ(aGetVersionNumber(built.c_str(), 1, &high, &low), 0u);
  std::filesystem::copy_file(built, ro("libQnCore.so"));
  qntest::writeFile(ro("plain.so"), "no version here");
  // The payload "x" has no version of its own; the comparison is between the record's vhigh and
  // vlow and the installed file.
  auto record = [](const char* name, u32 vhigh, u32 vlow) {
    return std::string("{\"target\":\"ro\\\\") + name + "\",\"command\":0,\"vhigh\":" +
           std::to_string(vhigh) + ",\"vlow\":" + std::to_string(vlow) + ",\"payload\":\"x\"}";
  };
  // The equal version gives 1460 and the walk goes on; one step higher in the low part gives 0.
  // plain.so accepts even version 0.0.
  auto r = results("[" + record("libQnCore.so", high, low) + "," +
                   record("libQnCore.so", high, low + 1) + "," + record("plain.so", 0, 0) + "]");
  EXPECT_EQ(r, (std::vector<u32>{1460, 0, 0}));
}

TEST_F(PackageTest, RegistryValuesOnlyBelowTheProductKey) {
  auto r = results(R"([
    {"target":"HKLM\\Software\\Orlex Software\\Quarn32\\Upd\\Count","command":2,"payload":"DWORD:17"},
    {"target":"hkcu\\software\\orlex software\\quarn32\\Name","command":2,"payload":"STRING:hello"},
    {"target":"HKCR\\Software\\Orlex Software\\Quarn32\\X","command":2,"payload":"DWORD:1"},
    {"target":"HKUS\\Software\\Orlex Software\\Quarn32\\X","command":2,"payload":"DWORD:1"},
    {"target":"HKLM\\Software\\Other\\X","command":2,"payload":"DWORD:1"},
    {"target":"HKLM\\Software\\Orlex Software\\Quarn32\\..\\X","command":2,"payload":"DWORD:1"},
    {"target":"HKLM\\Software\\Orlex Software\\Quarn32\\Y","command":2,"payload":"QWORD:1"},
    {"target":"HKLM\\Software\\Orlex Software\\Quarn32\\Y","command":2,"payload":"DWORD:12x"},
    {"target":"HKLM\\Name","command":2,"payload":"DWORD:1"},
    {"target":"HKLM","command":2,"payload":"DWORD:1"},
    {"target":"HKCU\\software\\orlex software\\quarn32\\Name","command":2147483650}])");
  // In order: two writes succeed, the second with its root and path in lower case; HKCR and HKUS
  // give 50; a foreign key and a ".." part give 5; the QWORD type gives 50; "12x" and a value
  // directly under HKLM give 87; a bare root gives 50. The last command, 0x80000002, is a registry
  // removal.
  EXPECT_EQ(r, (std::vector<u32>{0, 0, 50, 50, 5, 5, 50, 87, 87, 50, 0}));
  u32 v = 0;
  EXPECT_EQ(plat::regGetDword(plat::kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32\\Upd", "Count", v), 0u);
  EXPECT_EQ(v, 17u);
  std::string s;
  // The value was set through "hkcu" and removed through "HKCU", so both spellings must reach the
  // same value.
  EXPECT_NE(plat::regGetString(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32", "Name", s), 0u);
}

TEST_F(PackageTest, IniValuesAreWrittenAndCleared) {
  // The order matters: Gone is written first and then cleared by 2147483651, which is 0x80000003,
  // kCommandRemove with kCmdIni. "NoKey" has no backslash to part section from key and gives 87.
  auto r = results(R"([{"target":"Updates\\Channel","command":3,"payload":"beta"},
                       {"target":"Updates\\Gone","command":3,"payload":"x"},
                       {"target":"Updates\\Gone","command":2147483651},
                       {"target":"NoKey","command":3,"payload":"x"}])");
  EXPECT_EQ(r, (std::vector<u32>{0, 0, 0, 87}));
  char out[64] = {};
  qnscfgGetProfileString("Updates", "Channel", "", out, sizeof out);
  EXPECT_STREQ(out, "beta");
  qnscfgGetProfileString("Updates", "Gone", "", out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST_F(PackageTest, ProgramsGetTheirArgumentsWithoutAShell) {
  std::string mark = dir / "mark";
  std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > " + mark + "\n";
  // The text after "WAIT:" is split at blanks only. A shell would end the command at ';', turn
  // $IFS into a blank and create the file evil. WAIT also makes the script finish before its
  // output is read.
  std::string json = "[{\"target\":\"WAIT:one a;touch$IFS" + (dir / "evil") + " `x`\",\"command\":1,\"payload\":" +
                     "\"" + std::string("#!/bin/sh\\nprintf '%s|' \\\"$@\\\" > ") + mark + "\\n\"}]";
  u32 before = globalServerCfg->dwUpdateInstallCount;
  ASSERT_EQ(apply(json), 0u);
  // The script prints each argument followed by '|', so three bars mean three arguments, passed on
  // unchanged.
  EXPECT_EQ(qntest::readFile(mark), "one|a;touch$IFS" + (dir / "evil") + "|`x`|");
  EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
  EXPECT_EQ(globalServerCfg->dwUpdateInstallCount, before + 1);

  // A program that outlives its bound is ended; one that cannot start is not counted.
  before = globalServerCfg->dwUpdateInstallCount;
  // exec puts sleep in the shell's own process, so ending that process leaves no child behind.
  // results is used because the walk does not count 1460 as a failure, and apply would hide it.
  EXPECT_EQ(results(R"([{"target":"WAIT:","command":1,"payload":"#!/bin/sh\nexec sleep 600\n"}])", 200),
            std::vector<u32>{1460});
  EXPECT_EQ(globalServerCfg->dwUpdateInstallCount, before + 1);
  EXPECT_NE(apply(R"([{"target":"WAIT:","command":1,"payload":"not a program"}])"), 0u);
  EXPECT_EQ(globalServerCfg->dwUpdateInstallCount, before + 1);
}

TEST_F(PackageTest, ResultIsTheFirstFailureAndBadRecordsStopTheList) {
  // 1460 (same version) is no failure; an unknown command gives 87, not the previous result.
  std::string ok = R"({"target":"Updates\\A","command":3,"payload":"1"})";
  // All four records are well formed, so the walk runs them and the 87 comes from a command; a
  // record that fails decoding would give 13.
  EXPECT_EQ(apply("[" + ok + R"(,{"target":"x","command":9},{"target":"NoKey","command":3},)" + ok + "]"), 87u);

  // The first case claims 100000 payload bytes, far more than the package holds. In the last, 520
  // hex digits make 260 bytes of 0x44, leaving no zero in the target.
  struct Case {
    const char* name;
    std::string second;
  } cases[] = {
      {"payload past the end", R"({"target":"Updates\\B","command":3,"payload":"1","size":100000})"},
      {"key outside the scrambler", R"({"key":5119,"target":"Updates\\B","command":3,"payload":"1"})"},
      {"target without its zero", R"({"raw_target":")" + std::string(520, '4') + R"(","command":3})"},
  };
  // A bad record anywhere: no command of the package runs, not even those before it.
  for (const Case& c : cases) {
    // The bad record stands between two good ones. First staying unset shows that the whole list
    // is checked before anything runs.
    std::string first = R"({"target":"Updates\\First","command":3,"payload":"1"})";
    std::string json =
        "[" + first + "," + c.second + R"(,{"target":"Updates\\C","command":3,"payload":"1"}])";
    EXPECT_EQ(apply(json), 13u) << c.name;
    for (const char* key : {"First", "C"}) {
      char out[8] = {};
      qnscfgGetProfileString("Updates", key, "", out, sizeof out);
      EXPECT_STREQ(out, "") << c.name << " " << key;
    }
  }

  // A cut last record ends the list quietly.
  std::string whole = package("[" + ok + "," + ok + "]");
  std::string data = qntest::readFile(whole);
  // The last record and its one-byte payload take 309 bytes; 209 remain, less than a 308-byte
  // record. Had the record been whole and only its payload short, the answer would be 13.
  data.resize(data.size() - 100);
  qntest::writeFile(whole, data);
  std::vector<u8> image(data.begin(), data.end());
  int seen = 0;
  // The walk is called directly because it does not check the stamp, which no longer fits the
  // shortened data.
  EXPECT_EQ(walkUpdatePackage(image, [&](const UpdateCommand&, std::span<const u8>) { return ++seen, 0u; }, nullptr), 0u);
  EXPECT_EQ(seen, 1);
}

TEST_F(PackageTest, ATamperedPackageChangesNothing) {
  std::string p = package(R"([{"target":"Updates\\T","command":3,"payload":"1"}])");
  std::string data = qntest::readFile(p);
  // One flipped bit leaves the length and the record layout as they were, so it is the stamp that
  // has to reveal the change.
  data[data.size() - 1] ^= 1;
  qntest::writeFile(p, data);
  PackageContext ctx;
  ctx.workingFolder = dir / "work";
  EXPECT_EQ(processUpdatePackage(p, ctx), 13u);
  char out[8] = {};
  qnscfgGetProfileString("Updates", "T", "", out, sizeof out);
  EXPECT_STREQ(out, "");
}

}  // namespace
