// Drives, network names and registry security. Drive letters come from the platform's drive map
// (C is "/", further mounts D, E, ...); a drive record names the drive's mount point.
#pragma once
#include <string>
#include <vector>

#include "core/export.h"
#include "platform/win/drive_map.h"
#include "platform/win/registry.h"

// One drive or network connection found by aFindConnectedFolders.
struct ConnectedFolder {
  u32 dwType;         // 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
  u32 dwFlags;        // 0x200 for a network connection
  char szName[1040];  // the mount point, or "\\server\share" for a connection
  u8 cLetter;         // upper-case drive letter, 0 for a connection
  u8 reserved[11];
};
static_assert(sizeof(ConnectedFolder) == 1060);

inline constexpr u32 kConnectedNetwork = 0x200;
inline constexpr u32 kFindDrives = 0x1;
inline constexpr u32 kFindNetwork = 0x2;

// count: in the capacity of folders, out the records filled. 0, or 5 when filling fails.
QN_API u32 aFindConnectedFolders(ConnectedFolder* folders, u32* count, u32 kinds);
// Drive type of the root that holds path: "X:" names a drive letter, "\\server\share" a network
// name, an absolute path its mount. 0 for a null path, 1 when no drive holds it.
QN_API u32 aGetDriveType(const char* path);
// Volume label of the device that holds path (empty when it cannot be read).
QN_API void aGetVolumeName(const char* path, char* out, u32 size);
// True when the drive's file system keeps access rights on its files.
QN_API bool aIsVolumeSecurity(char letter);
// The process account's domain and user (32 characters each).
QN_API u32 aObtainBasicNetInfo(char* domain, char* user);
// szDNS (128 characters) and addrLocal of the record; each null output is skipped.
QN_API u32 wsGetIPAddress(char* hostName, u32* address);
// A dotted IPv4 address (network order); false when the address pointer is null, TCP/IP is not
// initialised or the text is no address.
QN_API bool wsString2IPAddress(const char* text, u32* address);
// Access-control lists of registry keys do not exist here: 50.
QN_API u32 aDACLRegistryChange(void* key, const char* system, const char* account, u32 access,
                               bool allow);
QN_API u32 aDACLRegistryCopy(void* target, void* source);
// Creates every key of a backslash-separated path below root, one level after the other (existing
// keys are opened). 0 or the first error.
QN_API u32 aCreateRegistryPath(plat::HKEY root, const char* path);
// Sets the user's "EnableAutodial" Internet setting to 1 or 0, first storing whether it was on
// when previous is given. The error of opening the settings key, else the write's result.
QN_API u32 aEnableAutoDialup(bool enable, bool* previous);

namespace qn {
// The floppy devices or images the machine registry names for A and B (empty when none).
std::vector<std::string> floppyImages();
// Converts a mount's source into a network name: "//srv/share" and "srv:/export" give
// "\\srv\share" and "\\srv\export".
std::string networkName(const std::string& source);
// Fills records from a drive map; kinds and the service bit as aFindConnectedFolders.
u32 fillConnectedFolders(const std::vector<plat::Drive>& drives, ConnectedFolder* folders,
                         u32* count, u32 kinds, bool asService);
}  // namespace qn
