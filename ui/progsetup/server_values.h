// The display-free rules of the server pages: the exclusion list, dotted addresses, the shared
// location of the update sections and the alert recipient list.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace progsetup {

// Exclusions: [Client] Exclude (paths joined by ';') and FlagsExclude (area kinds).
inline constexpr size_t kExcludeLimit = 8192;  // what the server reads of Exclude
inline constexpr size_t kExcludePathLimit = 260;
struct ExclusionItem {
  u32 area = 0;  // the kind's bit, 0 for a path
  std::string path;
};
struct ExclusionValues {
  std::string exclude;
  u32 flags = 0;
};
std::vector<ExclusionItem> readExclusions(std::string_view exclude, u32 flags);
// The values of the items in list order: every area bit; the paths as typed, each followed by
// ';', as long as they fit the limit (the server's, or less where the settings travel).
ExclusionValues joinExclusions(const std::vector<ExclusionItem>& items,
                               size_t limit = kExcludeLimit);
// Whether one more path may join the list: under 260 characters and within the limit.
bool exclusionFits(const std::vector<ExclusionItem>& items, std::string_view path,
                   size_t limit = kExcludeLimit);

// Dotted address text: up to four parts of 0-255, the first in the top byte; text without a dot
// gives 0, two or three parts give a.b.0.0. False for a part out of range or not a number.
bool parseDotted(std::string_view text, u32* address);
std::string formatDotted(u32 address);

// The five update sections and the file each fetches from the shared location.
struct UpdateSection {
  std::string address;
  int check = 0, checkManual = 0, interval = 0;
};
inline constexpr int kUpdateSections = 5;
inline constexpr int kSecurityUpdate = 3;
extern const std::array<const char*, kUpdateSections> kUpdateSectionNames;
extern const std::array<const char*, kUpdateSections> kUpdateFiles;
using UpdateSections = std::array<UpdateSection, kUpdateSections>;
// The location shared by every section, or false when they point to different places.
bool sharedLocation(const UpdateSections& sections, std::string* location);
// Points every section at the location (an empty one empties every address).
void applyLocation(UpdateSections& sections, std::string location);

// Alert recipients.
inline constexpr size_t kAlertListLimit = 32768;
inline constexpr u32 kAlertDomain = 1, kAlertCurrent = 2;
// The credentials file's name for the mail profile's password.
inline constexpr const char* kAlertPasswordName = "AlertMailPass";
struct AlertList {
  u32 special = 0;
  std::vector<std::string> internal, smtp, ms, raw;  // without their prefixes
  std::string profile;                               // of the "PASS:" entry
  std::string codedPassword;                         // a coded password found in the list
  bool hasProfile = false;
};
AlertList parseAlerts(const std::vector<std::string>& entries);
// The entries in stored order, each without duplicates; the "PASS:" entry keeps the profile and
// an empty password. False when the list would pass the limit (nothing is cut).
bool buildAlerts(const AlertList& list, std::vector<std::string>* entries);

}  // namespace progsetup
