#include "platform/win/drive_map.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/win/text.h"

namespace plat {
namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out +=
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseNumber(std::string_view s, u32& out) {
  if (s.empty() || s.size() > 10) return false;
  u64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<u64>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<u32>(v);
  return true;
}

bool isUnder(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Mounts of the system's own trees never get a letter; but udisks mounts a user's removable media
// under /run/media (Fedora, Arch, openSUSE), where /media holds them elsewhere.
bool isSystemTree(const std::string& mountPoint) {
  if (isUnder(mountPoint, "/run/media") && mountPoint.size() > 10) return false;
  for (const char* prefix : {"/proc", "/sys", "/dev", "/run"})
    if (isUnder(mountPoint, prefix)) return true;
  return false;
}

bool isRamFs(std::string_view fs) { return fs == "tmpfs" || fs == "ramfs"; }

// The shared temporary folders hold what users download and unpack whatever file system they are
// on: in memory they are still local drives, so a scan of the local drives reaches them.
bool isSharedTemp(std::string_view mountPoint) {
  return mountPoint == "/tmp" || mountPoint == "/var/tmp";
}

bool isBlockMount(const MountEntry& m) {
  return m.major != 0 && m.source.compare(0, 5, "/dev/") == 0;
}

// A file system on storage, also where mountinfo gives it no block device number: btrfs (whose
// subvolumes, /home on Fedora, share an anonymous one) and zfs datasets, which name a pool.
bool isStorageMount(const MountEntry& m) {
  return isBlockMount(m) || m.source.compare(0, 5, "/dev/") == 0 || m.fsType == "zfs";
}

// What one drive is: a device (and subvolume); its bind mounts and further views are no others.
std::string deviceId(const MountEntry& m) {
  std::string id = std::to_string(m.major) + ":" + std::to_string(m.minor);
  if (!m.subvolume.empty()) id += "@" + m.subvolume;
  return id;
}

std::string subvolumeOf(std::string_view superOptions) {
  constexpr std::string_view kKey = "subvol=";
  for (size_t at = 0; at <= superOptions.size();) {
    size_t end = superOptions.find(',', at);
    if (end == std::string_view::npos) end = superOptions.size();
    const std::string_view option = superOptions.substr(at, end - at);
    if (option.starts_with(kKey)) return unescape(option.substr(kKey.size()));
    at = end + 1;
  }
  return {};
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    auto f = splitFields(line);
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 6 || dash + 1 >= f.size()) continue;
    MountEntry m;
    size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parseNumber(f[2].substr(0, colon), m.major) ||
        !parseNumber(f[2].substr(colon + 1), m.minor))
      continue;
    m.root = unescape(f[3]);
    m.mountPoint = unescape(f[4]);
    m.fsType = unescape(f[dash + 1]);
    m.source = dash + 2 < f.size() ? unescape(f[dash + 2]) : std::string();
    if (dash + 3 < f.size()) m.subvolume = subvolumeOf(f[dash + 3]);
    if (m.mountPoint.empty() || m.mountPoint[0] != '/') continue;
    out.push_back(std::move(m));
  }
  return out;
}

bool isNetworkFs(std::string_view fs) {
  return fs == "nfs" || fs == "nfs4" || fs == "cifs" || fs == "smb3" || fs == "smbfs";
}

bool sysfsRemovable(u32 major, u32 minor) {
  std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // A partition has no flag of its own; its disk's is one level up.
  for (const char* leaf : {"/removable", "/../removable"}) {
    std::ifstream in(base + leaf);
    int flag = 0;
    if (in >> flag) return flag != 0;
  }
  return false;
}

u32 mountDriveType(const MountEntry& m, const RemovableProbe& removable) {
  if (isNetworkFs(m.fsType)) return kDriveRemote;
  if (m.fsType == "iso9660" || m.fsType == "udf") return kDriveCdRom;
  if (isRamFs(m.fsType)) return isSharedTemp(m.mountPoint) ? kDriveFixed : kDriveRamDisk;
  if (isBlockMount(m) && removable && removable(m.major, m.minor)) return kDriveRemovable;
  return kDriveFixed;
}

std::vector<Drive> buildDriveMap(const std::vector<MountEntry>& mounts,
                                 const std::vector<std::string>& floppies,
                                 const RemovableProbe& removable) {
  std::vector<Drive> out;
  std::set<std::string> floppySources;
  for (size_t i = 0; i < 2 && i < floppies.size(); ++i) {
    if (floppies[i].empty()) continue;
    Drive d;
    d.letter = static_cast<char>('A' + i);
    d.type = kDriveRemovable;
    d.source = floppies[i];
    for (const MountEntry& m : mounts)
      if (m.source == floppies[i]) {
        d.mountPoint = m.mountPoint;
        d.fsType = m.fsType;
      }
    floppySources.insert(floppies[i]);
    out.push_back(d);
  }
  // The root: the last mount on "/" is the one in view.
  const MountEntry* root = nullptr;
  for (const MountEntry& m : mounts)
    if (m.mountPoint == "/") root = &m;
  Drive c;
  c.letter = 'C';
  c.mountPoint = "/";
  c.type = root ? mountDriveType(*root, removable) : kDriveFixed;
  if (c.type == kDriveRamDisk) c.type = kDriveFixed;  // a container's root is its fixed disk
  if (root) {
    c.source = root->source;
    c.fsType = root->fsType;
  }
  out.push_back(c);

  std::set<std::string> seen;
  if (root) seen.insert(deviceId(*root));
  char next = 'D';
  // Package images (a snap is one squashfs per revision, dozens on a desktop) take their letters
  // after every other mount: before, they used up the letters, and a stick or disk mounted later
  // had none. Their own letters move as images come and go, as they did at each refresh.
  for (const bool images : {false, true})
    for (const MountEntry& m : mounts) {
      if (next > 'Z') break;
      if ((m.fsType == "squashfs") != images) continue;
      if (m.mountPoint == "/" || isSystemTree(m.mountPoint) || floppySources.count(m.source))
        continue;
      bool network = isNetworkFs(m.fsType);
      if (!network && !isRamFs(m.fsType) && !isStorageMount(m)) continue;
      std::string id = network ? "net:" + m.source : deviceId(m);
      if (!seen.insert(id).second) continue;  // bind mounts and further views of one device
      Drive d;
      d.letter = next++;
      d.type = mountDriveType(m, removable);
      d.mountPoint = m.mountPoint;
      d.source = m.source;
      d.fsType = m.fsType;
      out.push_back(d);
    }
  return out;
}

std::vector<MountEntry> currentMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

std::vector<Drive> currentDriveMap(const std::vector<std::string>& floppies) {
  return buildDriveMap(currentMounts(), floppies, sysfsRemovable);
}

const MountEntry* mountOfPath(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mountPoint;
    bool inside = mp == "/" || (path.compare(0, mp.size(), mp) == 0 &&
                                (path.size() == mp.size() || path[mp.size()] == '/'));
    // A later mount on the same point hides the earlier one.
    if (inside && (!best || mp.size() >= best->mountPoint.size())) best = &m;
  }
  return best;
}

u32 driveTypeOfPath(const std::string& path) {
  if (path.empty()) return kDriveUnknown;
  auto mounts = currentMounts();
  const MountEntry* m = mountOfPath(mounts, path);
  return m ? mountDriveType(*m, sysfsRemovable) : kDriveNoRootDir;
}

const Drive* driveOfPath(const std::vector<Drive>& drives, const std::vector<MountEntry>& mounts,
                         const std::string& path) {
  const MountEntry* m = mountOfPath(mounts, path);
  if (!m) return nullptr;
  for (const Drive& d : drives)
    if (d.mountPoint == m->mountPoint) return &d;
  // A further view: the drive whose own mount is of the same device (and btrfs subvolume).
  if (isStorageMount(*m))
    for (const Drive& d : drives) {
      const MountEntry* own = d.mountPoint.empty() ? nullptr : mountOfPath(mounts, d.mountPoint);
      if (own && own->mountPoint == d.mountPoint && deviceId(*own) == deviceId(*m)) return &d;
    }
  if (!isBlockMount(*m) && !isNetworkFs(m->fsType)) return nullptr;
  for (const Drive& d : drives)
    if (d.source == m->source) return &d;
  return nullptr;
}

std::vector<std::string> mountsOfDrives(const std::vector<Drive>& drives,
                                        const std::vector<MountEntry>& mounts, u32 letters) {
  std::vector<std::string> out;
  for (const MountEntry& m : mounts) {
    const Drive* d = driveOfPath(drives, mounts, m.mountPoint);
    if (!d || d->letter < 'A' || d->letter > 'Z' || !(letters & (1u << (d->letter - 'A'))) ||
        std::find(out.begin(), out.end(), m.mountPoint) != out.end())
      continue;
    out.push_back(m.mountPoint);
  }
  return out;
}

std::vector<std::string> mountsOutside(const std::vector<MountEntry>& mounts,
                                       const std::vector<std::string>& among) {
  std::vector<std::string> out;
  std::set<std::string> seen(among.begin(), among.end());
  for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)  // the last on a point is in view
    if (!isSystemTree(m->mountPoint) && seen.insert(m->mountPoint).second)
      out.push_back(m->mountPoint + " (" + m->fsType + ")");
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace plat
