// The ZIP pack: an archive's entries as members, through the ZIP kit. Reading calls share the
// archives opened last (see kept()), so that listing a container and extracting its members
// reads its central directory once, not once per member. Folder entries are not members;
// an encrypted entry is reported with 34611 as a member that cannot be checked.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "platform/zipkit/zip_archive.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/pack.h"
#include "plugins/unpack/unopened_formats.h"
#include "plugins/unpack/unpack_limits.h"

namespace unpack {
namespace {

constexpr int kCompressionLevel = 5;

// The kit's results as the pack answers them; anything not listed is 0.
u32 answerOf(u32 kit) {
  switch (kit) {
    case 2:
      return 34620;
    case 3:
      return RC_ZIP_DAMAGED;
    case 4:
    case 5:
      return 8;
    case 9:
      return 2;
    case 11:
      return RC_NOT_SCANNED;
    case 12:
      return 34622;
    case 25:
      return 34623;
    case 28:
      return 34624;
    case 29:
      return 34625;
    case 39:
      return 34626;
    case 40:
      return 34627;
    case 41:
      return RC_MEMBER_SKIPPED;
    case 42:
      return 34628;
    case 44:
      return 34629;
    case 45:
      return 34630;
    case 46:
      return 34631;
    case 47:
      return 34632;
    case 48:
      return 34633;
    case 49:
      return 34634;
    case 50:
      return 34635;
    case plat::kZipLimitExceeded:
      return RC_LIMIT_SIZE;
    default:
      return 0;
  }
}

// What tells one state of a file from another: a file replaced, or written in place, differs.
struct FileState {
  u64 device = 0, inode = 0, size = 0;
  i64 modified = 0, changed = 0;  // nanoseconds
  bool operator==(const FileState&) const = default;
};

bool stateOf(const std::string& path, FileState& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out = {static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), static_cast<u64>(st.st_size),
         st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
         st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  return true;
}

// Archives open for reading, shared by every thread and kept while their files stay as they were:
// a container's listing and the extraction of each of its members read its directory once. A few
// are kept so that listing a nested archive does not push out the one that holds it; the scan
// lets go of a container once it is done with it (packFileProcClose), and of all at a task's end.
struct SharedArchive {
  std::mutex lock;  // held for each use of za
  plat::ZipArchive za;
};
using Held = std::shared_ptr<SharedArchive>;
struct KeptArchive {
  std::string path;
  FileState state;
  Held archive;
  u64 used = 0;
};
constexpr size_t kKeptArchives = 8;
std::mutex gKeptLock;
std::vector<KeptArchive> gKept;  // under gKeptLock
u64 gUseClock = 0;

void forget(const std::string& path) {
  std::lock_guard lock(gKeptLock);
  std::erase_if(gKept, [&](const KeptArchive& k) { return k.path == path; });
}

// The archive at path opened for reading: the kept one when the file is still the same.
u32 kept(const std::string& path, Held& out) {
  FileState state;
  const bool known = stateOf(path, state);
  {
    std::lock_guard lock(gKeptLock);
    auto it = std::find_if(gKept.begin(), gKept.end(),
                           [&](const KeptArchive& k) { return k.path == path; });
    if (it != gKept.end() && known && it->state == state) {
      it->used = ++gUseClock;
      out = it->archive;
      return plat::kZipOk;
    }
    if (it != gKept.end()) gKept.erase(it);
  }
  auto fresh = std::make_shared<SharedArchive>();
  if (u32 kit = fresh->za.open(path, false)) return kit;
  out = fresh;
  if (!known) return plat::kZipOk;
  std::lock_guard lock(gKeptLock);
  if (std::none_of(gKept.begin(), gKept.end(),
                   [&](const KeptArchive& k) { return k.path == path; })) {
    if (gKept.size() >= kKeptArchives)
      gKept.erase(std::min_element(gKept.begin(), gKept.end(),
                                   [](const auto& a, const auto& b) { return a.used < b.used; }));
    gKept.push_back({path, state, fresh, ++gUseClock});
  }
  return plat::kZipOk;
}

bool hasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The member name of an entry: its own name when that finds exactly this entry again, else the
// alias by index and CRC.
std::string memberNameOf(const plat::ZipArchive& za, u64 index, const plat::ZipEntry& e,
                         size_t nameMax) {
  u64 found = ~0ull;
  const bool plain = !e.name.empty() && e.name.size() <= nameMax && e.name.rfind("??", 0) != 0 &&
                     e.name.find('\\') == std::string::npos && !hasControl(e.name) &&
                     za.locate(e.name, found) == 0 && found == index;
  if (!plain) return zipAliasName(ZipAliasRef{index, e.crc}, e.name, nameMax);
  std::string name = e.name;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The entry a member part names: by alias (index and CRC must still match) or by exact name.
u32 resolve(const plat::ZipArchive& za, std::string_view part, u64& index) {
  ZipAliasRef alias;
  bool wellFormed = false;
  if (parseZipAlias(part, alias, wellFormed)) {
    plat::ZipEntry e;
    if (!wellFormed || za.entry(alias.index, e) != 0 || e.crc != alias.crc)
      return plat::kZipNoMatch;
    index = alias.index;
    return plat::kZipOk;
  }
  std::string name(part);
  for (char& c : name)
    if (c == '\\') c = '/';
  return za.locate(name, index);
}

u32 list(const char* container, size_t nameMax, MemberFoundCallback callback, void* user1,
         void* user2, u32 pass1, u32 pass2) {
  Held held;
  u32 kit = container ? kept(container, held) : plat::kZipOpenFailed;
  for (u64 index = 0;; ++index) {
    plat::ZipEntry e;
    std::string name;
    if (kit == plat::kZipOk) {
      // Not held over the callback: it extracts members of this same archive.
      std::lock_guard lock(held->lock);
      kit = held->za.entry(index, e);
      if (kit == plat::kZipOk && !e.folder) name = memberNameOf(held->za, index, e, nameMax);
    }
    u32 answer = (kit == plat::kZipNoMoreEntries || kit == plat::kZipIndexRange)
                     ? plat::kErrNoMoreFiles
                     : answerOf(kit);
    plat::FindData record;
    std::memset(&record, 0, sizeof record);
    u32 unchecked = 0;
    if (answer == 0) {
      if (e.folder) continue;
      std::memcpy(record.fileName, name.data(), std::min(name.size(), sizeof record.fileName - 1));
      record.attributes = e.attributes | (e.encrypted ? 0x8000 : 0);
      record.setSize(e.size);
      // No password is ever tried: the member is named as one that cannot be checked.
      if (e.encrypted) unchecked = RC_MEMBER_SKIPPED;
    }
    plat::setLastError(answer);
    if (answer == 0)
      answer = callback(user1, user2, container, &record, pass1, pass2, PACK_ZIP, unchecked, 0, 0);
    if (answer == RC_MEMBER_SKIPPED) continue;
    if (answer != 0) return answer;
  }
}

u32 packFindNames(const char* container, u32, MemberFoundCallback callback, void* user1,
                  void* user2, u32 pass1, u32 pass2) {
  return list(container, kMemberNameMax, callback, user1, user2, pass1, pass2);
}

bool recognised(const ByteSource& source, const char* name) {
  char magic[4];
  if (!name || source.readAt(0, magic, 4) != 4 || std::memcmp(magic, "PK\3\4", 4) != 0)
    return false;
  Held held;
  if (kept(name, held) != plat::kZipOk) return false;
  std::lock_guard lock(held->lock);
  return held->za.count() > 0;
}

bool packIsPacked(int handle, const char* name) {
  if (handle < 0) return false;
  const plat::File file = plat::File::borrow(handle);
  return recognised(FileSource(file), name);
}

u32 packUnpackFile(const char* target, char* virtualName, i32 memberOffset, u64* size, u32) {
  std::string_view container, part;
  if (!target || !splitVirtualName(virtualName, memberOffset, container, part))
    return plat::kErrInvalidParameter;
  Held held;
  u32 kit = kept(std::string(container), held);
  if (kit != plat::kZipOk) return answerOf(kit);
  std::lock_guard lock(held->lock);
  plat::ZipArchive& za = held->za;
  u64 index = 0;
  kit = resolve(za, part, index);
  if (kit == plat::kZipOk)
    kit = za.extract(index, target, plat::ZipLimits{limits().memberBytes, kMaxRatio, kRatioFloor});
  const u32 answer = answerOf(kit);
  if (answer == 0 && size) {
    plat::ZipEntry e;
    if (za.entry(index, e) == 0) *size = e.size;
  }
  return answer;
}

// One change on an archive open for changes; `data` keeps a replacement's bytes until the commit.
u32 changeOne(plat::ZipArchive& za, const PackChange& change, std::string& data) {
  u64 index = 0;
  const bool found = resolve(za, change.part, index) == plat::kZipOk;
  if (!change.source) return found && za.remove(index) == plat::kZipOk ? 0 : RC_ARCHIVE_WRITE;
  plat::File in;
  if (in.openExisting(change.source, false) != 0 || in.size() > limits().memberBytes)
    return RC_ARCHIVE_WRITE;
  data.assign(static_cast<size_t>(in.size()), '\0');
  if (in.readAt(0, data.data(), data.size()) != 0) return RC_ARCHIVE_WRITE;
  u32 kit;
  ZipAliasRef alias;
  bool wellFormed = false;
  if (found) {
    kit = za.replace(index, data.data(), data.size(), kCompressionLevel);
  } else if (parseZipAlias(change.part, alias, wellFormed)) {
    kit = plat::kZipNoMatch;  // a stale alias names no entry to add
  } else {
    std::string name(change.part);
    for (char& c : name)
      if (c == '\\') c = '/';
    kit = za.put(name, data.data(), data.size(), kCompressionLevel);
  }
  return kit == plat::kZipOk ? 0 : RC_ARCHIVE_WRITE;
}

// Every change on one open archive, written by a single commit.
u32 packChangeMembers(const char* container, PackChange* changes, size_t count) {
  if (!container) return RC_ARCHIVE_WRITE;
  forget(container);
  plat::ZipArchive za;
  bool any = false;
  std::vector<std::string> data(count);
  const bool open = za.open(container, true) == plat::kZipOk;
  for (size_t i = 0; i < count; ++i) {
    changes[i].result = open ? changeOne(za, changes[i], data[i]) : RC_ARCHIVE_WRITE;
    any |= changes[i].result == 0;
  }
  if (!any) return RC_ARCHIVE_WRITE;
  if (za.commit() == plat::kZipOk) return 0;
  for (size_t i = 0; i < count; ++i) changes[i].result = RC_ARCHIVE_WRITE;
  return RC_ARCHIVE_WRITE;
}

u32 changeByName(const char* virtualName, i32 memberOffset, const char* source) {
  std::string_view container, part;
  if (!splitVirtualName(virtualName, memberOffset, container, part)) return RC_ARCHIVE_WRITE;
  PackChange change{part, source};
  const std::string file(container);
  return packChangeMembers(file.c_str(), &change, 1) ? RC_ARCHIVE_WRITE : change.result;
}

u32 packDeleteFile(const char* virtualName, i32 memberOffset, u32) {
  return changeByName(virtualName, memberOffset, nullptr);
}

u32 packPackFile(const char* source, char* virtualName, i32 memberOffset) {
  return source ? changeByName(virtualName, memberOffset, source) : RC_ARCHIVE_WRITE;
}

u32 packFileProcClose(u32, const char* container) {
  if (container) forget(container);
  return 0;
}

u32 packTaskClose(u32) {
  std::lock_guard lock(gKeptLock);
  gKept.clear();
  return 0;
}

}  // namespace

const BuiltinPack& zipPack() {
  static const BuiltinPack pack = [] {
    BuiltinPack p = filePack(packIsPacked, packFindNames, packUnpackFile, packDeleteFile,
                             packPackFile, list, recognised);
    p.entries.packFileProcClose = packFileProcClose;
    p.entries.packTaskClose = packTaskClose;
    p.changeMembers = packChangeMembers;
    return p;
  }();
  return pack;
}

}  // namespace unpack
