// Names that clients and packs hand to the scan objects: the virtual-name parsers, the fill of a
// virtual name, a member's find record as a pack fills it (its name need not end in a NUL), and
// the in-use test of a name and the containers a member name tells must take any bytes without
// reading past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/scan/packed_in_process.h"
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
  memberContainers(name, name.find('\\'));
  if (!name.empty() && name[0] == '*') {
    ScanObject object;
    ScanObjectFill(&object, name.c_str(), false, 0, 0, false, false, nullptr, 0);
    static CPackedInProcess inUse;
    inUse.Add(name.c_str());
    inUse.IsInUse(name.c_str());
    inUse.Remove(name.c_str());
  }
  // The same bytes as the member part of a listed member.
  plat::FindData member{};
  if (size) std::memcpy(member.fileName, data, std::min(size, sizeof member.fileName));
  member.setSize(size);
  ScanObject listed;
  ScanObjectFill(&listed, "*MAPI\\profile\\store", false, 0, 0, true, true, &member, PACK_MAPI);
  return 0;
}
