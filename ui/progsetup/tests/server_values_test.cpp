// The rules of the server pages: exclusion join, dotted addresses, the updates location and the
// alert recipient list.
#include "ui/progsetup/server_values.h"

#include <gtest/gtest.h>

namespace progsetup {
namespace {

TEST(ServerValues, ExclusionJoinKeepsAreasAndLaterPaths) {
  const std::string longPath(300, 'x');
  const std::vector<ExclusionItem> items = {
      {0, "c:\\temp\\*.log"}, {0x10, ""}, {0, longPath}, {0, "d:\\Ünïcode"}, {0x2000, ""}};
  const ExclusionValues v = joinExclusions(items);
  // A path too long for the server is left out without dropping what follows it; paths keep
  // their case.
  EXPECT_EQ(v.exclude, "c:\\temp\\*.log;d:\\Ünïcode;");
  EXPECT_EQ(v.flags, 0x2010u);
  EXPECT_FALSE(exclusionFits(items, longPath));
  EXPECT_FALSE(exclusionFits(items, ""));
  EXPECT_TRUE(exclusionFits(items, "e:\\a"));
  // Paths may together pass 260 characters up to the server's limit.
  std::vector<ExclusionItem> many(40, {0, std::string(199, 'p')});
  EXPECT_EQ(joinExclusions(many).exclude.size(), 40u * 200);
  EXPECT_FALSE(exclusionFits(many, std::string(199, 'p')));

  const auto read = readExclusions("a;;b", 0x8 | 0x80);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].area, 0x8u);
  EXPECT_EQ(read[1].area, 0x80u);
  EXPECT_EQ(read[2].path, "a");
  EXPECT_EQ(read[3].path, "b");
}

TEST(ServerValues, DottedText) {
  const struct {
    const char* text;
    bool ok;
    u32 value;
  } cases[] = {
      {"192.168.1.20", true, 0xC0A80114},
      {"10.2", true, 0x0A020000},
      {"10.2.3", true, 0x0A020000},  // a third part needs its dot
      {"12345", true, 0},
      {"", true, 0},
      {"1.256.0.0", false, 0},  // no part spills into the next byte
      {"1.a.0.0", false, 0},
      {"1..0.0", false, 0},
  };
  for (const auto& c : cases) {
    u32 v = 1;
    EXPECT_EQ(parseDotted(c.text, &v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
  EXPECT_EQ(formatDotted(0xFFFFFF00), "255.255.255.0");
}

TEST(ServerValues, UpdatesLocation) {
  UpdateSections s;
  std::string at = "x";
  EXPECT_TRUE(sharedLocation(s, &at));  // all empty
  EXPECT_EQ(at, "");

  applyLocation(s, "http://updates.example.com/q");
  EXPECT_EQ(s[kSecurityUpdate].address, "http://updates.example.com/q/orx32s.dat");
  s[0].address = "HTTP://UPDATES.EXAMPLE.COM/Q/SP32.TMD";  // case does not matter
  EXPECT_TRUE(sharedLocation(s, &at));
  EXPECT_EQ(at, "http://updates.example.com/q/");
  applyLocation(s, "file:///srv/updates");  // a local folder
  EXPECT_EQ(s[1].address, "file:///srv/updates/qdf30.tmd");

  s[1].address = "file://elsewhere/qdf30.tmd";
  EXPECT_FALSE(sharedLocation(s, &at));
  applyLocation(s, "file://share/");
  EXPECT_EQ(s[1].address, "file://share/qdf30.tmd");
  s[kSecurityUpdate].address = "x.dat";  // shorter than its file name: different places
  EXPECT_FALSE(sharedLocation(s, &at));
  applyLocation(s, "");
  EXPECT_EQ(s[2].address, "");
}

TEST(ServerValues, AlertsParseAndBuild) {
  const AlertList list =
      parseAlerts({"smtp:a@b.c", "PC1", "CURRENT:", "SMTP:a@b.c", "Ms:boss", "RAW:r", "PASS:nocr",
                   "PASS:secret\rOutlook", "DOMAIN:", "PC1"});
  EXPECT_EQ(list.special, kAlertDomain | kAlertCurrent);
  EXPECT_EQ(list.internal, std::vector<std::string>{"PC1"});
  EXPECT_EQ(list.smtp, std::vector<std::string>{"a@b.c"});
  EXPECT_EQ(list.ms, std::vector<std::string>{"boss"});
  EXPECT_EQ(list.profile, "Outlook");
  EXPECT_EQ(list.codedPassword, "secret");  // to move to the secret store

  std::vector<std::string> entries;
  ASSERT_TRUE(buildAlerts(list, &entries));
  const std::vector<std::string> expected = {"DOMAIN:", "CURRENT:", "PC1",           "SMTP:a@b.c",
                                             "MS:boss", "RAW:r",    "PASS:\rOutlook"};
  EXPECT_EQ(entries, expected);

  AlertList big;
  big.internal.assign(2000, std::string(20, 'n'));
  for (size_t i = 0; i < big.internal.size(); ++i) big.internal[i] += std::to_string(i);
  EXPECT_FALSE(buildAlerts(big, &entries));  // refused, not cut
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace progsetup
