// The part of an opened scan object that an engine reads: the object's name and kind, its bytes
// mapped read-only, and what was worked out about them when it was opened (binary type, image
// facts). The scan-object layer fills one per opened object and keeps the mapping alive for the
// whole engine call; engines only read it and never keep a pointer into it after the call.
#pragma once
#include <cstddef>

#include "core/bintype.h"
#include "platform/win/types.h"

// Object kind bits of a scan object's flags that the engines look at.
inline constexpr u32 kObjectVirtual = 0x2;
inline constexpr u32 kObjectMemory = 0x100;
inline constexpr u32 kObjectMbr = 0x200;
inline constexpr u32 kObjectBoot = 0x400;

class ObjectAccess;

struct ObjectView {
  const char* name = "";  // full object name (path, member name or virtual name)
  u32 objectFlags = 0;    // scan object flags (kObject*)
  const u8* viewBase = nullptr;
  const u8* viewEnd = nullptr;    // viewBase + size
  u32 binaryType = BINTYPE_DATA;  // orxGetBinType of the object
  u32 imageKind = 0;              // 1 executable image, 2 compound document, else 0
  // Image size, start address and entry offset; 0xFFFFFFFF when not known.
  u32 imageSize = 0xFFFFFFFFu;
  u32 imageStart = 0xFFFFFFFFu;
  u32 imageEntry = 0xFFFFFFFFu;
  // The open access the view comes from (null for views made without one): the integrity engine
  // reads the object's file facts through it.
  const ObjectAccess* access = nullptr;
  // For a view over a file mapping: gives back the memory of the bytes before the given address
  // (they read again from the file when touched), so that a reader walking a large object keeps
  // only a window of it in memory. Null for views held in memory.
  void (*release)(const ObjectAccess* access, const u8* upTo) = nullptr;
  // For a view over a file mapping: whether the file was cut under the view (its lost bytes read
  // as zeros and the object counts as not read). A reader walking a large object stops then.
  bool (*cut)(const ObjectAccess* access) = nullptr;

  std::size_t size() const { return static_cast<std::size_t>(viewEnd - viewBase); }
  void releaseBefore(const u8* upTo) const {
    if (release) release(access, upTo);
  }
  bool wasCut() const { return cut && cut(access); }
};
