// The display-free part of the program settings: the table of pages, which rows a dialog shows,
// the settings-changed notice and the check of a stored dialog place.
#pragma once
#include <QRect>
#include <vector>

#include "platform/win/types.h"
#include "protocol/message.h"

namespace progsetup {

enum PageKind : u32 {
  kRootPage = 0,
  kChildPage = 1,
  kAdminRootPage = 2,
  kAdminChildPage = 3,
};

struct ConfigPageEntry {
  u32 kind;
  u32 titleId;
  u32 templateId;
  u32 image;  // in the common image list
};

inline constexpr int kConfigRows = 29;
extern const ConfigPageEntry ConfigPageTable[kConfigRows];

inline constexpr u32 kNoRightsTemplate = 10021;
inline constexpr u32 kNetworkAccessTemplate = 10011;
inline constexpr u32 kAutologinTemplate = 10008;

// Whether a row needs administrator rights.
bool needsRights(const ConfigPageEntry& row);
// The template a row shows with or without rights.
u32 shownTemplate(const ConfigPageEntry& row, bool administrator);

struct RowFilter {
  bool tcpip = true;         // the network layer is up
  bool noLocalPages = false;  // the connection leaves out the autologin and network access pages
};
// The rows of a dialog that starts at `startRow`, over a copy of a server's settings or the
// program's own.
std::vector<int> dialogRows(int startRow, bool settingsCopy, const RowFilter& filter);

// The settings-changed notice: sub-code 0 (language, with its id) or 1.
inline constexpr u32 kConfigLanguageChanged = 0;
inline constexpr u32 kConfigOtherChanged = 1;
MessageBody configChangedBody(u32 subCode, u32 computerId, u32 language);
// Which notice a finished dialog sends: false for none, else *subCode.
bool noticeFor(u32 languageBefore, u32 languageAfter, u32 changedPages, u32* subCode);

// A stored dialog place is taken when at least 10 by 10 pixels of it meet one of the screens.
bool placeTaken(const QRect& place, const std::vector<QRect>& screens);
// The stored last row is taken below 22 (the short tree has its own rows).
inline bool lastRowTaken(u32 row) { return row < 22; }

}  // namespace progsetup
