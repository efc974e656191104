// What the pack manager knows of one pack: its entry points (the same set for the built-in packs
// and the plug-in modules) and, for the built-in packs of files, a listing that keeps member
// names within a given length, so members of nested containers leave room for the outer names.
#pragma once
#include <cstddef>
#include <string_view>

#include "engine/plugin_api/unpack_api.h"
#include "platform/win/file.h"
#include "platform/win/types.h"
#include "platform/win/win_error.h"
#include "plugins/unpack/byte_source.h"

namespace unpack {

struct PackEntryPoints {
  u32 (*packClose)() = nullptr;
  u32 (*packTaskInit)(u32 task) = nullptr;
  u32 (*packTaskClose)(u32 task) = nullptr;
  u32 (*packFileProcClose)(u32 task, const char* container) = nullptr;
  u32 (*packResultsClose)(u32 value) = nullptr;
  // handle: a descriptor open for reading, or -1 when the file cannot be opened.
  bool (*packIsPacked)(int handle, const char* name) = nullptr;
  u32 (*packFindNames)(const char* container, u32 task, MemberFoundCallback callback, void* user1,
                       void* user2, u32 pass1, u32 pass2) = nullptr;
  u32 (*packUnpackFile)(const char* target, char* virtualName, i32 memberOffset, u64* size,
                        u32 flags) = nullptr;
  u32 (*packDeleteFile)(const char* virtualName, i32 memberOffset, u32 flags) = nullptr;
  u32 (*packPackFile)(const char* source, char* virtualName, i32 memberOffset) = nullptr;
};

// One change of a batch in a container file: the member part, the file that holds the member's new
// content (null: the member is deleted), and the change's answer.
struct PackChange {
  std::string_view part;
  const char* source = nullptr;
  u32 result = 0;
};
// Carries out every change in one rewrite of the container: 0 when it was written (a change that
// could not be made says so in its answer), else the error, nothing changed.
using ChangeMembersFn = u32 (*)(const char* container, PackChange* changes, size_t count);

// packIsPacked on bytes already read: the file's head, shared by every pack that looks at it.
using RecogniseFn = bool (*)(const ByteSource& file, const char* name);

using PackInitializeFn = u32 (*)(void* serverInstance);
using BoundedListFn = u32 (*)(const char* container, size_t nameMax, MemberFoundCallback callback,
                              void* user1, void* user2, u32 pass1, u32 pass2);

// A built-in pack: its set-up (0 = usable), its entry points, its bounded listing, where the
// pack can, its changes of many members at once, and its recognition of an open file's bytes.
struct BuiltinPack {
  PackInitializeFn initialize;
  PackEntryPoints entries;
  BoundedListFn listBounded;
  ChangeMembersFn changeMembers = nullptr;
  RecogniseFn recognise = nullptr;
};

// Entry points of packs that have nothing to set up or close.
inline u32 packNothingToInitialize(void*) { return 0; }
inline u32 packNothingToClose() { return 0; }
inline u32 packNothingForTask(u32) { return 0; }

// A built-in pack of container files: nothing to set up, no state per task, container or
// results, and the listing that the manager also uses for nested containers (packFindNames is the
// same listing with the full name length).
inline BuiltinPack filePack(decltype(PackEntryPoints::packIsPacked) isPacked,
                            decltype(PackEntryPoints::packFindNames) findNames,
                            decltype(PackEntryPoints::packUnpackFile) unpackFile,
                            decltype(PackEntryPoints::packDeleteFile) deleteFile,
                            decltype(PackEntryPoints::packPackFile) packFile, BoundedListFn list,
                            RecogniseFn recognise) {
  return {packNothingToInitialize,
          {packNothingToClose, packNothingForTask, packNothingForTask, nullptr, nullptr, isPacked,
           findNames, unpackFile, deleteFile, packFile},
          list,
          nullptr,
          recognise};
}

const BuiltinPack& exePack();
const BuiltinPack& zipPack();
const BuiltinPack& mailPack();
const BuiltinPack& mapiPack();

}  // namespace unpack
