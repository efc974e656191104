// The pack manager through the module's exports: the pack table, recognition by the packs that
// took part in a task, answers for missing packs, members of members, and the plug-in packs.
#include <gtest/gtest.h>

#include "core/temp_files.h"
#include "plugins/unpack/tests/unpack_test_env.h"

namespace unpacktest {
namespace {

class PackManager : public UnpackEnv {
 protected:
  std::string makeZip(const std::string& name, const std::string& files) {
    int st = -1;
    const std::string out = run("cd " + data("") + " && zip -q " + name + " " + files, &st);
    EXPECT_EQ(st, 0) << out;
    return data(name);
  }
  void file(const std::string& name, const std::string& bytes) { writeBytes(data(name), bytes); }
};

TEST_F(PackManager, SkipSwitchesAndPacksAvailable) {
  globalServerCfg->dwPacksAvailable = 0;
  globalServerCfg->dwScanFlags = 0x7E0;
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 0u);
  EXPECT_EQ(globalServerCfg->dwPacksAvailable, 0u);
  globalServerCfg->dwScanFlags = 0x40;
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 3u);
  EXPECT_EQ(globalServerCfg->dwPacksAvailable, 0x1A0u);
  api_.qnunpackClose();
  globalServerCfg->dwScanFlags = 0;
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 4u);
  EXPECT_EQ(globalServerCfg->dwPacksAvailable, 0x1E0u);
}

// A server opens the packs its settings switch on, whatever another process of its group wrote
// into the shared record's switches.
TEST_F(PackManager, AServerTakesItsPackSwitchesFromItsSettings) {
  qncoreClose(false);
  ASSERT_EQ(qncoreInitialize(nullptr, true, nullptr), 0u);
  globalServerCfg->dwScanFlags = 0x7E0;
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 4u);
  api_.qnunpackClose();
  qncoreClose(true);
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
}

TEST_F(PackManager, OnlyPacksOfATaskRecognise) {
  ASSERT_EQ(api_.qnunpackInitialize(nullptr), 4u);
  file("a.txt", "alpha");
  const std::string zip = makeZip("a.zip", "a.txt");
  u32 mask = 0x3F000, slot = 99, packId = 77;
  EXPECT_FALSE(api_.qnunpackIsPacked(zip.c_str(), &mask, &slot, &packId));  // no task yet
  EXPECT_EQ(packId, 0u);
  ASSERT_EQ(api_.qnunpackTaskInit(1, 0x2000), 0u);
  EXPECT_FALSE(api_.qnunpackIsPacked(zip.c_str(), &mask, &slot, &packId));
  ASSERT_EQ(api_.qnunpackTaskInit(2, 0x1000), 0u);
  u32 noPack = 0x10;
  packId = 77;
  EXPECT_FALSE(api_.qnunpackIsPacked(zip.c_str(), &noPack, &slot, &packId));
  EXPECT_EQ(packId, 0u);
  EXPECT_TRUE(api_.qnunpackIsPacked(zip.c_str(), &mask, &slot, &packId));
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(packId, 17u);
  EXPECT_TRUE(api_.qnunpackIsPacked(zip.c_str(), &mask, nullptr, &packId));
  ASSERT_EQ(api_.qnunpackTaskClose(2, 0x1000), 0u);
  EXPECT_FALSE(api_.qnunpackIsPacked(zip.c_str(), &mask, &slot, &packId));
}

TEST_F(PackManager, MissingPacksAndEntryPointsAnswer50) {
  start();
  Listing l;
  EXPECT_EQ(api_.qnunpackFindNames("x", 1, collect, &l, nullptr, 0, 0, 6), 50u);
  EXPECT_EQ(api_.qnunpackFindNames("x", 1, collect, &l, nullptr, 0, 0, 4), 50u);
  ScanObject object;
  describe(object, Member{data("a.zip"), "a.txt", 0});
  EXPECT_EQ(api_.qnunpackUnpackFile(&object, data("t").c_str(), 0), 50u);
  object.packId = 16;  // compressed executables: members cannot be deleted
  EXPECT_EQ(api_.qnunpackMoveFile(&object, data("t").c_str()), 50u);
  EXPECT_EQ(api_.qnunpackDeleteFile(&object, 0), 50u);
  EXPECT_EQ(api_.qnunpackDeleteFile(&object, kUnpackDeleteCheckOnly), 50u);

  // A name that no pack owns: no pack id, and no find data.
  file("plain.txt", "text");
  const std::string name = data("plain.txt") + "\\member";
  u32 packId = 0xFFFF;
  i32 offset = 0;
  EXPECT_EQ(api_.qnunpackGetFileData(name.c_str(), nullptr, &packId, &offset), 0u);
  EXPECT_EQ(packId, 0u);
  EXPECT_EQ(offset, static_cast<i32>(data("plain.txt").size()));
  plat::FindData fd{};
  packId = 0xFFFF;
  EXPECT_EQ(api_.qnunpackGetFileData(name.c_str(), &fd, &packId, &offset), 50u);
}

TEST_F(PackManager, FileDataAndMoveOfAMember) {
  start();
  fs::create_directories(data("dir"));
  file("dir/a.txt", "alpha!");
  file("b.txt", "bravo");
  const std::string zip = makeZip("a.zip", "dir/a.txt b.txt");
  const std::string name = zip + "\\dir\\a.txt";
  u32 packId = 0xFFFF;
  i32 offset = -1;
  plat::FindData fd{};
  ASSERT_EQ(api_.qnunpackGetFileData(name.c_str(), &fd, &packId, &offset), 0u);
  EXPECT_EQ(packId, 17u);
  EXPECT_EQ(offset, static_cast<i32>(zip.size()));
  EXPECT_EQ(fd.size(), 6u);

  ScanObject object;
  describe(object, Member{zip, "b.txt", 17});
  // Asking whether the member could be deleted changes nothing.
  const std::string zipBytes = readBytes(zip);
  EXPECT_EQ(api_.qnunpackDeleteFile(&object, kUnpackDeleteCheckOnly), 0u);
  EXPECT_EQ(readBytes(zip), zipBytes);
  const std::string target = data("moved.txt");
  ASSERT_EQ(api_.qnunpackMoveFile(&object, target.c_str()), 0u);
  EXPECT_EQ(readBytes(target), "bravo");
  EXPECT_EQ(object.size, 5u);
  Listing l;
  list(zip, l);
  ASSERT_EQ(l.members.size(), 1u);
  EXPECT_EQ(l.members[0].name, "dir\\a.txt");
}

TEST_F(PackManager, EicarInsideAZipInsideAMail) {
  start();
  file("eicar.com", kEicar);
  file("clean.txt", "nothing to see");
  const std::string zip = makeZip("bundle.zip", "eicar.com clean.txt");
  int st = -1;
  run("/usr/bin/python3 " + sourceDir() + "/plugins/unpack/tests/make_messages.py " + data("") +
          " " + zip,
      &st);
  ASSERT_EQ(st, 0);
  const std::string mail = data("zipmail.eml");
  const u64 mailSize = fs::file_size(mail);

  Listing l;
  ASSERT_EQ(list(mail, l), 0u);
  ASSERT_EQ(l.members.size(), 3u);
  const Member* eicar = nullptr;
  for (const Member& m : l.members) {
    EXPECT_EQ(m.container, mail);
    EXPECT_EQ(m.packId, 18u);
    if (m.name.ends_with("\\eicar.com")) eicar = &m;
  }
  ASSERT_NE(eicar, nullptr);
  EXPECT_EQ(eicar->name.rfind("?\?>", 0), 0u) << eicar->name;
  std::string bytes;
  ASSERT_EQ(extract(*eicar, bytes), 0u);
  EXPECT_EQ(bytes, kEicar);

  ASSERT_EQ(remove(*eicar), 0u);
  EXPECT_EQ(fs::file_size(mail), mailSize);
  const std::string out = data("out");
  fs::create_directories(out);
  run("cd " + out + " && munpack -q -C " + out + " " + mail);
  std::string test = run("unzip -t " + out + "/bundle.zip", &st);
  EXPECT_EQ(st, 0) << test;
  test = run("unzip -l " + out + "/bundle.zip");
  EXPECT_EQ(test.find("eicar.com"), std::string::npos) << test;
  EXPECT_NE(test.find("clean.txt"), std::string::npos) << test;
  Listing after;
  ASSERT_EQ(list(mail, after), 0u);
  EXPECT_EQ(after.members.size(), 2u);
}

TEST_F(PackManager, NestingIsListedToItsDepthAndTheContainerBeyondReported) {
  file("eicar.com", kEicar);
  std::string inner = "eicar.com";
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "z" + std::to_string(i) + ".zip";
    makeZip(name, inner);
    inner = name;
  }
  // Eight archives deep, within the default depth: every level is listed down to the test file.
  start();
  Listing l;
  EXPECT_EQ(list(data(inner), l), 18u);
  ASSERT_EQ(l.members.size(), 8u);
  EXPECT_TRUE(l.unchecked.empty());
  // Each archive after its members: the test file first.
  EXPECT_TRUE(l.members.front().name.ends_with("\\eicar.com")) << l.members.front().name;
  std::string bytes;
  ASSERT_EQ(extract(l.members.front(), bytes), 0u);
  EXPECT_EQ(bytes, kEicar);
  api_.qnunpackTaskClose(1, 0x3F000);
  api_.qnunpackClose();

  // With a depth of 3 the archive found at the third level is listed, then reported unchecked.
  std::ofstream(root_ / "rw" / "Quarn32.ini", std::ios::trunc)
      << "[Server]\r\nArchiveMaxDepth=3\r\n";
  start();
  Listing shallow;
  EXPECT_EQ(list(data(inner), shallow), 18u);
  ASSERT_EQ(shallow.members.size(), 3u);
  ASSERT_EQ(shallow.unchecked.size(), 1u);
  EXPECT_EQ(shallow.unchecked[0].first, shallow.members.front().name);
  EXPECT_TRUE(shallow.unchecked[0].first.ends_with("\\z5.zip")) << shallow.unchecked[0].first;
  EXPECT_EQ(shallow.unchecked[0].second, 34613u);
  api_.qnunpackTaskClose(1, 0x3F000);
  api_.qnunpackClose();

  // Within the depth but with long names, the archive whose members' names would not fit is
  // named with that reason, not the depth's.
  std::ofstream(root_ / "rw" / "Quarn32.ini", std::ios::trunc) << "[Server]\r\n";
  inner = "eicar.com";
  for (int i = 1; i <= 4; ++i) {
    const std::string name = std::string(90, static_cast<char>('a' + i)) + ".zip";
    makeZip(name, inner);
    inner = name;
  }
  start();
  Listing longNames;
  list(data(inner), longNames);
  ASSERT_EQ(longNames.unchecked.size(), 1u);
  EXPECT_EQ(longNames.unchecked[0].second, 34618u);
}

// Compressed files and archives that no pack opens are recognised by content and named with their
// reason, never passed as checked: alone, behind a prefix, and inside an archive; so is a ZIP
// archive the ZIP pack cannot read (cut short before its directory, or no directory at all).
// Files that only look alike are left to the packs or scanned as plain files.
TEST_F(PackManager, FormatsNoPackOpensAreNamedNotPassed) {
  file("eicar.com", kEicar);
  const std::string zip = makeZip("plain.zip", "eicar.com");
  std::string zipBytes;
  {
    std::ifstream in(zip, std::ios::binary);
    zipBytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int st = -1;
  run("cd " + data("") +
          " && cp eicar.com t && gzip -kq t && bzip2 -kq t && xz -kq t && "
          "tar cf t.tar eicar.com && tar czf t.tgz eicar.com",
      &st);
  ASSERT_EQ(st, 0);
  file("sfx.bin", "MZ" + std::string(5000, '\0') + zipBytes);
  // The archive's end past the first 64 KiB the packs share, and a file of just that size.
  file("far-sfx.bin", "MZ" + std::string(100000, '\0') + zipBytes);
  file("edge-sfx.bin", "MZ" + std::string(65536 - 2 - zipBytes.size(), '\0') + zipBytes);
  file("one.zip", "X" + zipBytes);
  file("cut.zip", zipBytes.substr(0, zipBytes.size() / 2));
  file("head.zip", std::string("PK\3\4", 4));
  file("notes.txt", "PK\5\6 is only text here\n");
  file("short.bin", "\x1F");
  // Packages and AppImages carry their files compressed; a static library is an ar archive too.
  const std::string arMember = std::string(48, ' ') + "`\n";
  file("pkg.deb", "!<arch>\ndebian-binary   " + arMember + "2.0\n");
  file("libx.a", "!<arch>\nx.o/            " + arMember + "\177ELF");
  file("pkg.rpm", std::string("\xED\xAB\xEE\xDB\x03\x00", 6) + std::string(90, '\0'));
  const std::string elf("\177ELF\2\1\1\0", 8);
  file("tool.AppImage", elf + "AI\x02" + std::string(200, '\0') + "hsqs");
  file("prog", elf + std::string(200, '\0'));
  struct Case {
    const char* name;
    u32 reason;  // the container is named with it; 0: nothing is said of it
  } cases[] = {
      {"t.gz", 34617},    {"t.bz2", 34617},         {"t.xz", 34617},        {"t.tar", 34617},
      {"t.tgz", 34617},   {"sfx.bin", 34617},       {"far-sfx.bin", 34617}, {"edge-sfx.bin", 34617},
      {"one.zip", 34617}, {"cut.zip", 34621},       {"head.zip", 34621},    {"plain.zip", 0},
      {"notes.txt", 0},   {"short.bin", 0},         {"eicar.com", 0},       {"pkg.deb", 34617},
      {"pkg.rpm", 34617}, {"tool.AppImage", 34617}, {"libx.a", 0},          {"prog", 0}};
  start();
  for (const Case& c : cases) {
    Listing l;
    const u32 rc = list(data(c.name), l);
    if (!c.reason) {
      EXPECT_TRUE(l.unchecked.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(rc, 0u) << c.name;
    EXPECT_TRUE(l.members.empty()) << c.name;
    ASSERT_EQ(l.unchecked.size(), 1u) << c.name;
    EXPECT_EQ(l.unchecked[0], std::make_pair(std::string(), c.reason)) << c.name;
  }
  // Without archives in the task's file types nothing is said of them.
  Listing off;
  EXPECT_EQ(list(data("t.gz"), off, 0x2000), 0xDEADu);

  // Inside an archive: the member is named with the reason.
  const std::string outer = makeZip("outer.zip", "t.gz cut.zip eicar.com");
  Listing l;
  EXPECT_EQ(list(outer, l), 18u);
  ASSERT_EQ(l.unchecked.size(), 2u);
  EXPECT_EQ(l.unchecked[0], std::make_pair(std::string("t.gz"), 34617u));
  EXPECT_EQ(l.unchecked[1], std::make_pair(std::string("cut.zip"), 34621u));
}

// Members of an archive inside an archive: the inner one is taken out once while the scan walks
// its outermost container, and let go when the walk is done with it; an outermost container
// written since is read afresh.
TEST_F(PackManager, AnArchiveInsideAnArchiveIsTakenOutOncePerWalk) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) file(name, std::string("first ") + name);
  makeZip("inner.zip", "a.txt b.txt c.txt");
  const std::string outer = makeZip("outer.zip", "inner.zip");
  char folder[4096] = {};
  ASSERT_EQ(aCreateTempPath(folder, true), 0u);
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".tmp";
    return n;
  };
  start();
  const size_t before = temporaries();
  Listing l;
  EXPECT_EQ(list(outer, l), 18u);
  ASSERT_EQ(l.members.size(), 4u);
  auto nested = [&](const char* name) {
    for (const Member& m : l.members)
      if (m.name.rfind("?\?>", 0) == 0 && m.name.ends_with(std::string("\\") + name)) return m;
    ADD_FAILURE() << name << " not listed";
    return Member{};
  };
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::string bytes;
    ASSERT_EQ(extract(nested(name), bytes), 0u) << name;
    EXPECT_EQ(bytes, std::string("first ") + name);
  }
  EXPECT_EQ(temporaries(), before + 1);  // the inner archive, taken out once

  file("a.txt", "second a.txt");
  makeZip("inner.zip", "a.txt");
  fs::remove(outer);
  makeZip("outer.zip", "inner.zip");
  std::string bytes;
  ASSERT_EQ(extract(nested("a.txt"), bytes), 0u);
  EXPECT_EQ(bytes, "second a.txt");
  api_.qnunpackFileProcClose(1, outer.c_str());
  EXPECT_EQ(temporaries(), before);
}

// An entry whose name begins with a slash would begin its member part with a backslash, which
// an object name's text reads as part of the container's path: it is listed wrapped, and read.
TEST_F(PackManager, AMemberPartNeverBeginsWithABackslash) {
  const std::string zip = data("abs.zip");
  int st = -1;
  const std::string out =
      run("/usr/bin/python3 -c \"import zipfile,sys; "
          "zipfile.ZipFile(sys.argv[1],'w').writestr('/abs.txt','rooted')\" " +
              zip,
          &st);
  ASSERT_EQ(st, 0) << out;
  start();
  Listing l;
  list(zip, l);
  ASSERT_EQ(l.members.size(), 1u);
  EXPECT_NE(l.members[0].name.front(), '\\') << l.members[0].name;
  std::string bytes;
  ASSERT_EQ(extract(l.members[0], bytes), 0u) << l.members[0].name;
  EXPECT_EQ(bytes, "rooted");
}

// Changes of many members, in the archive and in the archive inside it, in one call: the inner
// archive comes after its members in the listing, every change that can be made is, one that
// cannot says so, and the clean members stay.
TEST_F(PackManager, ManyMembersChangeInOneRewrite) {
  for (const char* name : {"a.txt", "b.txt", "v1.com", "v2.com"}) file(name, name);
  makeZip("inner.zip", "a.txt b.txt v1.com v2.com");
  const std::string outer = makeZip("outer.zip", "inner.zip a.txt v1.com");
  start();
  Listing l;
  EXPECT_EQ(list(outer, l), 18u);
  std::vector<std::string> order;
  for (const Member& m : l.members) order.push_back(m.name);
  const auto at = [&](const std::string& suffix) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == suffix || order[i].ends_with("\\" + suffix)) return i;
    ADD_FAILURE() << suffix << " not listed";
    return order.size();
  };
  EXPECT_GT(at("inner.zip"), at("inner.zip\\v2.com"));
  const std::string replacement = data("new.txt");
  writeBytes(replacement, "repaired");
  const struct {
    std::string member;
    const char* source;
    u32 result;
  } cases[] = {{l.members[at("inner.zip\\v1.com")].name, nullptr, 0},
               {l.members[at("inner.zip\\v2.com")].name, nullptr, 0},
               {l.members[at("inner.zip\\a.txt")].name, replacement.c_str(), 0},
               {"v1.com", nullptr, 0},
               {"gone.com", nullptr, 34604}};
  std::vector<ScanObject> objects(std::size(cases));
  std::vector<UnpackMemberChange> changes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    describe(objects[i], Member{outer, cases[i].member, l.members[0].packId});
    changes.push_back({&objects[i], cases[i].source});
  }
  ASSERT_NE(api_.qnunpackChangeMembers, nullptr);
  ASSERT_EQ(api_.qnunpackChangeMembers(changes.data(), static_cast<u32>(changes.size())), 0u);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(changes[i].result, cases[i].result) << cases[i].member;
  int st = -1;
  const std::string outerList = run("unzip -Z1 " + outer, &st);
  EXPECT_EQ(outerList, "inner.zip\na.txt\n");
  run("cd " + data("") + " && unzip -o -q " + outer + " inner.zip -d got");
  EXPECT_EQ(run("unzip -Z1 " + data("got/inner.zip")), "a.txt\nb.txt\n");
  EXPECT_EQ(run("unzip -p " + data("got/inner.zip") + " a.txt"), "repaired");

  // Members of two containers in one call are refused before anything changes.
  ScanObject other;
  describe(other, Member{data("inner.zip"), "a.txt", l.members[0].packId});
  changes[1].member = &other;
  EXPECT_EQ(api_.qnunpackChangeMembers(changes.data(), 2), 87u);
  EXPECT_EQ(run("unzip -Z1 " + data("inner.zip")), "a.txt\nb.txt\nv1.com\nv2.com\n");
}

TEST_F(PackManager, MembersBeyondTheCountOrByteBoundsReportTheContainer) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) file(name, std::string(600000, name[0]));
  const std::string zip = makeZip("abc.zip", "a.txt b.txt c.txt");
  const struct {
    const char* setting;
    size_t listed;
    u32 reason;
  } cases[] = {{"ArchiveMaxMembers=2", 2, 34615u},
               {"ArchiveMaxTotalMB=1", 1, 34616u},
               {"ArchiveMaxMembers=0", 3, 0u}};  // zero keeps the default
  for (const auto& c : cases) {
    std::ofstream(root_ / "rw" / "Quarn32.ini", std::ios::trunc) << "[Server]\r\n"
                                                                 << c.setting << "\r\n";
    start();
    Listing l;
    list(zip, l);
    EXPECT_EQ(l.members.size(), c.listed) << c.setting;
    if (c.reason)
      EXPECT_EQ(l.unchecked, (std::vector<std::pair<std::string, u32>>{{"", c.reason}}))
          << c.setting;
    else
      EXPECT_TRUE(l.unchecked.empty()) << c.setting;
    api_.qnunpackTaskClose(1, 0x3F000);
    api_.qnunpackClose();
  }
}

class PluginPacks : public UnpackEnv {
 protected:
  std::string settings() const override {
    return "[Server]\r\n[Lotus Notes/Domino]\r\nNotesDir=" + notesDir() + "\r\n";
  }
  virtual std::string notesDir() const { return (root_ / "notes").string(); }
  void install(const std::string& variant, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(binDir() + "/../tests/" + variant + ".so", path,
                  fs::copy_options::overwrite_existing);
  }
  int calls(const std::string& path, const char* what) {
    plat::Module m(path);  // the loaded instance itself
    auto f = reinterpret_cast<int (*)(const char*)>(m.symbol("fakePackCalls"));
    return f ? f(what) : -1;
  }
  std::string exchange() const { return (root_ / "ro" / "QnExchangePack.so").string(); }
  std::string notes() const { return (root_ / "notes" / "QnNotesPack.so").string(); }
};

TEST_F(PluginPacks, BothPlugInsTakePartByAbsolutePath) {
  install("qn_fake_pack", exchange());
  install("qn_fake_pack", notes());
  ::setenv("FAKE_PACK_LOG", data("log").c_str(), 1);
  const fs::path cwd = fs::current_path();
  globalServerCfg->dwPacksAvailable = 0;
  ASSERT_EQ(api_.qnunpackInitialize(nullptr), 6u);
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(globalServerCfg->dwPacksAvailable, 0x7E0u);
  ASSERT_EQ(api_.qnunpackTaskInit(1, 0x30000), 0u);
  EXPECT_EQ(calls(exchange(), "taskInit"), 1);
  EXPECT_EQ(calls(notes(), "taskInit"), 1);

  writeBytes(data("x.store"), "store");
  u32 mask = 0x10000, slot = 0, packId = 0;
  ASSERT_TRUE(api_.qnunpackIsPacked(data("x.store").c_str(), &mask, &slot, &packId));
  EXPECT_EQ(slot, 4u);
  EXPECT_EQ(packId, 20u);
  Listing l;
  EXPECT_EQ(api_.qnunpackFindNames(data("x.store").c_str(), 1, collect, &l, nullptr, 0, 0, 4), 0u);
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[1].name, "m2");

  EXPECT_EQ(api_.qnunpackFileProcClose(1, "x"), 0u);
  EXPECT_EQ(calls(exchange(), "fileProcClose"), 0);  // the Exchange slot is not told
  EXPECT_EQ(calls(notes(), "fileProcClose"), 1);
  EXPECT_EQ(api_.qnunpackResultsClose(3), 0u);
  EXPECT_EQ(calls(exchange(), "resultsClose"), 1);
  EXPECT_EQ(api_.qnunpackTaskClose(1, 0x30000), 0u);
  EXPECT_EQ(calls(notes(), "taskClose"), 1);
  api_.qnunpackClose();
  ::unsetenv("FAKE_PACK_LOG");
  EXPECT_EQ(readBytes(data("log")), "initialize\ninitialize\nclose\nclose\n");
}

TEST_F(PluginPacks, IncompleteOrRefusingPlugInsStayOut) {
  install("qn_fake_pack_incomplete", exchange());
  ::setenv("FAKE_PACK_REFUSE", "1", 1);
  install("qn_fake_pack", notes());
  globalServerCfg->dwPacksAvailable = 0;
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 4u);
  ::unsetenv("FAKE_PACK_REFUSE");
  EXPECT_EQ(globalServerCfg->dwPacksAvailable, 0x1E0u);
}

class RelativeNotesDir : public PluginPacks {
 protected:
  std::string notesDir() const override { return "notes"; }
};

TEST_F(RelativeNotesDir, IsNotSearched) {
  install("qn_fake_pack", (root_ / "rw" / "notes" / "QnNotesPack.so").string());
  const fs::path cwd = fs::current_path();
  fs::current_path(root_ / "rw");
  EXPECT_EQ(api_.qnunpackInitialize(nullptr), 4u);
  fs::current_path(cwd);
}

}  // namespace
}  // namespace unpacktest
