/*
 * Checks the resource image format from both ends: an image is built in memory with the writer,
 * reopened with the reader, and looked up by type and id. One shared sample feeds both the lookup
 * test and the damage table, which patches header or directory fields and expects a given error
 * code for each. The version block's encoder and decoder are also tested on their own bytes,
 * outside an image.
 */
#include "platform/res/resource_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/win/byte_order.h"

namespace {

std::vector<u8> sampleImage() {
  // String 300 goes in before string 1, so the lookups hold only if adding order does not matter.
  // The checks here are EXPECT because a fatal ASSERT needs a function that returns void.
  plat::ResImageWriter w;
  w.add(plat::kResTypeString, 1033, 300, "third");
  w.add(plat::kResTypeString, 1033, 1, "first");
  w.add(plat::kResTypeMessage, 1033, 0xC2005200u, "Out of memory!\r\n");
  w.add(plat::kResTypeString, 1033, 7, "");
  plat::ResVersion v;
  v.file[0] = 3;
  v.file[3] = 4;
  v.blockName = "040504b0";
  v.values = {{"InternalName", "QnLangEn"}, {"Comments", ""}};
  std::string data;
  EXPECT_TRUE(plat::encodeResVersion(v, data));
  w.add(plat::kResTypeVersion, 1029, 1, data);
  std::vector<u8> img;
  EXPECT_EQ(w.finish(img), 0u);
  return img;
}

TEST(ResImage, WrittenEntriesAreFoundInAnyOrderOfAdding) {
  std::vector<u8> img = sampleImage();
  plat::ResImage r;
  ASSERT_EQ(r.open(img), 0u);
  EXPECT_EQ(r.size(), 5u);
  std::string_view t;
  ASSERT_TRUE(r.string(1, t));
  EXPECT_EQ(t, "first");
  ASSERT_TRUE(r.string(300, t));
  EXPECT_EQ(t, "third");
  ASSERT_TRUE(r.string(7, t));  // an empty text exists
  EXPECT_EQ(t, "");
  EXPECT_FALSE(r.string(2, t));
  EXPECT_FALSE(r.string(0xC2005200u, t));  // a message id is not a string id
  ASSERT_TRUE(r.message(0xC2005200u, t));
  EXPECT_EQ(t, "Out of memory!\r\n");
  plat::ResVersion v;
  ASSERT_TRUE(r.version(v));
  EXPECT_EQ(v.file[0], 3);
  EXPECT_EQ(v.file[3], 4);
  EXPECT_EQ(v.blockName, "040504b0");
  // Value names match without regard to case, and a name that is not there gives a null pointer,
  // so test the result before dereferencing it.
  ASSERT_NE(v.find("internalname"), nullptr);
  EXPECT_EQ(*v.find("InternalName"), "QnLangEn");
  EXPECT_EQ(v.find("ProductName"), nullptr);
}

TEST(ResImage, WriterRefusesAnIdTwice) {
  plat::ResImageWriter w;
  w.add(plat::kResTypeString, 1033, 5, "a");
  w.add(plat::kResTypeMessage, 1033, 5, "b");  // other type: fine
  w.add(plat::kResTypeString, 1029, 5, "c");   // other language, same id: not fine
  std::vector<u8> img;
  u16 type = 0;
  u32 id = 0;
  // Only type and id make the key: 1033 and 1029 do not keep the two strings apart. finish names
  // the clashing pair through its optional out parameters.
  EXPECT_EQ(w.finish(img, &type, &id), plat::kErrResDuplicate);
  EXPECT_EQ(type, plat::kResTypeString);
  EXPECT_EQ(id, 5u);
}

TEST(ResImage, DamagedImagesAreRefused) {
  const std::vector<u8> good = sampleImage();
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> damage;
    u32 expected;
  };
  // The offsets lean on the layout: entry count at 16, directory offset at 20, and the sample's
  // first entry at 32 with its data offset at +8 and length at +12. The length 0xFFFFFFF0 is a
  // wrap test: added to an offset of 32 in 32 bits it gives 16, which would look in range.
  const Case cases[] = {
      {"short header", [](std::vector<u8>& b) { b.resize(20); }, plat::kErrResBadFormat},
      {"magic", [](std::vector<u8>& b) { b[0] = 'X'; }, plat::kErrResBadFormat},
      {"layout version", [](std::vector<u8>& b) { plat::storeLe32(b.data() + 8, 2); },
       plat::kErrResBadFormat},
      {"size word", [](std::vector<u8>& b) { plat::storeLe32(b.data() + 12, 99); },
       plat::kErrResDamaged},
      {"cut image", [](std::vector<u8>& b) { b.pop_back(); }, plat::kErrResDamaged},
      {"entry count", [](std::vector<u8>& b) { plat::storeLe32(b.data() + 16, 0x10000000); },
       plat::kErrResDamaged},
      {"directory offset", [](std::vector<u8>& b) { plat::storeLe32(b.data() + 20, 8); },
       plat::kErrResDamaged},
      {"data offset past the end",
       [](std::vector<u8>& b) { plat::storeLe32(b.data() + 32 + 8, 0xFFFFFFF0u); },
       plat::kErrResDamaged},
      {"data length past the end",
       [](std::vector<u8>& b) { plat::storeLe32(b.data() + 32 + 12, 0xFFFFFFF0u); },
       plat::kErrResDamaged},
      {"data inside the directory",
       [](std::vector<u8>& b) { plat::storeLe32(b.data() + 32 + 8, 32); }, plat::kErrResDamaged},
      {"order", [](std::vector<u8>& b) { plat::storeLe32(b.data() + 32 + 4, 0xFFFF); },
       plat::kErrResDamaged},
  };
  for (const Case& c : cases) {
    std::vector<u8> b = good;
    c.damage(b);
    plat::ResImage r;
    EXPECT_EQ(r.open(b), c.expected) << c.what;
    std::string_view t;
    // String 1 is in the undamaged sample, so a hit here would mean that a refused open left
    // entries reachable.
    EXPECT_FALSE(r.string(1, t)) << c.what;
  }
}

TEST(ResImage, VersionBlockMustBeWhole) {
  plat::ResVersion v;
  v.blockName = "040504b0";
  v.values = {{"A", "b"}};
  std::string data;
  ASSERT_TRUE(plat::encodeResVersion(v, data));
  plat::ResVersion out;
  // Runs from zero bytes to one short of the whole, so each proper prefix is tried.
  for (size_t cut = 0; cut < data.size(); ++cut) {
    std::string_view part(data.data(), cut);
    EXPECT_FALSE(plat::decodeResVersion(
        std::span<const u8>(reinterpret_cast<const u8*>(part.data()), part.size()), out));
  }
  data += 'x';  // trailing bytes
  EXPECT_FALSE(plat::decodeResVersion(
      std::span<const u8>(reinterpret_cast<const u8*>(data.data()), data.size()), out));
}

}  // namespace
