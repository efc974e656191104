// The EXE pack through the module's exports: packed programs are recognised and listed as one
// member named after the file, and extracting it writes the rebuilt COM or EXE file.
#include "plugins/unpack/exe_image.h"
#include "plugins/unpack/tests/unpack_test_env.h"
#include "protocol/result_codes.h"
#include "testing/exe_encoders.h"

namespace unpacktest {
namespace {

using namespace exetest;

class ExePack : public UnpackEnv {};

TEST_F(ExePack, EicarPackedByEachPackerIsListedAndRebuilt) {
  const std::string eicar = kEicar;
  struct Case {
    const char* file;
    std::string packed;
    bool exe;
  };
  const Case cases[] = {
      {"tiny.com", pklitePack(eicar, 1), false},
      {"large.exe", pklitePack(eicar, 10, {{0x10, 0}}, 0x20, 0x100, 0, 0), true},
      {"lzexe.exe", lzexePack(eicar, 25), true},
      {"diet.com", dietPack(eicar, 27), false},
      {"diet.exe", dietPack(eicar, 31), true},
      {"ice.com", icePack(eicar), false},
  };
  start(0x2000);
  for (const Case& c : cases) {
    writeBytes(data(c.file), c.packed);
    Listing l;
    ASSERT_EQ(list(data(c.file), l, 0x2000), 0u) << c.file;
    ASSERT_EQ(l.members.size(), 1u);
    const Member& m = l.members[0];
    EXPECT_EQ(m.container, data(c.file));
    EXPECT_EQ(m.name, c.file);
    EXPECT_EQ(m.packId, PACK_EXE);
    EXPECT_EQ(m.attributes, 0x80u);
    EXPECT_EQ(m.size, 0u);
    std::string bytes;
    ASSERT_EQ(extract(m, bytes), 0u) << c.file;
    if (c.exe) {
      ASSERT_GE(bytes.size(), 32u + eicar.size());
      EXPECT_EQ(bytes.substr(0, 2), "MZ");
      EXPECT_EQ(bytes.substr(bytes.size() - eicar.size()), eicar) << c.file;
    } else {
      EXPECT_EQ(bytes, eicar) << c.file;
    }
  }
  // The plain program is no container.
  writeBytes(data("eicar.com"), eicar);
  Listing none;
  EXPECT_EQ(list(data("eicar.com"), none, 0x2000), 0xDEADu);
}

TEST_F(ExePack, UnpackableRowsAndDamagedFilesAnswer34602) {
  start(0x2000);
  std::string sx120(32 + 64, '\0');
  putSignature(sx120, 0, 17);
  writeBytes(data("sx120.exe"), mzFile(sx120, 0));
  Listing l;
  ASSERT_EQ(list(data("sx120.exe"), l, 0x2000), 0u);  // listed, but cannot be unpacked
  ASSERT_EQ(l.members.size(), 1u);
  std::string bytes;
  EXPECT_EQ(extract(l.members[0], bytes), RC_UNPACK_FAILED);

  const std::string bad = pkliteFile(0, pkliteStream({lit('a'), match(0, 3)}, 1, 0));
  writeBytes(data("bad.com"), bad);
  Listing lb;
  ASSERT_EQ(list(data("bad.com"), lb, 0x2000), 0u);
  EXPECT_EQ(extract(lb.members[0], bytes), RC_UNPACK_FAILED);

  // A container that is gone answers the system's error; the pack cannot delete or replace.
  Member gone{data("gone.com"), "gone.com", PACK_EXE};
  EXPECT_EQ(extract(gone, bytes), 2u);
  EXPECT_EQ(remove(lb.members[0]), 50u);
  EXPECT_EQ(repack(lb.members[0], "x"), 50u);
}

TEST_F(ExePack, PackedProgramInsideAZipIsListedAndExtracted) {
  start();
  writeBytes(data("p.com"), pklitePack(kEicar, 0));
  const std::string zip = data("p.zip");
  int st = -1;
  run("cd " + data("") + " && zip -q p.zip p.com", &st);
  ASSERT_EQ(st, 0);
  Listing l;
  ASSERT_EQ(list(zip, l), 18u);  // the ZIP listing's own end
  // The rebuilt program as a member of a member, then the packed program that holds it.
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[1].name, "p.com");
  EXPECT_TRUE(l.members[0].name.find("p.com\\") != std::string::npos) << l.members[0].name;
  std::string bytes;
  ASSERT_EQ(extract(l.members[0], bytes), 0u);
  EXPECT_EQ(bytes, kEicar);
}

}  // namespace
}  // namespace unpacktest
