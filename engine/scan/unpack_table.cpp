/*
 * Holds the process's one table of unpacking entry points and fills such tables from a loaded
 * module. Binding writes to the caller's table alone; it takes effect when passed to setUnpackApi,
 * which copies it over gApi. References from unpackApi refer to gApi itself, so they show a later
 * change.
 */
#include "engine/scan/unpack_table.h"

#include <type_traits>

#include "platform/win/module.h"

namespace {
UnpackApi gApi;
}

bool UnpackApi::complete() const {
  return qnunpackInitialize && qnunpackClose && qnunpackTaskInit && qnunpackTaskClose &&
         qnunpackFileProcClose && qnunpackResultsClose && qnunpackIsPacked && qnunpackFindNames &&
         qnunpackUnpackFile && qnunpackDeleteFile && qnunpackPackFile && qnunpackMoveFile &&
         qnunpackGetFileData;
}

const UnpackApi& unpackApi() { return gApi; }
void setUnpackApi(const UnpackApi& api) { gApi = api; }

bool bindUnpackApi(const plat::Module& module, UnpackApi& out) {
  out = {};
  auto bind = [&module](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(module.symbol(name));
  };
  bind(out.qnunpackInitialize, "qnunpackInitialize");
  bind(out.qnunpackClose, "qnunpackClose");
  bind(out.qnunpackTaskInit, "qnunpackTaskInit");
  bind(out.qnunpackTaskClose, "qnunpackTaskClose");
  bind(out.qnunpackFileProcClose, "qnunpackFileProcClose");
  bind(out.qnunpackResultsClose, "qnunpackResultsClose");
  bind(out.qnunpackIsPacked, "qnunpackIsPacked");
  bind(out.qnunpackFindNames, "qnunpackFindNames");
  bind(out.qnunpackUnpackFile, "qnunpackUnpackFile");
  bind(out.qnunpackDeleteFile, "qnunpackDeleteFile");
  bind(out.qnunpackPackFile, "qnunpackPackFile");
  bind(out.qnunpackMoveFile, "qnunpackMoveFile");
  bind(out.qnunpackGetFileData, "qnunpackGetFileData");
  // A single missing export clears the entries already found, so callers never get a half-filled
  // table.
  if (!out.complete()) {
    out = {};
    return false;
  }
  // Bound after the check because complete() does not ask for it.
  bind(out.qnunpackChangeMembers, "qnunpackChangeMembers");
  return true;
}
