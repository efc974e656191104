/*
 * Loads into locals and commits to the members only once initialisation has enabled a pack, so a
 * failed load leaves nothing bound.
 */
#include "engine/tasks/pack_library.h"

namespace qn::tasks {

u32 PackLibrary::load(const std::string& path, void* serverInstance) {
  close();
  plat::Module module(path);
  UnpackApi api;
  if (!module.loaded() || !bindUnpackApi(module, api)) return 0;
  u32 packs = api.qnunpackInitialize(serverInstance);
  if (packs == 0) return 0;
  api_ = api;
  module_ = std::move(module);
  setUnpackApi(api_);
  return packs;
}

void PackLibrary::close() {
  if (!bound()) return;
  // Scan objects lose the table before the module behind it is shut down.
  setUnpackApi(UnpackApi{});
  api_.qnunpackClose();
  api_ = UnpackApi{};
  module_.free();
}

}  // namespace qn::tasks
