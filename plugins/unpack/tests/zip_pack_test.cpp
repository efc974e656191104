// The ZIP pack through the module's exports, on archives made by zip; results checked with unzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "plugins/unpack/tests/unpack_test_env.h"

namespace unpacktest {
namespace {

class ZipPack : public UnpackEnv {
 protected:
  void SetUp() override {
    UnpackEnv::SetUp();
    start(0x1000);
    tree_ = data("tree");
    fs::create_directories(tree_ + "/dir/sub");
    writeBytes(tree_ + "/dir/sub/a.txt", "alpha\n");
    writeBytes(tree_ + "/with blank.txt", std::string(5000, 'b'));
    writeBytes(tree_ + "/eicar.com", kEicar);
    std::string noise;
    for (int i = 0; i < 4000; ++i) noise.push_back(static_cast<char>(i * 7919 >> 3));
    writeBytes(tree_ + "/stored.bin", noise);
  }
  // Runs zip in the tree: options, the archive, the files.
  std::string zip(const std::string& name, const std::string& options, const std::string& files) {
    int st = -1;
    const std::string out =
        run("cd " + tree_ + " && zip -q " + options + " " + data(name) + " " + files, &st);
    EXPECT_EQ(st, 0) << out;
    return data(name);
  }
  static std::vector<std::string> names(const Listing& l) {
    std::vector<std::string> n;
    for (auto& m : l.members) n.push_back(m.name);
    std::sort(n.begin(), n.end());
    return n;
  }
  const Member& find(const Listing& l, const std::string& name) {
    for (auto& m : l.members)
      if (m.name == name) return m;
    ADD_FAILURE() << "no member " << name;
    static Member none;
    return none;
  }
  std::string tree_;
};

TEST_F(ZipPack, ListsAndExtractsEveryKindOfEntry) {
  zip("a.zip", "-r", "dir 'with blank.txt' eicar.com");
  zip("a.zip", "-0", "stored.bin");
  Listing l;
  EXPECT_EQ(list(data("a.zip"), l), 18u);  // a complete listing ends with "no more files"
  EXPECT_EQ(names(l), (std::vector<std::string>{"dir\\sub\\a.txt", "eicar.com", "stored.bin",
                                                "with blank.txt"}));
  for (const Member& m : l.members) {
    EXPECT_EQ(m.packId, 17u);
    std::string bytes;
    ASSERT_EQ(extract(m, bytes), 0u) << m.name;
    std::string file = m.name;
    std::replace(file.begin(), file.end(), '\\', '/');
    EXPECT_EQ(bytes, readBytes(tree_ + "/" + file)) << m.name;
    EXPECT_EQ(m.size, bytes.size());
  }
  EXPECT_EQ(find(l, "with blank.txt").attributes & 0x10, 0u);
}

TEST_F(ZipPack, EncryptedEntriesAreReportedUncheckedAndTheRestListed) {
  zip("e.zip", "-P secret", "eicar.com");
  zip("e.zip", "", "'with blank.txt'");
  Listing l;
  EXPECT_EQ(list(data("e.zip"), l), 18u);
  EXPECT_EQ(names(l), std::vector<std::string>{"with blank.txt"});
  EXPECT_EQ(l.unchecked, (std::vector<std::pair<std::string, u32>>{{"eicar.com", 34611u}}));
  Member encrypted{data("e.zip"), "eicar.com", 17};
  std::string bytes;
  EXPECT_EQ(extract(encrypted, bytes), 34611u);
}

TEST_F(ZipPack, ListingAnswers) {
  zip("folders.zip", "-r", "dir -x '*.txt'");
  Listing folders;
  EXPECT_EQ(list(data("folders.zip"), folders), 18u);
  EXPECT_TRUE(folders.members.empty());

  zip("many.zip", "-r", ".");
  Listing stopped;
  stopped.stopAfter = 2;
  EXPECT_EQ(list(data("many.zip"), stopped), 1444u);
  EXPECT_EQ(stopped.members.size(), 2u);

  // "PK" 3 4 without an archive behind it lists nothing: it is named as a damaged archive.
  writeBytes(data("fake.zip"), std::string("PK\3\4") + std::string(100, 'x'));
  Listing none;
  EXPECT_EQ(list(data("fake.zip"), none), 0u);
  EXPECT_TRUE(none.members.empty());
  EXPECT_EQ(none.unchecked, (std::vector<std::pair<std::string, u32>>{{"", 34621u}}));
}

TEST_F(ZipPack, DeleteAndReplaceLeaveValidArchives) {
  zip("d.zip", "-r", ".");
  Listing l;
  list(data("d.zip"), l);
  ASSERT_EQ(remove(find(l, "eicar.com")), 0u);
  int st = -1;
  std::string out = run("unzip -t " + data("d.zip"), &st);
  EXPECT_EQ(st, 0) << out;
  out = run("unzip -l " + data("d.zip"));
  EXPECT_EQ(out.find("eicar.com"), std::string::npos) << out;
  EXPECT_NE(out.find("with blank.txt"), std::string::npos) << out;
  // Deleting a member that is gone, or by a name that merely matches a pattern, changes nothing.
  EXPECT_EQ(remove(find(l, "eicar.com")), 34604u);
  EXPECT_EQ(remove(Member{data("d.zip"), "*.txt", 17}), 34604u);
  EXPECT_EQ(remove(Member{data("d.zip"), "dir\\sub\\*", 17}), 34604u);

  ASSERT_EQ(repack(find(l, "with blank.txt"), "replaced content"), 0u);
  out = run("unzip -p " + data("d.zip") + " 'with blank.txt'", &st);
  EXPECT_EQ(out, "replaced content");
  out = run("unzip -t " + data("d.zip"), &st);
  EXPECT_EQ(st, 0) << out;
}

TEST_F(ZipPack, DeletingTheLastMemberLeavesAnEmptyArchive) {
  zip("one.zip", "", "eicar.com");
  Listing l;
  list(data("one.zip"), l);
  ASSERT_EQ(l.members.size(), 1u);
  ASSERT_EQ(remove(l.members[0]), 0u);
  ASSERT_TRUE(fs::exists(data("one.zip")));
  int st = -1;
  std::string out = run("unzip -l " + data("one.zip"), &st);
  EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
}

TEST_F(ZipPack, BombsAreNotExtracted) {
  // 20 MB of zeros deflate to about 20 KB: a ratio of about 1000.
  int st = -1;
  run("head -c 20000000 /dev/zero > " + tree_ + "/zeros", &st);
  ASSERT_EQ(st, 0);
  zip("bomb.zip", "", "zeros");
  Listing l;
  list(data("bomb.zip"), l);
  ASSERT_EQ(l.members.size(), 1u);
  std::string bytes;
  EXPECT_EQ(extract(l.members[0], bytes), 34614u);  // said as a member over the size bound
  EXPECT_FALSE(fs::exists(root_ / "out.bin"));
}

}  // namespace
}  // namespace unpacktest

namespace unpacktest {
namespace {

// Entry names that would be dangerous as paths, or that do not name one entry alone, stay member
// names: each member extracts its own entry into the target and nothing else is written.
TEST_F(ZipPack, HostileEntryNamesStayNames) {
  const std::string script =
      "import zipfile, sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  for i, n in enumerate(['../up.txt', '/abs.txt', 'a\\0b.txt', 'a', 'dup', 'dup',\n"
      "                         '??odd', 'back\\\\slash', 'x' * 300]):\n"
      "    z.writestr(zipfile.ZipInfo(n), 'entry %d' % i)\n";
  writeBytes(data("make.py"), script);
  int st = -1;
  const std::string out = run("/usr/bin/python3 " + data("make.py") + " " + data("h.zip"), &st);
  ASSERT_EQ(st, 0) << out;
  Listing l;
  EXPECT_EQ(list(data("h.zip"), l), 18u);
  ASSERT_EQ(l.members.size(), 9u);
  std::set<std::string> contents;
  for (const Member& m : l.members) {
    EXPECT_LE(m.name.size(), 259u);
    EXPECT_EQ(m.name.find('/'), std::string::npos) << m.name;
    std::string bytes;
    ASSERT_EQ(extract(m, bytes), 0u) << m.name;
    contents.insert(bytes);
  }
  EXPECT_EQ(contents.size(), 9u);  // every entry reached, each by its own member
  EXPECT_FALSE(fs::exists(root_ / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // Deleting the second "dup" leaves the first.
  const Member* second = nullptr;
  for (const Member& m : l.members)
    if (m.name.rfind("??Z5_", 0) == 0) second = &m;
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(remove(*second), 0u);
  EXPECT_EQ(run("unzip -p " + data("h.zip") + " dup"), "entry 4");
}

}  // namespace
}  // namespace unpacktest
