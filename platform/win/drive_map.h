// The drive map: drive letters for the mounts where the suite needs a letter or a drive bit.
// C is "/"; further local block-device mounts, network mounts and RAM disks get D, E, ... in
// mount-table order (one letter per device); A and B exist only when the caller names a floppy
// device or image for them. Types as Windows reports them: network (nfs, cifs) 4, CD (iso9660,
// udf) 5, RAM (tmpfs, ramfs) 6, removable block devices 2, fixed 3. Everything else asks this map.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kDriveUnknown = 0;
inline constexpr u32 kDriveNoRootDir = 1;
inline constexpr u32 kDriveRemovable = 2;
inline constexpr u32 kDriveFixed = 3;
inline constexpr u32 kDriveRemote = 4;
inline constexpr u32 kDriveCdRom = 5;
inline constexpr u32 kDriveRamDisk = 6;

// One line of /proc/self/mountinfo (paths unescaped).
struct MountEntry {
  u32 major = 0;
  u32 minor = 0;
  std::string root;
  std::string mountPoint;
  std::string fsType;
  std::string source;
  // The btrfs subvolume mounted ("subvol=" of the super options): subvolumes share one device
  // number in mountinfo but are file systems of their own to a walk.
  std::string subvolume;
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

struct Drive {
  char letter = 0;
  u32 type = kDriveUnknown;
  std::string mountPoint;  // empty for a floppy that is not mounted
  std::string source;      // device, image or remote name
  std::string fsType;
};

// Whether block device major:minor is removable.
using RemovableProbe = std::function<bool(u32 major, u32 minor)>;
bool sysfsRemovable(u32 major, u32 minor);

u32 mountDriveType(const MountEntry& mount, const RemovableProbe& removable);
bool isNetworkFs(std::string_view fsType);

// floppies: the device or image named for A (index 0) and B (index 1); empty = none.
std::vector<Drive> buildDriveMap(const std::vector<MountEntry>& mounts,
                                 const std::vector<std::string>& floppies,
                                 const RemovableProbe& removable);

// The map of this machine, from /proc/self/mountinfo and /sys/block.
std::vector<Drive> currentDriveMap(const std::vector<std::string>& floppies);
std::vector<MountEntry> currentMounts();

// Drive type of the mount that holds an absolute path (1 when none does, 0 for an empty path).
u32 driveTypeOfPath(const std::string& path);
// The mount that holds an absolute path, or null.
const MountEntry* mountOfPath(const std::vector<MountEntry>& mounts, const std::string& path);
// The drive that holds an absolute path: the drive of the mount that holds it, or for a further
// view of a device (a bind mount) the drive of that device; null when the path has no drive.
const Drive* driveOfPath(const std::vector<Drive>& drives, const std::vector<MountEntry>& mounts,
                         const std::string& path);

// The mount points through which the drives of `letters` (bit 0 = A) show their files: each
// drive's own mount and the further views (bind mounts) of its device, each point once.
std::vector<std::string> mountsOfDrives(const std::vector<Drive>& drives,
                                        const std::vector<MountEntry>& mounts, u32 letters);

// The mount points outside the system's own trees (/proc, /sys, /dev, /run but for removable
// media) that are not among `among`, each once with the type of the mount in view: where files
// lie that a watch of those mounts does not see.
std::vector<std::string> mountsOutside(const std::vector<MountEntry>& mounts,
                                       const std::vector<std::string>& among);

}  // namespace plat
