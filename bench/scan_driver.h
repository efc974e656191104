// A small driver that runs the engines over files the way a scan job does: each file is mapped
// read-only, described in an ObjectView (binary type and image facts from QnCore) and handed to
// the engine table's fan-out. For tests and benchmarks; not a product program.
#pragma once
#include <string>

#include "engine/engines/engine_table.h"

namespace scandriver {

// One file mapped read-only and described for the engines. Move-only; unmaps on destruction.
class MappedObject {
 public:
  MappedObject() = default;
  MappedObject(MappedObject&& other) noexcept;
  MappedObject& operator=(MappedObject&& other) noexcept;
  ~MappedObject();

  // 0, or the Win32 code of the failing open or map. An empty file is opened with an empty view.
  u32 open(const std::string& path);
  const ObjectView& view() const { return view_; }

 private:
  void close();
  std::string name_;
  void* map_ = nullptr;
  std::size_t length_ = 0;
  ObjectView view_;
};

// An object view over `size` bytes at `base` named `name` (which must outlive the view), with
// the binary type and image facts worked out from its first bytes.
ObjectView describeObject(const char* name, const u8* base, std::size_t size);

// Scans one file through `table` in session `session`. The scan's result (0, RC_VIRUS_FOUND,
// ...) or the open error; `result` receives the engines' findings.
u32 scanFile(EngineTable& table, u32 session, const std::string& path, u32 flagsEngine,
             ScanResultBlock* result);

}  // namespace scandriver
