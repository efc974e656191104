// The ZIP pack: an archive's entries as members, through the ZIP kit. Each call opens the archive
// once (a listing reads the central directory once for all its entries); nothing is kept between
// calls. Folder entries are not members; encrypted entries are reported as skipped (34611).
#include <cstring>

#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "platform/zipkit/zip_archive.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/pack.h"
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
      return 34621;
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
      return RC_UNPACK_FAILED;
    default:
      return 0;
  }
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
  plat::ZipArchive za;
  u32 kit = container ? za.open(container, false) : plat::kZipOpenFailed;
  for (u64 index = 0;; ++index) {
    plat::ZipEntry e;
    if (kit == plat::kZipOk) kit = za.entry(index, e);
    u32 answer = (kit == plat::kZipNoMoreEntries || kit == plat::kZipIndexRange)
                     ? plat::kErrNoMoreFiles
                     : answerOf(kit);
    plat::FindData record;
    std::memset(&record, 0, sizeof record);
    if (answer == 0) {
      if (e.folder) continue;
      const std::string name = memberNameOf(za, index, e, nameMax);
      std::memcpy(record.fileName, name.data(), std::min(name.size(), sizeof record.fileName - 1));
      record.attributes = e.attributes | (e.encrypted ? 0x8000 : 0);
      record.setSize(e.size);
      if (e.encrypted) answer = RC_MEMBER_SKIPPED;
    }
    plat::setLastError(answer);
    if (answer == 0)
      answer = callback(user1, user2, container, &record, pass1, pass2, PACK_ZIP, 0, 0, 0);
    if (answer == RC_MEMBER_SKIPPED) continue;
    if (answer != 0) return answer;
  }
}

u32 packFindNames(const char* container, u32, MemberFoundCallback callback, void* user1,
                  void* user2, u32 pass1, u32 pass2) {
  return list(container, kMemberNameMax, callback, user1, user2, pass1, pass2);
}

bool packIsPacked(int handle, const char* name) {
  if (handle < 0 || !name) return false;
  char magic[4];
  const plat::File file = plat::File::borrow(handle);
  if (file.readSome(0, magic, 4) != 4 || std::memcmp(magic, "PK\3\4", 4) != 0) return false;
  plat::ZipArchive za;
  return za.open(name, false) == plat::kZipOk && za.count() > 0;
}

u32 packUnpackFile(const char* target, char* virtualName, i32 memberOffset, u64* size, u32) {
  std::string_view container, part;
  if (!target || !splitVirtualName(virtualName, memberOffset, container, part))
    return plat::kErrInvalidParameter;
  plat::ZipArchive za;
  u64 index = 0;
  u32 kit = za.open(std::string(container), false);
  if (kit == plat::kZipOk) kit = resolve(za, part, index);
  if (kit == plat::kZipOk)
    kit = za.extract(index, target, plat::ZipLimits{kMaxMemberBytes, kMaxRatio, kRatioFloor});
  const u32 answer = answerOf(kit);
  if (answer == 0 && size) {
    plat::ZipEntry e;
    if (za.entry(index, e) == 0) *size = e.size;
  }
  return answer;
}

u32 packDeleteFile(const char* virtualName, i32 memberOffset, u32) {
  std::string_view container, part;
  if (!splitVirtualName(virtualName, memberOffset, container, part)) return RC_ARCHIVE_WRITE;
  plat::ZipArchive za;
  u64 index = 0;
  u32 kit = za.open(std::string(container), true);
  if (kit == plat::kZipOk) kit = resolve(za, part, index);
  if (kit == plat::kZipOk) kit = za.remove(index);
  if (kit == plat::kZipOk) kit = za.commit();
  return kit == plat::kZipOk ? 0 : RC_ARCHIVE_WRITE;
}

u32 packPackFile(const char* source, char* virtualName, i32 memberOffset) {
  std::string_view container, part;
  if (!source || !splitVirtualName(virtualName, memberOffset, container, part))
    return RC_ARCHIVE_WRITE;
  plat::File in;
  if (in.openExisting(source, false) != 0 || in.size() > kMaxMemberBytes) return RC_ARCHIVE_WRITE;
  std::string data(static_cast<size_t>(in.size()), '\0');
  if (in.readAt(0, data.data(), data.size()) != 0) return RC_ARCHIVE_WRITE;
  plat::ZipArchive za;
  u32 kit = za.open(std::string(container), true);
  if (kit == plat::kZipOk) {
    u64 index = 0;
    ZipAliasRef alias;
    bool wellFormed = false;
    if (resolve(za, part, index) == plat::kZipOk) {
      kit = za.replace(index, data.data(), data.size(), kCompressionLevel);
    } else if (parseZipAlias(part, alias, wellFormed)) {
      kit = plat::kZipNoMatch;  // a stale alias names no entry to add
    } else {
      std::string name(part);
      for (char& c : name)
        if (c == '\\') c = '/';
      kit = za.put(name, data.data(), data.size(), kCompressionLevel);
    }
  }
  if (kit == plat::kZipOk) kit = za.commit();
  return kit == plat::kZipOk ? 0 : RC_ARCHIVE_WRITE;
}

}  // namespace

const BuiltinPack& zipPack() {
  static const BuiltinPack pack =
      filePack(packIsPacked, packFindNames, packUnpackFile, packDeleteFile, packPackFile, list);
  return pack;
}

}  // namespace unpack
