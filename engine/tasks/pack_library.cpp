#include "engine/tasks/pack_library.h"

#include <type_traits>

namespace qn::tasks {

u32 PackLibrary::load(const std::string& path, void* serverInstance) {
  close();
  plat::Module module(path);
  if (!module.loaded()) return 0;
  bool all = true;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(module.symbol(name));
    all = all && fn != nullptr;
  };
  bind(qnunpackInitialize, "qnunpackInitialize");
  bind(qnunpackClose, "qnunpackClose");
  bind(qnunpackTaskInit, "qnunpackTaskInit");
  bind(qnunpackTaskClose, "qnunpackTaskClose");
  bind(qnunpackFileProcClose, "qnunpackFileProcClose");
  bind(qnunpackResultsClose, "qnunpackResultsClose");
  bind(qnunpackIsPacked, "qnunpackIsPacked");
  bind(qnunpackFindNames, "qnunpackFindNames");
  bind(qnunpackPackFile, "qnunpackPackFile");
  bind(qnunpackUnpackFile, "qnunpackUnpackFile");
  bind(qnunpackDeleteFile, "qnunpackDeleteFile");
  bind(qnunpackMoveFile, "qnunpackMoveFile");
  bind(qnunpackGetFileData, "qnunpackGetFileData");
  if (!all) {
    clear();
    return 0;
  }
  u32 packs = qnunpackInitialize(serverInstance);
  if (packs == 0) {
    clear();
    return 0;
  }
  module_ = std::move(module);
  return packs;
}

void PackLibrary::close() {
  if (qnunpackClose) qnunpackClose();
  clear();
  module_.free();
}

void PackLibrary::clear() {
  qnunpackInitialize = nullptr;
  qnunpackClose = nullptr;
  qnunpackTaskInit = nullptr;
  qnunpackTaskClose = nullptr;
  qnunpackFileProcClose = nullptr;
  qnunpackResultsClose = nullptr;
  qnunpackIsPacked = nullptr;
  qnunpackFindNames = nullptr;
  qnunpackPackFile = nullptr;
  qnunpackUnpackFile = nullptr;
  qnunpackDeleteFile = nullptr;
  qnunpackMoveFile = nullptr;
  qnunpackGetFileData = nullptr;
}

}  // namespace qn::tasks
