// The unpacking module "QnUnpack.so" as the tasks server loads it: thirteen entry points, all of
// them or none. A module that lacks one, or whose initialisation enables no pack, is released
// again and the server scans no container members. While bound, the entry table is also the one
// the scan objects use (setUnpackApi); it changes only at the tasks server's start and stop.
#pragma once
#include <string>

#include "engine/scan/unpack_table.h"
#include "platform/win/module.h"
#include "platform/win/types.h"

namespace qn::tasks {

class PackLibrary {
 public:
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
  bool bound() const { return api_.qnunpackInitialize != nullptr; }
  const UnpackApi& api() const { return api_; }

 private:
  UnpackApi api_;
  plat::Module module_;
};

}  // namespace qn::tasks
