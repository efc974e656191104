// The daemon's own check of documents against the server's scan of the same files: the same
// verdict wherever the check answers, and a question wherever it cannot be the task's own scan
// (a file over the bound or changed under the read, an engine it lacks, definitions it has not
// got, an unprotected definitions file), and with the executables' pack, a question about whatever
// that pack takes.
#include "Kernel/QnWatchSys/daemon/local_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/tests/scratch_dir.h"
#include "engine/hosted_engines.h"
#include "engine/scan/object_access.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/file.h"
#include "platform/win/module.h"
#include "protocol/result_codes.h"
#include "testing/exe_encoders.h"
#include "tools/qdfbuild/qdf_writer.h"

namespace qnwatch {
namespace {

const std::string kEicar =
    std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kMarker = "QUARN-LOCAL-CHECK-MARKER-0123456789ABCDEF";
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

qdfbuild::Record record(const std::string& name, const std::string& bytes) {
  qdfbuild::Record r;
  r.name = name;
  r.signature.assign(bytes.begin(), bytes.begin() + 32);
  return r;
}

// Version 1.0 knows EICAR; version 1.1 also the marker.
void writeDefinitions(const std::string& path, bool withMarker) {
  qdfbuild::Definitions d;
  d.minor = withMarker ? 1 : 0;
  d.firstByte.push_back(record("EICAR-Test-File", kEicar));
  if (withMarker) d.firstByte.push_back(record("Marker", kMarker));
  ASSERT_EQ(qdfbuild::writeDefinitionsFile(d, path + ".new"), "");
  ASSERT_EQ(::chmod((path + ".new").c_str(), 0644), 0);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);  // a new file, as an update
}

std::string document(const std::string& body, size_t size = 1024) {
  std::string d = kCompound + body;
  d.resize(std::max(size, d.size()), 'x');
  return d;
}

class LocalCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    defs = dir / "Quarn32.qdf";
    writeDefinitions(defs, false);
    profile.mayDecide = true;
    profile.flagsScan = 0x27;
    profile.flagsEngine = 0x140000;
    profile.flagsFile = 1;
    profile.definitionsVersion = 0x10000;
    // What a server sets up over these definitions: the signature and VBA engines (the segment
    // engines have no segments to run).
    profile.serverEngines = 0x21;
    profile.definitionsPath = defs;
  }

  // The local answer for a file, with the fstat taken before the check.
  bool local(const std::string& path, const std::function<void(int)>& meanwhile = nullptr,
             bool mayWait = true, bool* busy = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    struct stat st;
    EXPECT_EQ(::fstat(fd, &st), 0);
    if (meanwhile) meanwhile(fd);
    const bool clean = check.clean(profile, fd, st, path, mayWait, busy);
    ::close(fd);
    return clean;
  }
  // What the server's scan of the file by its name gives with the engines now loaded.
  u32 server(const std::string& path) {
    u32 session = 0;
    EXPECT_EQ(EngineSessionOpen(&session, profile.flagsScan & profile.serverEngines), 0u);
    ScanObject object;
    ScanObjectSetName(&object, path.c_str());
    object.packId = 0;
    ObjectAccess access;
    ObjectAccessInit(&access, &object, true);
    u32 rc = ObjectOpen(&access, false);
    ScanResultBlock block;
    if (rc == 0) rc = ObjectScan(access, &block, session, profile.flagsEngine);
    ObjectClose(&access);
    EngineSessionClose(session);
    return rc;
  }
  std::string file(const std::string& name, const std::string& content) {
    qntest::writeFile(dir / name, content);
    return dir / name;
  }

  qntest::ScratchDir dir;
  std::string defs;
  LocalProfile profile;
  LocalCheck check{hostedEngineSetup, dir.path()};
};

TEST_F(LocalCheckTest, AnswersAsTheServersScanWhereItAnswersAndAsksElsewhere) {
  const std::string eicarOnly = std::string(kCompound) + kEicar;
  const struct {
    const char* what;
    std::string content;
    bool localMayAnswer;  // false: the check must ask whatever the server says
  } cases[] = {
      {"clean document", document("plain text of a letter"), true},
      {"infected document", document(kEicar), true},
      {"infected at its end", document(std::string(3000, 'y') + kEicar), true},
      {"infected, nothing else", eicarOnly, true},
      {"damaged: a header and nothing else", kCompound + std::string(1, '\x3E'), true},
      {"over the bound, clean", document("big", kLocalReadLimit + 1), false},
  };
  for (const auto& c : cases) {
    const std::string path = file("case.doc", c.content);
    const bool clean = local(path);
    const u32 byServer = server(path);
    if (c.localMayAnswer)
      EXPECT_EQ(clean, byServer == 0) << c.what << " (server " << byServer << ")";
    else
      EXPECT_FALSE(clean) << c.what;
    // Whatever the server finds is never answered here.
    if (byServer != 0) EXPECT_FALSE(clean) << c.what;
  }
  EXPECT_EQ(server(file("i.doc", document(kEicar))), RC_VIRUS_FOUND);  // the fixture is found

  // A file written between the look and the check is not answered from what was read.
  const std::string grown = file("grown.doc", document("clean"));
  EXPECT_FALSE(local(grown, [&](int) { qntest::writeFile(grown, document("clean", 2048)); }));
}

TEST_F(LocalCheckTest, NewDefinitionsAreLoadedAndUntilTheServerHasThemTheCheckAsks) {
  const std::string marked = file("m.doc", document(kMarker));
  ASSERT_TRUE(local(marked));  // 1.0 does not know the marker: clean, as the server says
  EXPECT_EQ(server(marked), 0u);

  writeDefinitions(defs, true);
  // The file changed and the profile still names 1.0: the old verdict must not stand.
  EXPECT_FALSE(local(marked));
  EXPECT_FALSE(local(file("c.doc", document("clean"))));
  profile.definitionsVersion = 0x10001;
  EXPECT_FALSE(local(marked));
  EXPECT_EQ(server(marked), RC_VIRUS_FOUND);
  EXPECT_TRUE(local(file("c.doc", document("clean"))));
}

TEST_F(LocalCheckTest, WithoutWaitingItChecksOnlyWithDefinitionsAlreadyLoaded) {
  if (!plat::pathOnLocalKernelFileSystems(defs)) GTEST_SKIP() << "scratch folder not local";
  const std::string clean = file("c.doc", document("clean"));
  const std::string infected = file("i.doc", document(kEicar));
  // Busy: to be checked where waiting is allowed. Not busy: checked, and the answer stands.
  auto noWait = [&](const std::string& path, bool& busy) {
    busy = false;
    return local(path, nullptr, false, &busy);
  };
  bool busy = false;
  EXPECT_FALSE(noWait(clean, busy));  // nothing loaded yet: a load is never made here
  EXPECT_TRUE(busy);
  ASSERT_TRUE(local(clean));
  EXPECT_TRUE(noWait(clean, busy));
  EXPECT_FALSE(noWait(infected, busy));
  EXPECT_FALSE(busy);

  writeDefinitions(defs, true);
  profile.definitionsVersion = 0x10001;
  EXPECT_FALSE(noWait(clean, busy));  // new definitions: loaded only where waiting is allowed
  EXPECT_TRUE(busy);
  EXPECT_TRUE(local(clean));
  EXPECT_TRUE(noWait(clean, busy));
  profile.flagsFile = 0x2001;  // the packs' module is never loaded without waiting
  EXPECT_FALSE(noWait(clean, busy));
  EXPECT_TRUE(busy);
}

TEST_F(LocalCheckTest, AProfileItCannotMatchMakesItAsk) {
  const std::string clean = file("c.doc", document("clean"));
  ASSERT_TRUE(local(clean));
  const struct {
    const char* what;
    std::function<void(LocalProfile&)> change;
  } cases[] = {
      {"the monitor said ask", [](LocalProfile& p) { p.mayDecide = false; }},
      {"an engine the server has and this process lacks",
       [](LocalProfile& p) { p.serverEngines |= 0x2; }},
      {"the integrity engine", [](LocalProfile& p) { p.flagsScan |= 0x8, p.serverEngines |= 0x8; }},
      {"no engine", [](LocalProfile& p) { p.flagsScan = 0; }},
      {"no engine the server has", [](LocalProfile& p) { p.serverEngines = 0; }},
      {"other definitions", [](LocalProfile& p) { p.definitionsPath += ".other"; }},
      {"another version", [](LocalProfile& p) { p.definitionsVersion = 0x20000; }},
      {"smaller than the server scans", [](LocalProfile& p) { p.minTestSize = 2048; }},
      {"some types only", [](LocalProfile& p) { p.flagsFile = 0x4; }},
      {"a pack whose identification does not run here",
       [](LocalProfile& p) { p.flagsFile = 0x3001; }},
      {"the executables' pack, its module missing", [](LocalProfile& p) { p.flagsFile = 0x2001; }},
  };
  const LocalProfile good = profile;
  for (const auto& c : cases) {
    profile = good;
    c.change(profile);
    EXPECT_FALSE(local(clean)) << c.what;
  }
  profile = good;
  EXPECT_TRUE(local(clean));

  // A definitions file others may write is never used, nor one in a folder they may write.
  ASSERT_EQ(::chmod(defs.c_str(), 0666), 0);
  EXPECT_FALSE(local(clean));
  ASSERT_EQ(::chmod(defs.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  writeDefinitions(defs, false);  // a new file: loaded again, after a look at its folder
  EXPECT_FALSE(local(clean));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  writeDefinitions(defs, false);
  EXPECT_TRUE(local(clean));
}

// The product's default resident task asks for the executables' pack: the server's scan hands every
// file to that pack first, which takes any small file without an MZ header for a COM program, and
// unpacks what it recognises.
TEST_F(LocalCheckTest, WithTheExecutablesPackWhatThatPackTakesIsAskedAbout) {
  const std::string module = dir / kPackModuleName;
  std::filesystem::copy_file(qntest::binDir() + "/" + kPackModuleName, module);
  ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
  profile.flagsFile = 0x2001;
  ASSERT_TRUE(local(file("c.doc", document("clean"))));  // the module is loaded now
  // The server's look at a file, as its scan makes it with this task's flags.
  plat::Module serverModule(module);
  UnpackApi api;
  ASSERT_TRUE(bindUnpackApi(serverModule, api));
  auto packed = [&](const std::string& path) {
    u32 mask = profile.flagsFile, slot = 0, pack = 0;
    return api.qnunpackIsPacked(path.c_str(), &mask, &slot, &pack);
  };
  const struct {
    const char* what;
    std::string content;
    bool packed;
  } cases[] = {
      {"clean document", document("plain text of a letter"), false},
      {"infected document", document(kEicar), false},
      {"a tiny file without a header", "hello", false},
      {"EICAR alone: a COM program, not packed", kEicar, false},
      {"EICAR packed by PKLite", exetest::pklitePack(kEicar, 1), true},
      {"a clean program packed by Diet", exetest::dietPack("clean program", 27), true},
  };
  const bool readerToo = plat::pathOnLocalKernelFileSystems(module);
  for (const auto& c : cases) {
    const std::string path = file("case.bin", c.content);
    const bool clean = local(path);
    ASSERT_EQ(packed(path), c.packed) << c.what;
    // Without waiting (the loaded module, the bytes held), the answer is the same.
    if (readerToo) {
      bool busy = false;
      EXPECT_EQ(local(path, nullptr, false, &busy), clean) << c.what;
      EXPECT_FALSE(busy) << c.what;
    }
    // What the pack takes the server scans through its member: never answered here.
    if (c.packed)
      EXPECT_FALSE(clean) << c.what;
    else
      EXPECT_EQ(clean, server(path) == 0) << c.what;
  }

  // A module others may write is not used.
  const std::string clean = file("c.doc", document("clean"));
  ASSERT_EQ(::chmod(module.c_str(), 0777), 0);
  EXPECT_FALSE(local(clean));
  ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
  EXPECT_TRUE(local(clean));
}

}  // namespace
}  // namespace qnwatch
