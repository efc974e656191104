// QnUnpack.so: the module through which the scanning server looks inside containers (ZIP
// archives, mail messages, and the packs of the plug-in modules QnExchangePack.so and
// QnNotesPack.so). The server binds these exports by name (their interface is
// engine/plugin_api/unpack_api.h; qnunpackChangeMembers is optional there) and calls them from
// several threads at once.
#pragma once
#include "engine/plugin_api/unpack_api.h"
#include "platform/win/find_data.h"
#include "platform/win/types.h"

#define QNUNPACK_API extern "C" __attribute__((visibility("default")))

// Type masks of the packs (a task's FlagsFile bits), slot order.
inline constexpr u32 PACK_MASK_EXE = 0x2000;
inline constexpr u32 PACK_MASK_ZIP = 0x1000;
inline constexpr u32 PACK_MASK_MIME = 0x4000;
inline constexpr u32 PACK_MASK_MAPI = 0x8000;
inline constexpr u32 PACK_MASK_EXCHANGE = 0x10000;
inline constexpr u32 PACK_MASK_NOTES = 0x20000;
inline constexpr u32 PACK_MASK_ALL = 0x3F000;
inline constexpr u32 kPackSlotCount = 6;

// Number of packs enabled (0..6); 0 means the module is not usable.
QNUNPACK_API u32 qnunpackInitialize(void* serverInstance);
// 0, or 5 when a pack raised an exception.
QNUNPACK_API u32 qnunpackTaskInit(u32 task, u32 typeMask);
// True when a pack that accepted a task recognises the file; then *slot (when given) and *packId
// are set. *packId is 0 otherwise.
QNUNPACK_API bool qnunpackIsPacked(const char* name, u32* typeMask, u32* slot, u32* packId);
// Lists the container's members through the callback. The pack's answer; 50 for a slot of 6 or
// more or one without a listing.
QNUNPACK_API u32 qnunpackFindNames(const char* container, u32 task, MemberFoundCallback callback,
                                   void* user1, void* user2, u32 pass1, u32 pass2, u32 slot);
// Member operations by the object's name, pack id and member offset. 50: no such pack or entry
// point; 8: no name.
QNUNPACK_API u32 qnunpackUnpackFile(ScanObject* object, const char* target, u32 flags);
QNUNPACK_API u32 qnunpackDeleteFile(ScanObject* object, u32 flags);
QNUNPACK_API u32 qnunpackPackFile(ScanObject* object, const char* source);
QNUNPACK_API u32 qnunpackMoveFile(ScanObject* object, const char* target);
// Changes of many members of one container file (the same container part and pack id in each
// name): every inner container on the way extracted once and written back once, the container
// written once. 0 when it was written (each change's answer says whether it was made), else the
// error with nothing changed; 87 when the members lie in different containers.
QNUNPACK_API u32 qnunpackChangeMembers(UnpackMemberChange* changes, u32 count);
// Find data of a member by its virtual name; *packId with 0xFFFF in its low 16 bits asks the
// module to find the pack first. *memberOffset, when positive on entry, is where the real
// container's path ends in name (known to whoever made the name); else name is read as an object
// name's text (qn::objectNameText) and the path's end found with aFindRealBaseFile. On return it
// is the length of the real container's path in name.
QNUNPACK_API u32 qnunpackGetFileData(const char* name, plat::FindData* findData, u32* packId,
                                     i32* memberOffset);
QNUNPACK_API u32 qnunpackFileProcClose(u32 task, const char* container);
QNUNPACK_API u32 qnunpackResultsClose(u32 value);
QNUNPACK_API u32 qnunpackTaskClose(u32 task, u32 typeMask);
QNUNPACK_API u32 qnunpackClose();
