/*
 * Turns a name into a filled ScanObject and keeps the ownership of the name text straight through
 * copy, move and clear. ScanObjectFill is the centre: it frees the old name, builds or parses the
 * new one, lets virtualKind() sort it into a virtual object or a file, and then takes size, times
 * and attributes from the caller's find data, the file system or the unpacking module. The offset
 * where a member's part begins is kept beside the name, and memberContainers() uses such an offset
 * to list the enclosing archives. Names are malloc blocks made by copyName(), so they are released
 * with free.
 */
#include "engine/scan/scan_object.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/server_cfg.h"
#include "core/system_areas.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

// Returns a zero-terminated malloc copy that the caller owns. An empty text still gets a one-byte
// block, so null means a failed allocation and nothing else.
char* copyName(std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

// The pointer is cleared after the free so that a second call, or the destructor, does not free
// the same block again.
void freeName(ScanObject* object) {
  std::free(object->name);
  object->name = nullptr;
}

bool hasPrefix(const char* name, std::string_view prefix) {
  return plat::asciiIStartsWith(name, prefix);
}

// Memory takes the configured total, or 0 without a configuration. The other kinds take the size
// from the find data and fall back to one sector, 512 bytes, when there is none or it is zero.
u64 virtualSize(VirtualKind kind, const plat::FindData* data) {
  if (kind == VirtualKind::Memory) return globalServerCfg ? globalServerCfg->dwTotalMemory : 0;
  if (data && data->size() != 0) return data->size();
  return kVirtualSectorSize;
}

}  // namespace

ScanObject::~ScanObject() { std::free(name); }

// The default member initializers run first, so `name` is already null when the assignment frees
// it.
ScanObject::ScanObject(ScanObject&& other) noexcept { *this = std::move(other); }

// Takes over the name pointer instead of copying the text, so it needs no memory and cannot fail.
// The fields are listed one by one here, in ScanObjectInit and in ScanObjectCopy; a new field has
// to be added to all three.
ScanObject& ScanObject::operator=(ScanObject&& other) noexcept {
  if (this == &other) return *this;
  std::free(name);
  flags = other.flags;
  name = other.name;
  attributes = other.attributes;
  size = other.size;
  packId = other.packId;
  memberOffset = other.memberOffset;
  fillResult = other.fillResult;
  session = other.session;
  tag = other.tag;
  creationTime = other.creationTime;
  lastWriteTime = other.lastWriteTime;
  identity = other.identity;
  other.name = nullptr;
  ScanObjectInit(&other);
  return *this;
}

// Overwrites the name pointer without freeing it. An object that still owns a name must go through
// ScanObjectClear, or the block is lost.
void ScanObjectInit(ScanObject* object) {
  object->flags = 0;
  object->name = nullptr;
  object->attributes = plat::kInvalidFileAttributes;
  object->size = 0;
  object->packId = kPackUnknown;
  object->memberOffset = -1;
  object->fillResult = 0;
  object->session = 0;
  object->tag = 0;
  object->creationTime = 0;
  object->lastWriteTime = 0;
  object->identity = {};
}

// A leading '*' that matches no known form gives Unknown, which ScanObjectFill refuses with 87. So
// "*MEMX" or a "*MBR" without digits is an error and is not looked up as a file.
VirtualKind virtualKind(const char* name) {
  if (!name || name[0] != '*') return VirtualKind::None;
  if (plat::asciiIEquals(name, "*MEM")) return VirtualKind::Memory;
  u32 disk = 0;
  if (mbrDiskOf(name, disk)) return VirtualKind::Mbr;
  char letter = 0;
  if (bootLetterOf(name, letter)) return VirtualKind::Boot;
  if (hasPrefix(name, "*MAPI")) return VirtualKind::Mapi;
  if (hasPrefix(name, "*EXCH")) return VirtualKind::Exchange;
  return VirtualKind::Unknown;
}

// `disk` is written only when the whole rest of the name is digits: "*mbr12" gives 1, then 1 * 10
// + 2 = 12, while "*MBR1a" returns false and leaves `disk` alone.
bool mbrDiskOf(const char* name, u32& disk) {
  if (!name || !hasPrefix(name, "*MBR")) return false;
  const char* digits = name + 4;
  size_t n = std::strlen(digits);
  // Decimal, as the walk writes it; nine digits cannot overflow 32 bits.
  if (n == 0 || n > 9) return false;
  u32 value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    value = value * 10 + static_cast<u32>(digits[i] - '0');
  }
  disk = value;
  return true;
}

// "*bootc" has exactly six characters with the letter at index 5, and gives 'C'. `letter` is left
// alone on failure.
bool bootLetterOf(const char* name, char& letter) {
  if (!name || !hasPrefix(name, "*BOOT") || std::strlen(name) != 6) return false;
  char c = plat::asciiUpper(name[5]);
  if (c < 'A' || c > 'Z') return false;
  letter = c;
  return true;
}

namespace {

// Reads up to `digits` decimal digits (at least one) at `at`.
bool takeNumber(std::string_view s, size_t& at, size_t digits, u64& out) {
  // Moves `at` past the digits it used. Digits beyond the limit stay where they are, so the
  // caller's next fixed text does not match and the name counts as malformed.
  out = 0;
  size_t n = 0;
  for (; n < digits && at < s.size() && s[at] >= '0' && s[at] <= '9'; ++n, ++at)
    out = out * 10 + static_cast<u64>(s[at] - '0');
  return n != 0;
}

}  // namespace

std::vector<std::string> memberContainers(std::string_view name, size_t memberOffset) {
  std::vector<std::string> out;
  if (memberOffset == 0 || memberOffset >= name.size() || memberOffset + 1 == name.size() ||
      name[memberOffset] != '\\')
    return out;
  const auto takeText = [name](size_t& at, std::string_view text) {
    // substr() throws when the start lies beyond the end, so the position is tested first.
    if (at > name.size() || name.substr(at, text.size()) != text) return false;
    at += text.size();
    return true;
  };
  size_t base = memberOffset;  // the name of this level's container: name[0, base)
  out.emplace_back(name.substr(0, base));
  for (size_t at = base + 1;;) {
    u64 length = 0, pack = 0;
    if (!takeText(at, "?\?>") || !takeNumber(name, at, 6, length) || !takeText(at, "_") ||
        !takeNumber(name, at, 5, pack) || pack == 0 || !takeText(at, "?\?\\"))
      break;
    // `at` is at most name.size() here, so the subtraction cannot wrap. A zero length or one that
    // runs past the end stops the list.
    if (length == 0 || length > name.size() - at) break;
    out.push_back(std::string(name.substr(0, base)) + '\\' + std::string(name.substr(at, length)));
    at += length;
    if (!takeText(at, "\\") || at >= name.size()) break;
    // The next level's container is the name up to this backslash with its nested marks kept. In
    // the example above `base` becomes 22.
    base = at - 1;
  }
  return out;
}

bool isStoreName(const char* name) {
  return name && (hasPrefix(name, "*MAPI") || hasPrefix(name, "*EXCH"));
}

u32 ScanObjectFill(ScanObject* object, const char* name, bool recursive, u32 session, u32 tag,
                   bool containerListed, bool queued, const plat::FindData* findData, u32 packId) {
  // Frees the name and keeps the code. Other fields stay as far as they were filled, so they mean
  // nothing after a nonzero result.
  auto fail = [object](u32 rc) {
    freeName(object);
    object->fillResult = rc;
    return rc;
  };
  // The old name goes before the new one is read, so `name` must not point into this object's own
  // name.
  freeName(object);
  object->identity = {};  // a new description: known again once it is opened
  if (!name || !*name) return fail(plat::kErrInvalidParameter);

  // Where a member's part begins is known to whoever made the name, never guessed from it: a
  // backslash may belong to a file's own name.
  i32 memberOffset = -1;
  // The caller describes a member: "/srv/a.zip" and the file name "b.txt" give "/srv/a.zip\b.txt"
  // with memberOffset 10, the index of the added backslash. A virtual container keeps -1.
  if (findData && packId != 0) {
    std::string member;
    try {
      member =
          std::string(name) + '\\' +
          std::string(findData->fileName, strnlen(findData->fileName, sizeof findData->fileName));
    } catch (...) {
      return fail(plat::kErrNotEnoughMemory);
    }
    object->name = copyName(member);
    if (virtualKind(name) == VirtualKind::None) memberOffset = static_cast<i32>(std::strlen(name));
  } else if (!findData) {
    // Without find data the name is an object name's text, as a client sends it.
    qn::ObjectName parsed;
    try {
      parsed = qn::parseObjectNameText(name);
    } catch (...) {
      return fail(plat::kErrNotEnoughMemory);
    }
    object->name = copyName(parsed.name);
    memberOffset = parsed.memberOffset;
  } else {
    object->name = copyName(name);
  }
  if (!object->name) return fail(plat::kErrNotEnoughMemory);

  object->session = session;
  object->tag = tag;
  // A name with no member part names a file, whatever pack id came with it.
  object->packId =
      memberOffset < 0 && !findData && virtualKind(name) == VirtualKind::None ? 0 : packId;
  object->memberOffset = memberOffset;
  object->flags = (recursive ? kObjectRecursive : 0) |
                  (containerListed ? kObjectContainerListed : 0) | (queued ? kObjectQueued : 0);

  // Tested on the stored name, after parsing, because that is the text later code works with.
  const VirtualKind kind = virtualKind(object->name);
  if (kind == VirtualKind::Unknown) return fail(plat::kErrInvalidParameter);
  const UnpackApi& unpack = unpackApi();

  // Find data. Virtual names are never looked up as files.
  plat::FindData data{};
  const plat::FindData* found = findData;
  if (!found && kind == VirtualKind::None) {
    if (object->packId == 0) {
      if (object->memberOffset < 0) {
        if (u32 rc = plat::findFileData(object->name, data)) return fail(rc);
      } else {
        // A member: its container must be a file.
        const std::string container(object->name, static_cast<size_t>(object->memberOffset));
        plat::FindData file{};
        if (u32 rc = plat::findFileData(container.c_str(), file)) return fail(rc);
        if (file.attributes & plat::kFileAttributeDirectory) return fail(plat::kErrFileNotFound);
        object->packId = kPackUnknown;
      }
    }
    // Reached with the caller's own pack id or with kPackUnknown from the step above. Id and
    // offset go in by address and are read back, so the module can replace both.
    if (object->packId != 0) {
      if (!unpack.qnunpackGetFileData) return fail(plat::kErrInvalidParameter);
      u32 id = object->packId;
      i32 offset = object->memberOffset;
      if (u32 rc = unpack.qnunpackGetFileData(object->name, &data, &id, &offset)) return fail(rc);
      object->packId = id;
      object->memberOffset = offset;
    }
    found = &data;
  }

  if (kind != VirtualKind::None) {
    object->attributes = kVirtualAttributes;
    object->creationTime = 0;
    object->lastWriteTime = 0;
    object->size = virtualSize(kind, found);
    // Only the queued and container bits survive on a virtual object; kObjectRecursive, for one,
    // is dropped here.
    object->flags = (object->flags & kObjectKeptOnVirtual) | kObjectVirtual;
    object->packId = 0;
    object->memberOffset = -1;
    switch (kind) {
      case VirtualKind::Memory:
        object->flags |= kObjectMemory;
        break;
      case VirtualKind::Mbr: {
        u32 disk = 0;
        // The result needs no test: the kind is Mbr only because this same parse has already
        // succeeded.
        mbrDiskOf(object->name, disk);
        if (!qn::systemDiskKnown(disk)) return fail(plat::kErrFileNotFound);
        object->flags |= kObjectMbr;
        break;
      }
      case VirtualKind::Boot:
        object->flags |= kObjectBoot;
        break;
      case VirtualKind::Mapi:
      case VirtualKind::Exchange:
        object->flags |= kind == VirtualKind::Mapi ? kObjectMapi : kObjectExchange;
        // isMember() needs a pack id and no virtual flag. So a store itself is not a member, while
        // a message in it becomes one when the flag is cleared below.
        object->packId = kind == VirtualKind::Mapi ? PACK_MAPI : PACK_EXCHANGE;
        // A message inside a store is handled as a member of the store's pack.
        if (std::strstr(object->name, "??")) object->flags &= ~kObjectVirtual;
        break;
      default:
        break;
    }
  } else {
    object->attributes = found ? found->attributes : plat::kInvalidFileAttributes;
    object->size = found ? found->size() : 0;
    object->creationTime = found ? found->creationTime.value() : 0;
    object->lastWriteTime = found ? found->lastWriteTime.value() : 0;
    // Unknown attributes are an error for a plain file but are accepted for a member, whose pack
    // id is not 0.
    if (object->attributes == plat::kInvalidFileAttributes && object->packId == 0)
      return fail(plat::kErrFileNotFound);
    if (object->name[0] == '\\') object->flags |= kObjectNetwork;
    if (object->attributes != plat::kInvalidFileAttributes &&
        (object->attributes & plat::kFileAttributeDirectory))
      object->flags |= kObjectFolder;
  }
  object->fillResult = 0;
  return 0;
}

// Copying onto itself must stop first, since freeing the name would destroy the source. If memory
// runs out, the name is null and the other fields keep their old values.
u32 ScanObjectCopy(ScanObject* object, const ScanObject& source) {
  if (object == &source) return 0;
  freeName(object);
  if (source.name) {
    object->name = copyName(source.name);
    if (!object->name) return plat::kErrNotEnoughMemory;
  }
  object->attributes = source.attributes;
  object->size = source.size;
  object->flags = source.flags;
  object->packId = source.packId;
  object->memberOffset = source.memberOffset;
  object->fillResult = source.fillResult;
  object->session = source.session;
  object->tag = source.tag;
  object->creationTime = source.creationTime;
  object->lastWriteTime = source.lastWriteTime;
  object->identity = source.identity;
  return 0;
}

void ScanObjectClear(ScanObject* object) {
  freeName(object);
  ScanObjectInit(object);
}

// Changes the name alone; memberOffset and packId still describe the old one. `name` must not be
// the object's own text, which is freed first.
bool ScanObjectSetName(ScanObject* object, const char* name) {
  freeName(object);
  if (!name || !*name) return false;
  object->name = copyName(name);
  return object->name != nullptr;
}

// Name and memberOffset change together because both come from the same parse. An exception is
// turned into false, with the name left null.
bool ScanObjectSetText(ScanObject* object, const char* text) {
  freeName(object);
  if (!text || !*text) return false;
  try {
    const qn::ObjectName parsed = qn::parseObjectNameText(text);
    object->name = copyName(parsed.name);
    object->memberOffset = parsed.memberOffset;
  } catch (...) {
    return false;
  }
  return object->name != nullptr;
}

// A virtual name is passed with -1, so that its backslashes are not taken for a member boundary.
std::string ScanObjectText(const ScanObject& object) {
  if (!object.name) return {};
  return qn::objectNameText(object.name, object.isVirtual() ? -1 : object.memberOffset);
}
