// The fourteen exports. The manager exists from qnunpackInitialize to qnunpackClose, which the
// server calls while nothing else runs; every other export may be called from any thread.
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/files.h"
#include "core/server_cfg.h"
#include "platform/win/win_error.h"
#include "plugins/unpack/pack_manager.h"
#include "plugins/unpack/qnunpack.h"
#include "plugins/unpack/unpack_limits.h"

namespace {

// Passes the exported calls on to one CModules object, taking the name, member offset and pack id
// out of a ScanObject where one is given. While gModules is empty, the task and closing calls
// answer 0, qnunpackIsPacked answers false and the calls that work on containers or members answer
// kErrNotSupported. The pointer is read without a lock, so it may change only while no other
// export runs. qnunpackGetFileData does more than forward: it settles where the container's name
// ends, has the pack recognised if asked, and extracts the member to describe it.
std::unique_ptr<unpack::CModules> gModules;

}  // namespace

QNUNPACK_API u32 qnunpackInitialize(void* serverInstance) {
  unpack::loadLimits();
  auto modules = std::make_unique<unpack::CModules>();
  // In the server, the pack switches it read from its settings: the record's copy is writable by
  // the server's group, and a pack switched off there would leave its archives unopened.
  const u32 skip = qnscfgScanFlags();
  u32* available = globalServerCfg ? &globalServerCfg->dwPacksAvailable : nullptr;
  const u32 filled = modules->initialize(serverInstance, skip, available);
  if (filled == 0) return 0;
  // Stored only once initialize() has answered other than 0; until then the other exports see no
  // manager, and a failed start destroys the new object on return.
  gModules = std::move(modules);
  return filled;
}

QNUNPACK_API u32 qnunpackClose() {
  if (gModules) {
    // close() needs the object alive, so it comes before reset(). A second call finds the pointer
    // empty and does nothing.
    gModules->close();
    gModules.reset();
  }
  return 0;
}

QNUNPACK_API u32 qnunpackTaskInit(u32 task, u32 typeMask) {
  return gModules ? gModules->taskInit(task, typeMask) : 0;
}

QNUNPACK_API u32 qnunpackTaskClose(u32 task, u32 typeMask) {
  return gModules ? gModules->taskClose(task, typeMask) : 0;
}

QNUNPACK_API u32 qnunpackFileProcClose(u32 task, const char* container) {
  return gModules ? gModules->fileProcClose(task, container) : 0;
}

QNUNPACK_API u32 qnunpackResultsClose(u32 value) {
  return gModules ? gModules->resultsClose(value) : 0;
}

QNUNPACK_API bool qnunpackIsPacked(const char* name, u32* typeMask, u32* slot, u32* packId) {
  // Set before the checks, so that a caller who looks only at the id finds 0 when there is no
  // manager.
  if (packId) *packId = 0;
  if (!gModules || !typeMask) return false;
  return gModules->isPacked(name, *typeMask, slot, packId);
}

QNUNPACK_API u32 qnunpackFindNames(const char* container, u32 task, MemberFoundCallback callback,
                                   void* user1, void* user2, u32 pass1, u32 pass2, u32 slot) {
  if (!gModules) return plat::kErrNotSupported;
  return gModules->findNames(container, task, callback, user1, user2, pass1, pass2, slot);
}

QNUNPACK_API u32 qnunpackUnpackFile(ScanObject* object, const char* target, u32 flags) {
  if (!gModules || !object) return plat::kErrNotSupported;
  return gModules->unpackFile(object->name, object->memberOffset, object->packId, target,
                              &object->size, flags);
}

QNUNPACK_API u32 qnunpackDeleteFile(ScanObject* object, u32 flags) {
  if (!gModules || !object) return plat::kErrNotSupported;
  return gModules->deleteFile(object->name, object->memberOffset, object->packId, flags);
}

QNUNPACK_API u32 qnunpackPackFile(ScanObject* object, const char* source) {
  if (!gModules || !object) return plat::kErrNotSupported;
  return gModules->packFile(object->name, object->memberOffset, object->packId, source);
}

QNUNPACK_API u32 qnunpackMoveFile(ScanObject* object, const char* target) {
  if (!gModules || !object) return plat::kErrNotSupported;
  return gModules->moveFile(object->name, object->memberOffset, object->packId, target,
                            &object->size);
}

QNUNPACK_API u32 qnunpackChangeMembers(UnpackMemberChange* changes, u32 count) {
  if (!gModules) return plat::kErrNotSupported;
  return gModules->changeMembers(changes, count);
}

QNUNPACK_API u32 qnunpackGetFileData(const char* name, plat::FindData* findData, u32* packId,
                                     i32* memberOffset) {
  // The container's path is never guessed from the name: a backslash may belong to a file's name.
  i32 offset = -1;
  std::string own;
  // A caller's offset is taken only if it lies within the name; 0, a negative or a too large one
  // leads to the search below.
  if (name && memberOffset && *memberOffset > 0 &&
      static_cast<size_t>(*memberOffset) <= std::strlen(name)) {
    offset = *memberOffset;
  } else if (u32 length = 0; name && aFindRealBaseFile(name, &length) == 0) {
    const qn::ObjectName parsed = qn::parseObjectNameText(name);
    own = parsed.name;
    // offset counts in the parsed name, while the caller gets the length within the name it passed
    // in; the two may differ. name then points into own, which is why own is declared outside this
    // block.
    offset = parsed.memberOffset < 0 ? static_cast<i32>(own.size()) : parsed.memberOffset;
    if (memberOffset) *memberOffset = static_cast<i32>(length);
    name = own.c_str();
  }
  if (memberOffset && own.empty()) *memberOffset = offset;
  if (!gModules || !packId) return plat::kErrNotSupported;
  u32 rc = 0;
  if ((*packId & 0xFFFF) == 0xFFFF) {
    if (!name) return plat::kErrNotEnoughMemory;
    std::string container(name);
    // Recognition needs the container alone: "/in/a.zip\b.txt" with offset 9 is cut to
    // "/in/a.zip".
    if (offset >= 0) container.resize(static_cast<size_t>(offset));
    u32 mask = PACK_MASK_ALL;
    // The answer is dropped because the id tells the same: it is checked below, and a caller
    // without findData gets 0 back and must look at *packId itself.
    qnunpackIsPacked(container.c_str(), &mask, nullptr, packId);
  }
  if (!findData) return rc;
  if ((*packId & 0xFFFF) == 0 || (*packId & 0xFFFF) == 0xFFFF) return plat::kErrNotSupported;
  if (!gModules->slotOf(*packId)) return plat::kErrNotSupported;
  std::string temp;
  // The id is checked before this point, so those early returns leave no temporary file behind.
  if (u32 made = unpack::makeTempFile(temp)) return made;
  rc = gModules->unpackFile(name, offset, *packId, temp.c_str(), nullptr, 0);
  if (rc == 0) rc = plat::findFileData(temp.c_str(), *findData);
  // Runs whether or not the extraction worked; rc keeps the earlier result, so a failed delete
  // goes unreported.
  aDeleteFile(temp.c_str(), true, false);
  return rc;
}
