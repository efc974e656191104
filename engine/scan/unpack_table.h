// The scanning server's table of the unpacking module's entry points. The tasks server binds them
// when it loads the module (all or none) and clears them when it unloads it; until then every
// entry is null and the scan objects treat containers as files (a member look-up answers 87, an
// extraction 50).
//
// Contract: the table changes only while no scan job and no file action runs (server start and
// stop); readers on any thread take it without a lock.
#pragma once
#include "engine/plugin_api/unpack_api.h"

namespace plat {
class Module;
}

// The module's file, in the program folder.
inline constexpr char kPackModuleName[] = "QnUnpack.so";

// The server's table (every entry null until the module is bound).
const UnpackApi& unpackApi();
void setUnpackApi(const UnpackApi& api);

// Looks up the thirteen exports (and the optional one) in a loaded module. True and `out` filled
// when all thirteen exist; false and `out` cleared otherwise.
bool bindUnpackApi(const plat::Module& module, UnpackApi& out);
