/*
 * Loads an outside pack module and hands the manager a table of its entry points. The module is
 * kept in a per-plug-in global, since those pointers are only good while it stays loaded. The
 * table's close entry is a wrapper here, so that closing the pack also unloads its module.
 */
#include "plugins/unpack/plugin_packs.h"

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/ini.h"
#include "engine/plugin_api/unpack_api.h"
#include "platform/win/module.h"
#include "platform/win/win_error.h"

namespace unpack {
namespace {

struct Plugin {
  plat::Module module;
  u32 (*close)() = nullptr;
};

// One per plug-in slot; filled and emptied only by the manager's initialisation and close, which
// the server runs while no other call is made.
Plugin gExchange, gNotes;

// packClose takes no argument, so each plug-in gets its own instance. The answer is taken before
// the unload, and clearing the pointer makes a repeated close return 0.
template <Plugin& P>
u32 closePlugin() {
  u32 rc = P.close ? P.close() : 0;
  P.close = nullptr;
  P.module.free();
  return rc;
}

std::string pluginPath(u32 packId, u32& error) {
  error = 0;
  if (packId == PACK_EXCHANGE)
    return (std::filesystem::path(orxGetROFolder()) / "QnExchangePack.so").string();
  char dir[4096] = {};
  qnscfgGetProfileString("Lotus Notes/Domino", "NotesDir", "", dir, sizeof dir);
  // An empty setting falls back to the program folder; a relative one such as "notes" is refused
  // with 87.
  std::filesystem::path folder = dir[0] ? std::filesystem::path(dir) : orxGetROFolder();
  if (!folder.is_absolute()) {
    error = plat::kErrInvalidParameter;
    return {};
  }
  return (folder / "QnNotesPack.so").string();
}

}  // namespace

u32 loadPluginPack(u32 packId, void* serverInstance, PackEntryPoints& out) {
  Plugin& plugin = packId == PACK_EXCHANGE ? gExchange : gNotes;
  u32 error = 0;
  const std::string path = pluginPath(packId, error);
  if (error) return error;
  plugin.module = plat::Module(path);
  if (!plugin.module.loaded()) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? plat::kErrBadExeFormat : plat::kErrFileNotFound;
  }
  const plat::Module& m = plugin.module;
  bool all = true;
  // A missing symbol only clears `all`, so one check after the last bind covers every entry point.
  auto bind = [&m, &all](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m.symbol(name));
    all = all && entry != nullptr;
  };
  PackInitializeFn initialize = nullptr;
  // Filled locally, so `out` stays untouched on failure.
  PackEntryPoints e;
  u32 (*close)() = nullptr;
  bind(initialize, "packInitialize");
  bind(close, "packClose");
  bind(e.packTaskInit, "packTaskInit");
  bind(e.packTaskClose, "packTaskClose");
  bind(e.packFileProcClose, "packFileProcClose");
  bind(e.packResultsClose, "packResultsClose");
  bind(e.packIsPacked, "packIsPacked");
  bind(e.packFindNames, "packFindNames");
  bind(e.packUnpackFile, "packUnpackFile");
  bind(e.packDeleteFile, "packDeleteFile");
  bind(e.packPackFile, "packPackFile");
  if (!all) {
    plugin.module.free();
    return plat::kErrAccessDenied;
  }
  if (u32 rc = initialize(serverInstance)) {
    plugin.module.free();
    return rc;
  }
  // Set only once initialisation succeeded: a plug-in that refused to start is unloaded without
  // its packClose being called.
  plugin.close = close;
  // Only the Notes pack is told when the server is done with a container.
  if (packId == PACK_EXCHANGE) e.packFileProcClose = nullptr;
  e.packClose = packId == PACK_EXCHANGE ? closePlugin<gExchange> : closePlugin<gNotes>;
  out = e;
  return 0;
}

}  // namespace unpack
