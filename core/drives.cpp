/*
 * Answers queries about drives, mounts, volume labels and the host's network identity, and writes
 * a few registry settings. Drive queries ask the platform for the drive map on each call. A path
 * is sorted by its form first: a letter and colon are looked up in that map, a name with two
 * leading slashes counts as network, and an absolute path goes to the mounts. The listing is split
 * in two: the exported entry supplies the live map and the service state, and the filling step
 * works only on what it is given.
 */
#include "core/drives.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "core/server_cfg.h"
#include "core/system_facts.h"
#include "platform/win/module.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

std::vector<plat::Drive> currentDrives() { return plat::currentDriveMap(floppyImages()); }

// Only the first two characters count, so "c:", "C:\x" and "c:x" all give 'C'. The letter is
// written even when the result is false, as for "1:", so callers use it only after true.
bool letterOf(const char* path, char& letter) {
  if (path[0] && path[1] == ':') {
    letter = plat::asciiUpper(path[0]);
    return letter >= 'A' && letter <= 'Z';
  }
  return false;
}

bool isNetworkPath(const char* path) {
  return (path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/');
}

// The drive-map entry or mount that holds a path, as device source and file-system type.
bool deviceOfPath(const char* path, std::string& source, std::string& fsType) {
  char letter = 0;
  if (qn::letterOf(path, letter)) {
    for (const plat::Drive& d : currentDrives())
      if (d.letter == letter) {
        source = d.source;
        fsType = d.fsType;
        return true;
      }
    // A letter missing from the map ends the search here; it is not tried as a mount path.
    return false;
  }
  if (path[0] != '/') return false;
  auto mounts = plat::currentMounts();
  const plat::MountEntry* m = plat::mountOfPath(mounts, path);
  if (!m) return false;
  source = m->source;
  fsType = m->fsType;
  return true;
}

}  // namespace

std::string networkName(const std::string& source) {
  std::string rest;
  if (source.compare(0, 2, "//") == 0) {
    rest = source.substr(2);
  } else if (size_t colon = source.find(":/"); colon != std::string::npos) {
    // Drops the colon and keeps the slash after it: "srv:/export" gives "srv" + "/export", so both
    // forms reach the loop below as "srv/export".
    rest = source.substr(0, colon) + source.substr(colon + 1);
  } else {
    rest = source;
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string out = "\\\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

u32 fillConnectedFolders(const std::vector<plat::Drive>& drives, ConnectedFolder* folders,
                         u32* count, u32 kinds, bool asService) {
  // A null array is accepted only with a capacity of 0; the call then succeeds with a count of 0,
  // not with the number of records needed.
  if (!count || (!folders && *count)) return plat::kErrInvalidParameter;
  const u32 capacity = *count;
  if (capacity) std::memset(folders, 0, sizeof(ConnectedFolder) * capacity);
  u32 found = 0;
  if (kinds & kFindDrives) {
    for (const plat::Drive& d : drives) {
      if (found >= capacity) break;
      // Letters below C are taken as removable without touching the medium.
      u32 type = d.letter < 'C' ? plat::kDriveRemovable : d.type;
      // A service gets no remote drives: they are left out here, and the network pass below is
      // skipped for it too.
      if (asService && type == plat::kDriveRemote) continue;
      ConnectedFolder& f = folders[found++];
      f.dwType = type;
      plat::copyTruncated(f.szName, sizeof(f.szName),
                          d.mountPoint.empty() ? d.source : d.mountPoint);
      f.cLetter = static_cast<u8>(d.letter);
    }
  }
  if ((kinds & kFindNetwork) && !asService) {
    for (const plat::Drive& d : drives) {
      if (!plat::isNetworkFs(d.fsType)) continue;
      ConnectedFolder* f = nullptr;
      // A network drive already listed by the first pass has its record rewritten instead of
      // getting a second one. With C fixed, D on NFS and both kinds asked for, the first pass
      // fills records 0 and 1, this pass turns record 1 into a connection, and the count stays 2.
      for (u32 i = 0; i < found; ++i)
        if (folders[i].cLetter == static_cast<u8>(d.letter)) f = &folders[i];
      if (!f) {
        // The first pass fills records in map order, so with distinct letters no later drive can
        // have a record to rewrite once one has none and the array is full.
        if (found >= capacity) break;
        f = &folders[found++];
      }
      // Wipes what the first pass left, the letter included, since a connection's record carries
      // letter 0.
      std::memset(f, 0, sizeof(*f));
      f->dwType = plat::kDriveRemote;
      f->dwFlags = kConnectedNetwork;
      plat::copyTruncated(f->szName, sizeof(f->szName), networkName(d.source));
    }
  }
  *count = found;
  return plat::kErrSuccess;
}

}  // namespace qn

u32 aFindConnectedFolders(ConnectedFolder* folders, u32* count, u32 kinds) {
  try {
    // Without a server configuration the process counts as not running as a service, so network
    // connections can be listed.
    bool asService = globalServerCfg && qnscfgIsFlags(SrvFlag::StartAsService);
    return qn::fillConnectedFolders(qn::currentDrives(), folders, count, kinds, asService);
  } catch (...) {
    // After an exception *count still holds the caller's capacity, because the filling step writes
    // it only at its end.
    return plat::kErrAccessDenied;
  }
}

u32 aGetDriveType(const char* path) {
  if (!path) return plat::kDriveUnknown;
  char letter = 0;
  if (qn::letterOf(path, letter)) {
    for (const plat::Drive& d : qn::currentDrives())
      if (d.letter == letter) return d.type;
    return plat::kDriveNoRootDir;
  }
  // Must come before the test for a single slash, or "//srv/share" would be looked up as a local
  // mount.
  if (qn::isNetworkPath(path)) return plat::kDriveRemote;
  if (path[0] != '/') return plat::kDriveNoRootDir;
  return plat::driveTypeOfPath(path);
}

void aGetVolumeName(const char* path, char* out, u32 size) {
  if (!path || !out || size == 0) return;
  // Set before the first lookup, so that each later return without a label leaves an empty string.
  out[0] = 0;
  std::string source, fsType;
  if (!qn::deviceOfPath(path, source, fsType) || source.compare(0, 5, "/dev/") != 0) return;
  // libblkid is loaded for the first label asked for, not at every program's start.
  using TagValue = char* (*)(void* cache, const char* tag, const char* device);
  static plat::Module* const blkid = new plat::Module("libblkid.so.1");  // kept to the end
  // Looked up once: a null result is kept, and later calls then leave the label empty without
  // another try.
  static const TagValue tagValue = reinterpret_cast<TagValue>(blkid->symbol("blkid_get_tag_value"));
  if (!tagValue) return;
  if (char* label = tagValue(nullptr, "LABEL", source.c_str())) {
    plat::copyTruncated(out, size, label);
    // blkid_get_tag_value hands over an allocated string that the caller must free.
    free(label);
  }
}

bool aIsVolumeSecurity(char letter) {
  letter = plat::asciiUpper(letter);
  for (const plat::Drive& d : qn::currentDrives()) {
    if (d.letter != letter) continue;
    // Names are compared whole and with case; a type outside this list, such as "vfat", gives
    // false.
    for (const char* fs : {"ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "f2fs", "jfs", "reiserfs",
                           "overlay", "tmpfs", "nfs", "nfs4"})
      if (d.fsType == fs) return true;
    return false;
  }
  return false;
}

u32 aObtainBasicNetInfo(char* domain, char* user) {
  std::string d, u;
  qn::hostSystemFacts().netInfo(d, u);
  if (domain) plat::copyTruncated(domain, 32, d);
  if (user) plat::copyTruncated(user, 32, u);
  return plat::kErrSuccess;
}

u32 wsGetIPAddress(char* hostName, u32* address) {
  if (!globalServerCfg) return plat::kErrInvalidHandle;
  // hostName needs room for the whole szDNS field. strnlen bounds the read in case the field is
  // filled to its end without a zero.
  if (hostName)
    plat::copyTruncated(
        hostName, sizeof(globalServerCfg->szDNS),
        std::string_view(globalServerCfg->szDNS,
                         strnlen(globalServerCfg->szDNS, sizeof(globalServerCfg->szDNS))));
  if (address) *address = globalServerCfg->addrLocal;
  return plat::kErrSuccess;
}

bool wsString2IPAddress(const char* text, u32* address) {
  if (!address || !text || !qnscfgIsFlags(SrvFlag::TCPIPInitialized)) return false;
  in_addr a{};
  // inet_pton takes only the full four-part form, so "127.1" is refused; *address is left as it
  // was on failure.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

u32 aDACLRegistryChange(void*, const char*, const char*, u32, bool) {
  return plat::kErrNotSupported;
}

u32 aDACLRegistryCopy(void*, void*) { return plat::kErrNotSupported; }

u32 aCreateRegistryPath(plat::HKEY root, const char* path) {
  if (!path) return plat::kErrInvalidParameter;
  std::string walked;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    if (!walked.empty()) walked += '\\';
    walked += part;
    plat::HKEY key = 0;
    // The path grows by one part per round: "A\\B" with a doubled backslash creates "A", then
    // "A\B". Keys made before an error stay, and a path without parts succeeds without creating a
    // key.
    if (u32 rc = plat::regCreateKey(root, walked.c_str(), &key); rc != plat::kErrSuccess) return rc;
    plat::regCloseKey(key);
  }
  return plat::kErrSuccess;
}

u32 aEnableAutoDialup(bool enable, bool* previous) {
  plat::HKEY key = 0;
  u32 rc =
      plat::regOpenKey(plat::kHKeyCurrentUser,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", &key);
  if (rc != plat::kErrSuccess) return rc;
  if (previous) {
    // The old value is read before the write below replaces it. A nonzero byte among the four
    // means on; a value that cannot be read counts as off.
    u8 old[4] = {};
    u32 type = 0, size = sizeof(old);
    *previous = plat::regQueryValue(key, "EnableAutodial", &type, old, &size) == 0 &&
                (old[0] | old[1] | old[2] | old[3]) != 0;
  }
  const u8 value[4] = {static_cast<u8>(enable ? 1 : 0), 0, 0, 0};
  rc = plat::regSetValue(key, "EnableAutodial", plat::kRegBinary, value, sizeof(value));
  plat::regCloseKey(key);
  return rc;
}
