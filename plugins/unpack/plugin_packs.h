// The two packs that live in outside modules: QnExchangePack.so, from the program folder, and
// QnNotesPack.so, from the folder that [Lotus Notes/Domino] NotesDir names (the program folder
// when that is empty). Both are loaded by their absolute path; the process's current folder is
// never changed.
#pragma once
#include "plugins/unpack/pack.h"

namespace unpack {

// Loads the plug-in of PACK_EXCHANGE or PACK_NOTES, binds its eleven entry points and runs its
// packInitialize. 0 with `out` filled (its packClose unloads the module again), or: the load's
// error (2 no such file, 193 not a loadable module, 87 a NotesDir that is not absolute), 5 when
// an entry point is missing, or the plug-in's own nonzero answer.
u32 loadPluginPack(u32 packId, void* serverInstance, PackEntryPoints& out);

}  // namespace unpack
