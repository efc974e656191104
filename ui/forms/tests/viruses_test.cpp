// CViruses over fixture lists published in a runtime folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/named_object.h"
#include "protocol/virus_list.h"
#include "ui/forms/viruses.h"

namespace {

// Fixture for one record: a lands in the attributes byte and b in attributes2, so a filter test
// needs to name only the bits it cares about.
struct Rec {
  std::string name;
  u8 a = 0;
  u8 b = 0;
};

// The vector starts zeroed, so whatever is not stored here reads as 0, including the engine field
// at offset 0 of each record.
std::vector<u8> list(const std::vector<Rec>& recs) {
  std::vector<u8> bytes(virusListSize(recs.size()));
  plat::storeLe16(bytes.data() + kVirusListMajor, 0x0102);
  plat::storeLe16(bytes.data() + kVirusListMinor, 0x0003);
  std::memcpy(bytes.data() + kVirusListDate, "14.12.2026", 10);
  plat::storeLe16(bytes.data() + kVirusListCount, static_cast<u16>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) {
    u8* r = bytes.data() + kVirusListHeaderSize + i * kVirusListRecordSize;
    plat::storeLe32(r + 4, static_cast<u32>(i));
    r[8] = recs[i].a;
    r[9] = recs[i].b;
    // A shorter name is ended by the zeros already in the buffer. A name of 30 bytes or more fills
    // the field and leaves no NUL, which DamagedListsAndCopies relies on.
    std::memcpy(r + 10, recs[i].name.data(), std::min<size_t>(recs[i].name.size(), 30));
  }
  return bytes;
}

class VirusesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qnformsXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUARN32_RUNTIME_DIR", tmpl, 1);
  }
  void TearDown() override {
    // The mapping is released while its folder and the variable naming it are still in place.
    published_.reset();
    ::unsetenv("QUARN32_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  // The mapping stays in published_, so a test can alter the list after readers have opened it.
  // Mode 0640 gives write access to the owner alone, which the reader demands.
  void publish(const std::vector<u8>& bytes) {
    published_ = plat::SharedMapping::createOwned(kVirusListName, bytes.size(), 0640);
    ASSERT_NE(published_, nullptr);
    std::memcpy(published_->data(), bytes.data(), bytes.size());
    published_->publish();
  }
  std::vector<std::string> names(CViruses& v, u32 code) {
    std::vector<std::string> out;
    // The name is copied out at once because the next call overwrites the record behind r.
    for (auto* r = v.FindFirstVirus(code); r; r = v.FindNextVirus()) out.push_back(r->name);
    return out;
  }
  std::string dir_;
  std::unique_ptr<plat::SharedMapping> published_;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(VirusesTest, NoServerNoList) {
  CViruses v;
  EXPECT_EQ(v.FindFirstVirus(0u), nullptr);
  EXPECT_EQ(v.GetMajorVersion(), 0);
  EXPECT_EQ(v.GetVirusNumber(), 0u);
  char date[10] = {};
  u32 len = 10;
  v.GetCompilingDate(date, &len);
  // A successful call would also leave 10 here, so it is the untouched buffer below that shows
  // nothing was copied.
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(date[0], 0);
}

TEST_F(VirusesTest, FilterCodes) {
  publish(list({{"Alpha", 0x01},
                {"1999", 0, 0x02},
                {"beta", 0x20},
                {"_under"},
                {"Boot", 0x18, 0x08},
                {"apple", 0x04}}));
  CViruses v;
  // The order of these calls matters: the count is 0 until GetMajorVersion loads the list.
  EXPECT_EQ(v.GetVirusNumber(), 0u);  // does not load
  EXPECT_EQ(v.GetMajorVersion(), 0x0102);
  EXPECT_EQ(v.GetMinorVersion(), 3);
  EXPECT_EQ(v.GetVirusNumber(), 6u);

  // Code 1 with 'A' is 0x4101 and ignores the case of the record, so "apple" passes. Code 3
  // excludes only digits and capitals, so "apple" passes there too. Code 7 is not a known filter
  // and matches nothing.
  const struct {
    u32 code;
    Names want;
  } cases[] = {
      {0, {"Alpha", "1999", "beta", "_under", "Boot", "apple"}},
      {1 | ('A' << 8), {"Alpha", "apple"}},
      {2, {"1999"}},
      {3, {"beta", "_under", "apple"}},
      {4, {"1999"}},
      {5, {"beta"}},
      {255, {}},
      {7, {}},
  };
  // One object serves every case, which also shows that a new walk starts from the first record
  // again.
  for (const auto& c : cases) EXPECT_EQ(names(v, c.code), c.want) << c.code;

  char date[12] = {};
  // One byte short of the date: neither the buffer nor the length may change.
  u32 len = 9;
  v.GetCompilingDate(date, &len);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(date[0], 0);
  len = 12;
  v.GetCompilingDate(date, &len);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(std::string(date, 10), "14.12.2026");
}

TEST_F(VirusesTest, UserFilter) {
  publish(list({{"Alpha", 0x01}, {"Boot", 0x18, 0x08}, {"Wild", 0x01, 0x02}, {"Care", 0x21}}));
  CViruses v;
  VirusFilterRecord f{};
  std::strcpy(f.pattern, "*");
  auto walk = [&] {
    Names out;
    for (auto* r = v.FindFirstVirus(&f); r; r = v.FindNextVirus()) out.push_back(r->name);
    return out;
  };
  // Any bit of the group is enough: "Care" has 0x21, which holds only one of the two bits in
  // VF_FILE.
  f.mask = VF_FILE;
  f.values = VF_FILE;
  EXPECT_EQ(walk(), (Names{"Alpha", "Wild", "Care"}));
  // A group in the mask but not in the values must be absent, so "Wild" drops out.
  f.mask = VF_FILE | VF_IN_THE_WILD;
  f.values = VF_FILE;
  EXPECT_EQ(walk(), (Names{"Alpha", "Care"}));
  f.mask = VF_MACRO;
  f.values = VF_MACRO;
  EXPECT_EQ(walk(), (Names{"Boot"}));
  // "Care" would be refused for its mark, and "?l*" then leaves "Alpha" alone among the others.
  f.mask = VF_CARE;
  f.values = 0;
  std::strcpy(f.pattern, "?l*");
  EXPECT_EQ(walk(), (Names{"Alpha"}));
  // A pattern filling its whole field still ends there.
  std::memset(f.pattern, '*', sizeof f.pattern);
  // With no group tested, only the pattern of 32 stars decides, and it matches all four records.
  f.mask = 0;
  EXPECT_EQ(walk().size(), 4u);
}

TEST_F(VirusesTest, DamagedListsAndCopies) {
  // Unterminated 30-byte name, and a count past the bytes.
  auto bytes = list({{std::string(30, 'X')}, {"Two"}});
  // The bytes hold two records, so the count must come out as 2 and not 5000.
  plat::storeLe16(bytes.data() + kVirusListCount, 5000);
  publish(bytes);
  auto v = std::make_unique<CViruses>();
  auto* r = v->FindFirstVirus(0u);
  ASSERT_NE(r, nullptr);
  // The 30th byte gives way to the NUL, leaving 29 characters.
  EXPECT_EQ(std::string(r->name), std::string(29, 'X'));
  EXPECT_EQ(v->GetVirusNumber(), 2u);

  // A copy shares the mapping and outlives the original.
  CViruses copy(*v);
  CViruses assigned;
  assigned = copy;
  // With the original gone, the walks below depend on the copies' own hold on the mapping.
  v.reset();
  EXPECT_EQ(names(copy, 0), (Names{std::string(29, 'X'), "Two"}));
  EXPECT_EQ(names(assigned, 2), Names{});

  // The server zeroed the list: an empty walk.
  std::memset(published_->data(), 0, published_->size());
  // A new object is needed to load the zeroed bytes, since the earlier ones keep the count they
  // took when they loaded.
  CViruses fresh;
  EXPECT_EQ(fresh.FindFirstVirus(0u), nullptr);
}

// The list itself is well formed, so the file's permissions are the only reason left for the load
// to fail.
TEST_F(VirusesTest, ListOthersMayWriteIsRefused) {
  auto bytes = list({{"One"}});
  auto m = plat::SharedMapping::create(kVirusListName, bytes.size());
  ASSERT_NE(m, nullptr);
  std::memcpy(m->data(), bytes.data(), bytes.size());
  m->publish();
  std::filesystem::permissions(std::filesystem::path(dir_) / kVirusListName,
                               std::filesystem::perms(0666));
  CViruses v;
  EXPECT_EQ(v.FindFirstVirus(0u), nullptr);
  EXPECT_EQ(v.GetMajorVersion(), 0);
}
