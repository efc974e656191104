// The MAPI store pack through the module's exports, on personal-folder files written by
// make_pst.py; the files are checked with pffexport and readpst, and extraction is compared with
// what pffexport writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugins/unpack/tests/unpack_test_env.h"
#include "plugins/unpack/unpack_limits.h"
#include "protocol/result_codes.h"

namespace unpacktest {
namespace {

using unpack::kMaxPstLogons;

class MapiPack : public UnpackEnv {
 protected:
  void SetUp() override {
    UnpackEnv::SetUp();
    start(0x8000);
    int st = -1;
    const std::string out = run(
        "/usr/bin/python3 " + sourceDir() + "/plugins/unpack/tests/make_pst.py " + data(""), &st);
    ASSERT_EQ(st, 0) << out;
    pst_ = data("sample.pst");
  }
  // pffexport's copy of the store, under data/export.export.
  std::string exported(const std::string& file) {
    const std::string dir = data("export.export");
    if (!fs::exists(dir)) {
      int st = -1;
      const std::string out = run("cd " + data("") + " && pffexport -q -t export " + pst_, &st);
      EXPECT_EQ(st, 0) << out;
    }
    return readBytes(dir + "/Top of Personal Folders/" + file);
  }
  const Member* find(const Listing& l, const std::string& suffix) {
    for (auto& m : l.members)
      if (m.name.ends_with(suffix)) return &m;
    ADD_FAILURE() << "no member ending in " << suffix;
    return nullptr;
  }
  u32 unpackName(const std::string& container, const std::string& part, std::string& bytes) {
    return extract(Member{container, part, PACK_MAPI, 0, 0}, bytes);
  }
  std::string pst_;
};

TEST_F(MapiPack, FixturesAreReadByPffexportAndReadpst) {
  EXPECT_EQ(exported("Inbox/Message00001/Attachments/1_eicar.com"), kEicar);
  int st = -1;
  const std::string dir = data("readpst");
  fs::create_directories(dir);
  const std::string out = run("readpst -q -D -S -o " + dir + " " + pst_, &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(readBytes(dir + "/Test Store/Inbox/2-eicar.com"), kEicar);
}

TEST_F(MapiPack, ListsAttachmentsByValueAndExtractsThemAsPffexportDoes) {
  Listing l;
  ASSERT_EQ(list(pst_, l), 0u);
  // The reference and the embedded message are not members; the top folder is not in names;
  // '?', '/', '\' and '*' of every component became '_'.
  ASSERT_EQ(l.members.size(), 3u);
  struct Case {
    const char* prefix;
    const char* suffix;
    const char* exportedAs;
  } cases[] = {
      {"Test Store\\Inbox\\Is it clean_\\??", "??\\eicar.com",
       "Inbox/Message00001/Attachments/1_eicar.com"},
      {"Test Store\\Inbox\\Is it clean_\\??", "??\\notes.txt",
       "Inbox/Message00001/Attachments/2_notes.txt"},
      {"Test Store\\Inbox\\Sub_Folder_\\Deep\\??", "??\\odd_name_.bin",
       "Inbox/Sub_Folder_/Message00001/Attachments/1_odd_name_.bin"},
  };
  for (const Case& c : cases) {
    const Member* m = find(l, c.suffix);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->name.starts_with(c.prefix)) << m->name;
    EXPECT_EQ(m->name.size(), std::string(c.prefix).size() + 8 + std::string(c.suffix).size());
    EXPECT_EQ(m->packId, PACK_MAPI);
    EXPECT_EQ(m->attributes, 0x80u);
    EXPECT_EQ(m->container, pst_);
    std::string bytes;
    ASSERT_EQ(extract(*m, bytes), 0u) << m->name;
    EXPECT_EQ(bytes, exported(c.exportedAs)) << m->name;
    EXPECT_EQ(m->size, bytes.size());
  }
  EXPECT_EQ(api_.qnunpackResultsClose(1), 0u);
}

TEST_F(MapiPack, MemberOperationsOnNamesAndLogons) {
  Listing l;
  ASSERT_EQ(list(pst_, l), 0u);
  const Member* eicar = find(l, "\\eicar.com");
  ASSERT_NE(eicar, nullptr);
  const std::string message = eicar->name.substr(0, eicar->name.size() - 10);
  struct Case {
    std::string part;
    u32 rc;
    std::string bytes;
  } cases[] = {
      {message + "\\EICAR.COM", 0, kEicar},                      // case ignored
      {message, 0, exported("Inbox/Message00001/Message.txt")},  // the body
      {message + "\\link.txt", RC_UNPACK_FAILED, ""},            // stored by reference
      {message + "\\missing.txt", RC_UNPACK_FAILED, ""},
      {"Test Store\\Inbox\\no marker\\eicar.com", RC_UNPACK_FAILED, ""},
      {"Test Store\\??00000122??\\eicar.com", RC_UNPACK_FAILED, ""},  // a folder, not a message
      {"Test Store\\??0123456789??\\eicar.com", RC_UNPACK_FAILED, ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(unpackName(pst_, c.part, bytes), c.rc) << c.part;
    EXPECT_EQ(bytes, c.bytes) << c.part;
  }

  // A second task lists the same file with its own logon; closing the first task's results
  // leaves the second's.
  Listing again;
  ASSERT_EQ(api_.qnunpackTaskInit(2, 0x8000), 0u);
  u32 slot = 0, packId = 0, mask = 0x8000;
  ASSERT_TRUE(api_.qnunpackIsPacked(pst_.c_str(), &mask, &slot, &packId));
  ASSERT_EQ(api_.qnunpackFindNames(pst_.c_str(), 2, collect, &again, nullptr, 0, 0, slot), 0u);
  EXPECT_EQ(again.members.size(), 3u);
  EXPECT_EQ(api_.qnunpackResultsClose(1), 0u);
  std::string bytes;
  EXPECT_EQ(extract(*eicar, bytes), 0u);
  EXPECT_EQ(api_.qnunpackResultsClose(2), 0u);
  EXPECT_EQ(extract(*eicar, bytes), 5u);
}

TEST_F(MapiPack, TheOldestLogonGoesWhenTooManyAreHeld) {
  u32 mask = 0x8000, slot = 0, packId = 0;
  ASSERT_TRUE(api_.qnunpackIsPacked(pst_.c_str(), &mask, &slot, &packId));
  Listing first;
  for (u32 task = 100; task <= 100 + kMaxPstLogons; ++task) {
    Listing l;
    ASSERT_EQ(api_.qnunpackFindNames(pst_.c_str(), task, collect, &l, nullptr, 0, 0, slot), 0u);
    if (task == 100) first = l;
  }
  // Every task but the first closes its results: the first one's logon is gone already.
  for (u32 task = 101; task <= 100 + kMaxPstLogons; ++task) api_.qnunpackResultsClose(task);
  std::string bytes;
  EXPECT_EQ(extract(first.members.at(0), bytes), 5u);
}

TEST_F(MapiPack, TheStoreIsNeverChanged) {
  Listing l;
  ASSERT_EQ(list(pst_, l), 0u);
  const Member* eicar = find(l, "\\eicar.com");
  ASSERT_NE(eicar, nullptr);
  const std::string before = readBytes(pst_);
  EXPECT_EQ(remove(*eicar), 50u);
  EXPECT_EQ(repack(*eicar, "clean"), 50u);
  ScanObject object;
  describe(object, *eicar);
  const std::string target = data("moved.bin");
  EXPECT_EQ(api_.qnunpackMoveFile(&object, target.c_str()), 50u);
  EXPECT_FALSE(fs::exists(target));  // nothing extracted for a move that cannot delete
  EXPECT_EQ(readBytes(pst_), before);
}

TEST_F(MapiPack, RecognitionAndProfileAreas) {
  u32 mask = 0x8000, slot = 0, packId = 0;
  std::string bytes = readBytes(pst_);
  bytes[0] = 'x';  // any first byte
  writeBytes(data("other.pst"), bytes);
  EXPECT_TRUE(api_.qnunpackIsPacked(data("other.pst").c_str(), &mask, &slot, &packId));
  EXPECT_EQ(packId, PACK_MAPI);
  writeBytes(data("text.pst"), "!BDX and more");
  EXPECT_FALSE(api_.qnunpackIsPacked(data("text.pst").c_str(), &mask, &slot, &packId));
  // A profile area is recognised but not offered; its name (with the password) is not echoed.
  const std::string profile = "*MAPI\\Outlook\\s3cret";
  ASSERT_TRUE(api_.qnunpackIsPacked(profile.c_str(), &mask, &slot, &packId));
  Listing l;
  EXPECT_EQ(api_.qnunpackFindNames(profile.c_str(), 1, collect, &l, nullptr, 0, 0, slot), 50u);
  EXPECT_TRUE(l.members.empty());
  Listing empty;
  EXPECT_EQ(list(data("empty.pst"), empty), 0u);
  EXPECT_TRUE(empty.members.empty());
}

TEST_F(MapiPack, HostileStores) {
  const std::string good = readBytes(pst_);
  // Cut at the header, inside the blocks and before the B-tree pages; bytes garbled across the
  // heaps and tables. Every listing ends with an answer and what it reports can be asked for.
  std::vector<std::string> stores = {good.substr(0, 600), good.substr(0, 0x5000),
                                     good.substr(0, good.size() - 1024)};
  for (size_t step : {7u, 61u, 509u}) {
    std::string g = good;
    for (size_t i = 0x4800; i < g.size(); i += step) g[i] = static_cast<char>(g[i] ^ 0x5A);
    stores.push_back(g);
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    const std::string name = data("hostile" + std::to_string(i) + ".pst");
    writeBytes(name, stores[i]);
    Listing l;
    const u32 rc = list(name, l);
    EXPECT_TRUE(rc == 0 || rc == RC_UNPACK_FAILED) << i << ": " << rc;
    for (const Member& m : l.members) {
      std::string bytes;
      const u32 x = extract(m, bytes);
      EXPECT_TRUE(x == 0 || x == RC_UNPACK_FAILED) << m.name << ": " << x;
    }
  }
  // The file shrinks after its listing: the logon's reads come up short.
  Listing l;
  ASSERT_EQ(list(pst_, l), 0u);
  const Member* deep = find(l, "\\odd_name_.bin");
  ASSERT_NE(deep, nullptr);
  writeBytes(pst_, good.substr(0, 0x4800));
  std::string bytes;
  EXPECT_EQ(extract(*deep, bytes), RC_UNPACK_FAILED);
}

}  // namespace
}  // namespace unpacktest
