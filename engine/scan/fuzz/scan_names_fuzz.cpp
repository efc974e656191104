// Names that clients and packs hand to the scan objects: the virtual-name parsers and the fill of
// a virtual name must take any bytes without reading past them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scan/scan_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.c_str();  // the name ends at its first NUL, as a C string does
  u32 disk = 0;
  char letter = 0;
  virtualKind(name.c_str());
  mbrDiskOf(name.c_str(), disk);
  bootLetterOf(name.c_str(), letter);
  isStoreName(name.c_str());
  if (!name.empty() && name[0] == '*') {
    ScanObject object;
    ScanObjectFill(&object, name.c_str(), false, 0, 0, false, false, nullptr, 0);
  }
  return 0;
}
