// The unpacking module's interface: the thirteen qnunpack* entry points as the scanning server
// binds them into one table, the member callback the packs call and the scan object that is the
// request block of every member operation (the engine's own record, defined in engine/scan).
#pragma once
#include "engine/scan/scan_object.h"
#include "platform/win/find_data.h"
#include "platform/win/types.h"

// A task as the packs see it: the task's 32-bit handle, an opaque value they key their per-task
// state by.
using UnpackTask = u32;

// The server's callback that a pack calls once per listed member: user data 1 and 2, the container
// name handed to qnunpackFindNames, the member's find record (file name = member part), the two
// pass-through values (session handle and request tag), the pack id, the reason the member could
// not be checked (0 for a member to scan; see plugins/unpack/pack_manager.h), the
// container-listed mark and the queued mark. A reason without a record is the container's own.
// Nonzero asks the pack to stop listing.
using MemberFoundCallback = u32 (*)(void* user1, void* user2, const char* container,
                                    const plat::FindData* member, u32 pass1, u32 pass2, u32 packId,
                                    u32 unchecked, u32 containerListed, u32 queued);

// A qnunpackDeleteFile flag: only whether the member's pack could delete it (0, or 50 when it
// cannot); nothing is extracted for good or changed, and the flag never reaches a pack.
inline constexpr u32 kUnpackDeleteCheckOnly = 0x80000000u;

// One member's change for qnunpackChangeMembers: the member (named as for qnunpackDeleteFile), the
// file that holds its new content (null: the member is deleted), and the change's answer.
struct UnpackMemberChange {
  ScanObject* member = nullptr;
  const char* source = nullptr;
  u32 result = 0;
};

struct UnpackApi {
  // Number of packs enabled (0 = not usable).
  u32 (*qnunpackInitialize)(void* serverInstance) = nullptr;
  u32 (*qnunpackClose)() = nullptr;
  u32 (*qnunpackTaskInit)(UnpackTask task, u32 typeMask) = nullptr;
  u32 (*qnunpackTaskClose)(UnpackTask task, u32 typeMask) = nullptr;
  u32 (*qnunpackFileProcClose)(UnpackTask task, const char* container) = nullptr;
  u32 (*qnunpackResultsClose)(u32 value) = nullptr;
  // True when a pack recognises the file; `slot` (may be null) and `packId` are set then.
  bool (*qnunpackIsPacked)(const char* name, u32* typeMask, u32* slot, u32* packId) = nullptr;
  u32 (*qnunpackFindNames)(const char* container, UnpackTask task, MemberFoundCallback callback,
                           void* user1, void* user2, u32 pass1, u32 pass2, u32 slot) = nullptr;
  // Extracts the member to `target` and stores its size in the object.
  u32 (*qnunpackUnpackFile)(ScanObject* object, const char* target, u32 flags) = nullptr;
  u32 (*qnunpackDeleteFile)(ScanObject* object, u32 flags) = nullptr;
  u32 (*qnunpackPackFile)(ScanObject* object, const char* source) = nullptr;
  u32 (*qnunpackMoveFile)(ScanObject* object, const char* target) = nullptr;
  // Find data of a member's virtual name; *packId 0xFFFF (low 16 bits) = find the pack. Sets
  // *memberOffset to the length of the real container's path within the name.
  u32 (*qnunpackGetFileData)(const char* name, plat::FindData* data, u32* packId,
                             i32* memberOffset) = nullptr;

  // Optional: changes of many members of one container file at once, the container and each
  // inner container on the way written once. 0 when the container was written (each change's
  // answer says whether it was made), else the error, nothing changed. Null in a module without it.
  u32 (*qnunpackChangeMembers)(UnpackMemberChange* changes, u32 count) = nullptr;

  // All thirteen entries are bound.
  bool complete() const;
};
