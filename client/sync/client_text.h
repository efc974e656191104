// C++ helpers beside QnSyncLink's exports, for the suite's own programs and libraries: texts of
// the current language module, display names without the 260-byte limit, and the clock of the
// report files.
#pragma once
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/sync/qnsynclink.h"

namespace qn {

// The current language module's string; empty when there is none or it lacks the id.
std::string languageString(u32 id);
// The event-message text of an id with its insertions; empty when missing.
std::string languageMessage(u32 id, std::initializer_list<std::string_view> inserts);

// The language module of a locale, loaded under the checks of the current one (its folder a
// single name under the program folder, the file owned by root, the user or the program folder's
// owner and written by no one else). 0, 87 for a folder name that leaves the program folder, or
// the load's error.
u32 loadLanguageModule(u32 locale, std::unique_ptr<plat::ResourceModule>& out);

// The display form that sclCreateFriendFileName makes, of any length.
std::string friendFileName(std::string_view name, const char* computer);

// The properties sclCreateSpecialTask sets for a type, in order; empty for a type it refuses.
std::vector<std::pair<std::string, std::string>> specialTaskProperties(u32 type);

// The operating-system text of a Linux system: "<name>, <kernel> <release>".
std::string linuxOsText(std::string_view prettyName, std::string_view sysname,
                        std::string_view release);

// The report files' clock (time(nullptr) by default); tests put a fixed one in.
using ReportClock = time_t (*)();
void setReportClock(ReportClock clock);

}  // namespace qn
