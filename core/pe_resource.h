// Read-only access to the resources of a PE image held in memory (a resource-only module such as
// the definitions file). Every offset and count is checked against the image; a damaged image gives
// an error, never a read outside it. Stateless; any thread.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn {

// Result codes, as the system's module and resource loaders report them.
inline constexpr u32 kErrBadExeFormat = 193;
inline constexpr u32 kErrResourceDataNotFound = 1812;
inline constexpr u32 kErrResourceTypeNotFound = 1813;
inline constexpr u32 kErrResourceNameNotFound = 1814;

// A resource type or name: a 16-bit id, or a text compared without regard to ASCII case.
struct PeResourceId {
  PeResourceId(u16 id) : isId(true), id(id) {}  // NOLINT(google-explicit-constructor)
  PeResourceId(const char* name) : isId(false), name(name) {}  // NOLINT
  bool isId;
  u16 id = 0;
  std::string name;
};

// Well-known resource types.
inline constexpr u16 kRtVersion = 16;

// Finds the data of resource (type, name) in the first language the image lists. On success
// `data` views the resource's bytes inside `image`. Results: 0; 193 not a PE image; 1812 no or a
// damaged resource directory, or data outside the image; 1813 no such type; 1814 no such name.
u32 findPeResource(std::span<const u8> image, const PeResourceId& type, const PeResourceId& name,
                   std::span<const u8>* data);

// A module file loaded as data: its whole contents, read once. 2 when the file is missing, the
// open or read error otherwise; files above 256 MiB are refused with 8.
class PeDataFile {
 public:
  u32 load(const std::string& path);
  std::span<const u8> bytes() const { return bytes_; }
  u32 find(const PeResourceId& type, const PeResourceId& name, std::span<const u8>* data) const {
    return findPeResource(bytes_, type, name, data);
  }

 private:
  std::vector<u8> bytes_;
};

}  // namespace qn
