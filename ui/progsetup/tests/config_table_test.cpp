// The rows a settings dialog shows, the templates of rows without rights, the settings-changed
// notice and the check of a stored dialog place.
#include <gtest/gtest.h>

#include "protocol/message_ids.h"
#include "ui/progsetup/config_table.h"

namespace progsetup {
namespace {

std::vector<int> range(int first, int last, std::vector<int> without = {}) {
  std::vector<int> r;
  for (int i = first; i <= last; ++i)
    if (std::find(without.begin(), without.end(), i) == without.end()) r.push_back(i);
  return r;
}

TEST(ConfigTable, RowsByStartAndSettings) {
  const RowFilter all;
  RowFilter noTcpip;
  noTcpip.tcpip = false;
  RowFilter noLocal;
  noLocal.noLocalPages = true;
  const struct Case {
    int start;
    bool copy;
    RowFilter filter;
    std::vector<int> rows;
  } cases[] = {
      {0, false, all, range(0, 21)},
      {8, false, all, range(0, 21)},  // any other start row shows the whole tree
      {20, false, all, {20, 21}},
      {22, false, all, range(22, 28)},
      {0, true, all, range(8, 21)},
      {20, true, all, range(8, 21)},
      {0, false, noTcpip, range(0, 21, {12})},
      {0, false, noLocal, range(0, 21, {7, 12})},
      {22, false, noLocal, range(22, 28, {24})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dialogRows(c.start, c.copy, c.filter), c.rows) << c.start << " copy " << c.copy;
}

TEST(ConfigTable, RowsNeedingRightsShowTheNoRightsPage) {
  for (const auto& row : ConfigPageTable) {
    const bool admin = row.kind == kAdminRootPage || row.kind == kAdminChildPage;
    EXPECT_EQ(shownTemplate(row, true), row.templateId);
    EXPECT_EQ(shownTemplate(row, false), admin ? kNoRightsTemplate : row.templateId);
  }
  EXPECT_EQ(ConfigPageTable[8].templateId, 10009u);
  EXPECT_EQ(ConfigPageTable[28].templateId, 10019u);
}

TEST(ConfigTable, NoticeBodyAndChoice) {
  const MessageBody lang = configChangedBody(kConfigLanguageChanged, 0xABCD1234, 1031);
  EXPECT_EQ(lang.u32At(0), MSG_CONFIG_CHANGED);
  EXPECT_EQ(lang.u32At(16), 1u);
  EXPECT_EQ(lang.u32At(32), 0u);
  EXPECT_EQ(lang.u32At(36), 0xABCD1234u);
  EXPECT_EQ(lang.u32At(40), 1031u);
  const MessageBody other = configChangedBody(kConfigOtherChanged, 7, 1031);
  EXPECT_EQ(other.u32At(32), 1u);
  EXPECT_EQ(other.u32At(40), 0u);  // the language only goes with sub-code 0
  // Every byte not named is zero, the used length included.
  for (u32 at = 0; at < kMessageBodySize; at += 4)
    if (at != 0 && at != 16 && at != 32 && at != 36) EXPECT_EQ(other.u32At(at), 0u) << at;

  u32 sub = 99;
  EXPECT_TRUE(noticeFor(1033, 1031, 3, &sub));  // language and other pages: language only
  EXPECT_EQ(sub, kConfigLanguageChanged);
  EXPECT_TRUE(noticeFor(1033, 1033, 1, &sub));
  EXPECT_EQ(sub, kConfigOtherChanged);
  EXPECT_FALSE(noticeFor(1033, 1033, 0, &sub));
}

TEST(ConfigTable, StoredPlaceMustMeetAScreen) {
  const std::vector<QRect> screens = {QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600)};
  EXPECT_TRUE(placeTaken(QRect(100, 100, 400, 300), screens));
  EXPECT_TRUE(placeTaken(QRect(1500, 100, 400, 300), screens));   // on the second screen
  EXPECT_FALSE(placeTaken(QRect(-500, 100, 400, 300), screens));  // wholly left of the screens
  EXPECT_FALSE(placeTaken(QRect(100, -400, 400, 300), screens));  // above them
  EXPECT_FALSE(placeTaken(QRect(1020, 700, 400, 300), {QRect(0, 0, 1024, 768)}));  // 4 px only
  EXPECT_TRUE(lastRowTaken(21));
  EXPECT_FALSE(lastRowTaken(22));
}

}  // namespace
}  // namespace progsetup
