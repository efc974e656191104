// The unpacking module "QnUnpack.so" as the server binds it: thirteen entry points, all of them or
// none. A module that lacks one, or whose initialisation enables no pack, is released again and
// the server scans no container members.
#pragma once
#include <string>

#include "platform/win/module.h"
#include "platform/win/types.h"

namespace qn::tasks {

inline constexpr char kPackModuleName[] = "QnUnpack.so";

// Entry points. Tasks travel as their 32-bit handles; scan objects, find data and the member
// callback are the scan side's records, passed through untouched.
using PFN_qnunpackInitialize = u32 (*)(void* serverInstance);
using PFN_qnunpackClose = u32 (*)();
using PFN_qnunpackTaskInit = u32 (*)(u32 task, u32 typeMask);
using PFN_qnunpackTaskClose = u32 (*)(u32 task, u32 typeMask);
using PFN_qnunpackFileProcClose = u32 (*)(u32 task, const char* container);
using PFN_qnunpackResultsClose = u32 (*)(u32 value);
using PFN_qnunpackIsPacked = bool (*)(const char* name, u32* typeMask, u32* slot, u32* packId);
using PFN_qnunpackFindNames = u32 (*)(const char* container, u32 task, void* callback, void* user1,
                                      void* user2, u32 pass1, u32 pass2, u32 slot);
using PFN_qnunpackPackFile = u32 (*)(void* object, const char* source);
using PFN_qnunpackUnpackFile = u32 (*)(void* object, const char* target, u32 flags);
using PFN_qnunpackDeleteFile = u32 (*)(void* object, u32 flags);
using PFN_qnunpackMoveFile = u32 (*)(void* object, const char* target);
using PFN_qnunpackGetFileData = u32 (*)(const char* virtualName, void* findData, u32* packId,
                                        u32* memberOffset);

struct PackLibrary {
  PFN_qnunpackInitialize qnunpackInitialize = nullptr;
  PFN_qnunpackClose qnunpackClose = nullptr;
  PFN_qnunpackTaskInit qnunpackTaskInit = nullptr;
  PFN_qnunpackTaskClose qnunpackTaskClose = nullptr;
  PFN_qnunpackFileProcClose qnunpackFileProcClose = nullptr;
  PFN_qnunpackResultsClose qnunpackResultsClose = nullptr;
  PFN_qnunpackIsPacked qnunpackIsPacked = nullptr;
  PFN_qnunpackFindNames qnunpackFindNames = nullptr;
  PFN_qnunpackPackFile qnunpackPackFile = nullptr;
  PFN_qnunpackUnpackFile qnunpackUnpackFile = nullptr;
  PFN_qnunpackDeleteFile qnunpackDeleteFile = nullptr;
  PFN_qnunpackMoveFile qnunpackMoveFile = nullptr;
  PFN_qnunpackGetFileData qnunpackGetFileData = nullptr;

  PackLibrary() = default;
  ~PackLibrary() { close(); }
  PackLibrary(const PackLibrary&) = delete;
  PackLibrary& operator=(const PackLibrary&) = delete;

  // Loads the module from path, binds all thirteen entry points and initialises it. The number of
  // packs enabled; 0 when the module is missing, lacks an entry point or enables no pack, and then
  // nothing stays loaded or bound.
  u32 load(const std::string& path, void* serverInstance);
  // qnunpackClose when bound, then clears the entry points and releases the module.
  void close();
  bool bound() const { return qnunpackInitialize != nullptr; }

 private:
  void clear();
  plat::Module module_;
};

}  // namespace qn::tasks
