/*
 * Holds the page table and the decisions around it that need no window. A row index into the table
 * is the common currency: dialogRows picks the indexes and shownTemplate turns a row into the
 * template to build. The remaining functions work on plain values, for the change notice and the
 * stored place.
 */
#include "ui/progsetup/config_table.h"

#include "protocol/message_ids.h"

namespace progsetup {

// Rows 0-7 the console's own settings, 8-21 the server computer's, 22-28 the simple console's.
const ConfigPageEntry ConfigPageTable[kConfigRows] = {
    {0, 41006, 10007, 48},  {1, 41000, 10001, 60},  {1, 41001, 10002, 49},
    {1, 41005, 10006, 61},  {1, 41004, 10005, 50},  {1, 41002, 10003, 51},
    {1, 41003, 10004, 52},  {1, 41007, 10008, 65},  {2, 41008, 10009, 53},
    {3, 41011, 10014, 24},  {3, 41010, 10015, 30},  {3, 41012, 10010, 62},
    {3, 41013, 10011, 29},  {3, 41015, 10013, 94},  {3, 41014, 10012, 64},
    {3, 41023, 10056, 104}, {2, 41016, 10016, 98},  {3, 41017, 10017, 97},
    {3, 41018, 10018, 8},   {3, 41019, 10019, 16},  {2, 41020, 10020, 67},
    {3, 41022, 10052, 25},  {1, 41002, 10003, 51},  {1, 41003, 10004, 52},
    {1, 41007, 10008, 65},  {2, 41016, 10016, 98},  {3, 41017, 10017, 97},
    {3, 41018, 10018, 8},   {3, 41019, 10019, 16},
};

bool needsRights(const ConfigPageEntry& row) {
  return row.kind == kAdminRootPage || row.kind == kAdminChildPage;
}

// Row 8, for example, gives 10009 with rights and 10021 without.
u32 shownTemplate(const ConfigPageEntry& row, bool administrator) {
  return needsRights(row) && !administrator ? kNoRightsTemplate : row.templateId;
}

// Start row 20 gives rows 20 and 21, and 22 gives 22 to 28. Other values, such as 8, do not
// shorten the list.
std::vector<int> dialogRows(int startRow, bool settingsCopy, const RowFilter& filter) {
  int first = 0, last = 21;
  if (startRow == 20) {
    first = 20;
  } else if (startRow == 22) {
    first = 22;
    last = 28;
  }
  // A server's copy has none of the console's own settings.
  if (settingsCopy) first = 8;
  std::vector<int> rows;
  for (int r = first; r <= last; ++r) {
    const u32 t = ConfigPageTable[r].templateId;
    // Without TCP/IP row 12 drops out; noLocalPages drops rows 7, 12 and 24.
    if (t == kNetworkAccessTemplate && !filter.tcpip) continue;
    if (filter.noLocalPages && (t == kNetworkAccessTemplate || t == kAutologinTemplate)) continue;
    rows.push_back(r);
  }
  return rows;
}

MessageBody configChangedBody(u32 subCode, u32 computerId, u32 language) {
  MessageBody b{};
  b.setId(MSG_CONFIG_CHANGED);
  b.setU32(kBodyOne, 1);
  b.setU32(kConfigChangedKind, subCode);
  b.setU32(kConfigChangedComputerId, computerId);
  if (subCode == kConfigLanguageChanged) b.setU32(kConfigChangedLanguage, language);
  return b;
}

// A language change outranks changed pages, so one notice covers both. On false *subCode is left
// untouched.
bool noticeFor(u32 languageBefore, u32 languageAfter, u32 changedPages, u32* subCode) {
  if (languageBefore != languageAfter) {
    *subCode = kConfigLanguageChanged;
    return true;
  }
  if (changedPages == 0) return false;
  *subCode = kConfigOtherChanged;
  return true;
}

bool placeTaken(const QRect& place, const std::vector<QRect>& screens) {
  for (const QRect& s : screens) {
    // The overlap must be large enough on a single screen: strips 6 pixels wide on two screens do
    // not add up.
    const QRect shared = place.intersected(s);
    if (shared.width() >= 10 && shared.height() >= 10) return true;
  }
  return false;
}

}  // namespace progsetup
