/*
 * Checks how a scan target's name is turned into a filled ScanObject, how the containers within a
 * member's name are listed, and how objects are copied, moved and cleared. Names come in three
 * shapes: virtual ones beginning with '*', plain paths, and members written as container path,
 * backslash, inner name. The tests work on real files and disk images from the shared environment,
 * and on a fake unpacking module that has to be switched on before a member can be looked up.
 * Failures are Win32 codes: 87 for a name that cannot be used, 2 for something that does not
 * exist.
 */
#include "engine/scan/scan_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/scan/tests/scan_test_env.h"
#include "platform/win/find_data.h"

namespace {

using scantest::ScanEnv;

class ScanObjectTest : public ScanEnv {
 protected:
  // Fixes session 7 and tag 9, which VirtualNames expects back, and leaves the three marks off; a
  // test that needs marks calls ScanObjectFill directly.
  u32 fill(ScanObject& o, const std::string& name, u32 packId = 0,
           const plat::FindData* data = nullptr) {
    return ScanObjectFill(&o, name.c_str(), false, 7, 9, false, false, data, packId);
  }
};

TEST_F(ScanObjectTest, VirtualNames) {
  // Of the disks asked for below, only 0 and 10 have images, so *MBR10 would fail with 2 if its
  // digits were read as hexadecimal. Each image holds 1024 bytes while 512 is expected, so the
  // reported size is not the image's length.
  disks_[0] = image("disk0.img", std::string(1024, 'x'));
  disks_[10] = image("disk10.img", std::string(1024, 'y'));
  struct Case {
    const char* name;
    u32 result, flags, packId;
    u64 size;
  };
  const u64 memory = globalServerCfg->dwTotalMemory;
  const std::vector<Case> cases = {
      {"*MEM", 0, 0x102, 0, memory},
      {"*mem", 0, 0x102, 0, memory},
      {"*MEMX", 87, 0, 0, 0},
      {"*MBR0", 0, 0x202, 0, 512},
      {"*MBR10", 0, 0x202, 0, 512},  // decimal: disk ten, not sixteen
      {"*MBR16", 2, 0, 0, 0},        // no such disk
      {"*MBR7", 2, 0, 0, 0},
      {"*MBR", 87, 0, 0, 0},
      {"*MBR0x1", 87, 0, 0, 0},
      {"*MBR-1", 87, 0, 0, 0},
      {"*MBR99999999999", 87, 0, 0, 0},
      {"*BOOTC", 0, 0x402, 0, 512},
      {"*bootd", 0, 0x402, 0, 512},
      {"*BOOT1", 87, 0, 0, 0},
      {"*BOOTCC", 87, 0, 0, 0},
      {"*MAPI\\profile\\store", 0, 0x802, PACK_MAPI, 512},
      {"*MAPI\\profile\\store\\Inbox\\??00AB??\\a.doc", 0, 0x800, PACK_MAPI, 512},
      {"*EXCH\\store", 0, 0x1002, PACK_EXCHANGE, 512},
      {"*ABC", 87, 0, 0, 0},
      {"*", 87, 0, 0, 0},
      {"", 87, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanObject o;
    EXPECT_EQ(fill(o, c.name), c.result);
    EXPECT_EQ(o.fillResult, c.result);
    // A failed fill still records its code in fillResult but leaves the name null, so the other
    // fields are not compared.
    if (c.result != 0) {
      EXPECT_EQ(o.name, nullptr);
      continue;
    }
    EXPECT_STREQ(o.name, c.name);
    EXPECT_EQ(o.flags, c.flags);
    EXPECT_EQ(o.packId, c.packId);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.attributes, kVirtualAttributes);
    EXPECT_EQ(o.creationTime, 0u);
    EXPECT_EQ(o.session, 7u);
    EXPECT_EQ(o.tag, 9u);
  }
}

TEST_F(ScanObjectTest, VirtualKeepsOnlyQueueMarks) {
  ScanObject o;
  // The three marks together make up 0x70000, added to the 0x102 that VirtualNames gets for the
  // same name without marks.
  ASSERT_EQ(ScanObjectFill(&o, "*MEM", true, 0, 0, true, true, nullptr, 0), 0u);
  EXPECT_EQ(o.flags, 0x70000u | kObjectVirtual | kObjectMemory);
}

TEST_F(ScanObjectTest, FilesAndFolders) {
  const std::string path = file("a.com", std::string(100, 'a'));
  ScanObject o;
  ASSERT_EQ(ScanObjectFill(&o, path.c_str(), true, 1, 2, false, true, nullptr, 0), 0u);
  EXPECT_EQ(o.flags, kObjectRecursive | kObjectQueued);
  EXPECT_EQ(o.size, 100u);
  EXPECT_EQ(o.attributes & plat::kFileAttributeArchive, plat::kFileAttributeArchive);
  EXPECT_EQ(o.packId, 0u);
  // -1 stands for "no member part", since 0 would be a valid position in the name.
  EXPECT_EQ(o.memberOffset, -1);
  EXPECT_NE(o.lastWriteTime, 0u);

  ScanObject folder;
  ASSERT_EQ(fill(folder, (root_ / "data").string()), 0u);
  EXPECT_EQ(folder.flags & kObjectFolder, kObjectFolder);

  ScanObject missing;
  EXPECT_EQ(fill(missing, (root_ / "data" / "nothing").string()), 2u);
  EXPECT_EQ(fill(missing, "\\\\server\\share\\x"), 2u);
}

TEST_F(ScanObjectTest, SizesAbove4GiB) {
  const std::string path = file("big.bin", "");
  ASSERT_EQ(::truncate(path.c_str(), (5ull << 30) + 3), 0);  // sparse
  // Cut to 32 bits this size would read 1073741827 (1 GiB + 3), so losing the high half of the
  // length is noticed.
  ScanObject o;
  ASSERT_EQ(fill(o, path), 0u);
  EXPECT_EQ(o.size, (5ull << 30) + 3);
}

TEST_F(ScanObjectTest, Members) {
  const std::string zip = file("a.fake", "container");
  const std::string member = zip + "\\dir\\x.com";
  scantest::fakeMembers()[member] = "MZ member bytes";
  ScanObject o;
  // Without the unpacking module a member cannot be looked up.
  EXPECT_EQ(fill(o, member), 87u);

  // Has to follow the lookup above, which expects 87 while no unpacking module is present.
  useFakeUnpack();
  ASSERT_EQ(fill(o, member), 0u);
  EXPECT_EQ(o.packId, PACK_ZIP);
  // The offset equals the container path's length, so it points at the backslash before the inner
  // name.
  EXPECT_EQ(o.memberOffset, static_cast<i32>(zip.size()));
  EXPECT_EQ(o.size, 15u);
  EXPECT_TRUE(o.isMember());
  // A name that no existing file begins is not asked of the packs.
  EXPECT_EQ(fill(o, (root_ / "none.fake").string() + "\\x"), 2u);
  // A container's member listed with its find data: the name is joined.
  plat::FindData data{};
  std::strcpy(data.fileName, "dir\\x.com");
  data.setSize(15);
  ASSERT_EQ(ScanObjectFill(&o, zip.c_str(), false, 0, 0, true, true, &data, PACK_ZIP), 0u);
  EXPECT_STREQ(o.name, member.c_str());
  EXPECT_EQ(o.memberOffset, static_cast<i32>(zip.size()));
  EXPECT_EQ(o.flags, kObjectContainerListed | kObjectQueued);
}

// The containers a member lies in, by the names they were reported under: the file, then each
// archive inside it named in the nested form; a broken nested part ends the list there.
TEST_F(ScanObjectTest, ContainersOfAMember) {
  // The number after "?\?>" is the length of the archive name that follows: 9 for inner.zip, 8 for
  // deep.zip. A length of 99 runs past the end, so the list stops at the outer file. Each
  // container is reported without its own marker but with those of the archives around it, which
  // is why deep.zip keeps the marker of inner.zip. The offset 8 is the length of "/a/o.zip"; npos,
  // or an offset at the very end, gives no containers. The escaped question marks keep "?\?>" from
  // being read as a trigraph.
  const struct {
    std::string name;
    size_t offset;
    std::vector<std::string> containers;
  } cases[] = {
      {"/a/o.zip\\v.com", 8, {"/a/o.zip"}},
      {"/a/o.zip\\?\?>9_2??\\inner.zip\\v.com", 8, {"/a/o.zip", "/a/o.zip\\inner.zip"}},
      {"/a/o.zip\\?\?>9_2??\\inner.zip\\?\?>8_2??\\deep.zip\\v.com",
       8,
       {"/a/o.zip", "/a/o.zip\\inner.zip", "/a/o.zip\\?\?>9_2??\\inner.zip\\deep.zip"}},
      {"/a/o.zip\\?\?>5_0??\\?\?>ab", 8, {"/a/o.zip"}},  // wrapped: no inner member
      {"/a/o.zip\\?\?>99_2??\\inner.zip\\v.com", 8, {"/a/o.zip"}},
      {"/a/o.zip\\?\?>9_2??\\inner.zip", 8, {"/a/o.zip", "/a/o.zip\\inner.zip"}},
      {"/a/o.zip", 8, {}},
      {"/a/o.zip\\v.com", std::string::npos, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(memberContainers(c.name, c.offset), c.containers) << c.name;
}

TEST_F(ScanObjectTest, CopyClearAndSetName) {
  const std::string path = file("c.txt", "abc");
  ScanObject a, b;
  ASSERT_EQ(fill(a, path), 0u);
  // Gives the target a name beforehand, so the copy has to replace one and not just fill an empty
  // object.
  ASSERT_TRUE(ScanObjectSetName(&b, "old"));
  ASSERT_EQ(ScanObjectCopy(&b, a), 0u);
  EXPECT_STREQ(b.name, a.name);
  // Equal text at different addresses: the copy has its own buffer, so clearing one object cannot
  // leave the other with a dangling name.
  EXPECT_NE(b.name, a.name);
  EXPECT_EQ(b.size, 3u);
  EXPECT_EQ(b.session, 7u);
  ScanObject moved(std::move(b));
  EXPECT_EQ(b.name, nullptr);
  EXPECT_STREQ(moved.name, path.c_str());
  ScanObjectClear(&moved);
  EXPECT_EQ(moved.name, nullptr);
  EXPECT_EQ(moved.packId, kPackUnknown);
  EXPECT_EQ(moved.attributes, plat::kInvalidFileAttributes);
  EXPECT_FALSE(ScanObjectSetName(&moved, ""));
}

}  // namespace
