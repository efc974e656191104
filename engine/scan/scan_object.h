// ScanObject: one thing the server scans, described before it is opened: a file, a member inside a
// container ("container\member", the container's path ending at `memberOffset`), or a virtual
// object that is not a file ("*MEM", "*MBR<disk>", "*BOOT<letter>", "*MAPI\profile\store",
// "*EXCH\store"). The scan job makes one for each queued name, the file actions one per request,
// and the unpacking module receives it as its request block for every member operation (it reads
// `name`, `size` (and stores the extracted size there), `packId` and `memberOffset`).
//
// A ScanObject owns its name and belongs to one thread at a time. Sizes are 64-bit.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/file_identity.h"
#include "engine/engines/object_view.h"
#include "platform/win/find_data.h"
#include "platform/win/types.h"

// Flag bits of a ScanObject (the engines' kObject* kinds are in object_view.h).
inline constexpr u32 kObjectRecursive = 0x1;  // walk this folder recursively (areas only)
inline constexpr u32 kObjectNetwork = 0x4;    // the name begins with a backslash
inline constexpr u32 kObjectFolder = 0x10;
inline constexpr u32 kObjectMapi = 0x800;
inline constexpr u32 kObjectExchange = 0x1000;
inline constexpr u32 kObjectQueued = 0x10000;  // queued by the walk, or so marked by its pack
inline constexpr u32 kObjectContainerScanned = 0x20000;
inline constexpr u32 kObjectContainerLast = 0x40000;  // its members were queued ahead of it
inline constexpr u32 kObjectContainerListed = kObjectContainerScanned | kObjectContainerLast;
inline constexpr u32 kObjectKeptOnVirtual = 0x70000;

// Pack ids (the unpacking module's packs; the same number marks a member of that pack).
inline constexpr u32 PACK_EXE = 16;
inline constexpr u32 PACK_ZIP = 17;
inline constexpr u32 PACK_MIME = 18;
inline constexpr u32 PACK_MAPI = 19;
inline constexpr u32 PACK_EXCHANGE = 20;
inline constexpr u32 PACK_NOTES = 21;
inline constexpr u32 kPackUnknown = 0xFFFF;  // not known yet: find the pack

inline constexpr u32 kVirtualAttributes = 0x80;
inline constexpr u32 kVirtualSectorSize = 512;

struct ScanObject {
  u32 flags = 0;
  char* name = nullptr;  // owned (malloc); null = no name
  u32 attributes = plat::kInvalidFileAttributes;
  u64 size = 0;  // 0 = not known yet (taken from the file when it is opened)
  u32 packId = kPackUnknown;
  i32 memberOffset = -1;  // for a member: where its member part begins in the name
  u32 fillResult = 0;
  u32 session = 0;       // login session of the client that started the job
  u32 tag = 0;           // request tag of the start request
  u64 creationTime = 0;  // FILETIME value; 0 for virtual objects
  u64 lastWriteTime = 0;
  FileIdentity identity;  // of a plain file, taken when it is opened for the engines

  ScanObject() = default;
  ~ScanObject();
  ScanObject(ScanObject&& other) noexcept;
  ScanObject& operator=(ScanObject&& other) noexcept;
  ScanObject(const ScanObject&) = delete;
  ScanObject& operator=(const ScanObject&) = delete;

  bool isVirtual() const { return flags & kObjectVirtual; }
  bool isMember() const { return packId != 0 && packId != kPackUnknown && !isVirtual(); }
};

// Back to the initial state: no name, attributes unknown, size 0, pack id 0xFFFF, offset -1.
void ScanObjectInit(ScanObject* object);

// Describes `name` (Fill below). 0, or 87 (empty name, a malformed or unknown virtual name, a
// member look-up without the unpacking module), 8 (no memory), 2 (no such file, or a disk the
// drive map does not have), or the unpacking module's error. On failure the name is freed and the
// result is kept in fillResult.
//   recursive: sets kObjectRecursive; containerListed: kObjectContainerListed; queued:
//   kObjectQueued. findData: used as it is (for a nonzero packId the name becomes name + '\' +
//   findData->fileName, the member's virtual name); without it the file is looked up, and a name
//   that is no file is asked of the unpacking module as a member. packId: 0 for a plain name.
u32 ScanObjectFill(ScanObject* object, const char* name, bool recursive, u32 session, u32 tag,
                   bool containerListed, bool queued, const plat::FindData* findData, u32 packId);

// Deep copy of `source` into `object` (its own name is freed first). 0, or 8.
u32 ScanObjectCopy(ScanObject* object, const ScanObject& source);
// Frees the name and returns to the initial state.
void ScanObjectClear(ScanObject* object);
// Replaces the name; true when the new name is not empty.
bool ScanObjectSetName(ScanObject* object, const char* name);
// Replaces the name with what an object name's text names (qn::parseObjectNameText), its member
// offset included; true when the new name is not empty.
bool ScanObjectSetText(ScanObject* object, const char* text);
// The object's name as one text, for messages and stored files (qn::objectNameText).
std::string ScanObjectText(const ScanObject& object);

// Virtual names. Prefixes compare without regard to ASCII case.
enum class VirtualKind { None, Memory, Mbr, Boot, Mapi, Exchange, Unknown };
// The kind of a name that begins with '*' (None for any other name). "*MEM" exactly; "*MBR"
// followed by a decimal disk number (1-9 digits, no sign); "*BOOT" followed by one letter;
// "*MAPI" and "*EXCH" followed by anything. Anything else beginning with '*' is Unknown.
VirtualKind virtualKind(const char* name);
// The disk number of a well-formed "*MBR<n>" name; false for any other name.
bool mbrDiskOf(const char* name, u32& disk);
// The upper-cased drive letter of a well-formed "*BOOT<c>" name; false for any other name.
bool bootLetterOf(const char* name, char& letter);
// True for a store name ("*MAPI..." or "*EXCH...", first five characters).
bool isStoreName(const char* name);

// The containers a member named `name` (its container part `memberOffset` long) lies in, outermost
// first, each by the name it was reported under: the file, then every archive inside it on the
// way, read from the nested form of the unpacking module's member names
// ("??><length of outer>_<inner pack>??\<outer member>\<inner member>"). Empty for no member
// name; a malformed nested part ends the list there.
std::vector<std::string> memberContainers(std::string_view name, size_t memberOffset);
