/*
 * Embeds the boot sector image as constant data and lends a read-only view; a wrong length stops
 * the build.
 */
#include "core/system_areas.h"

namespace qn {
namespace {
constexpr u8 kCleanBootSector[] = {
#include "clean_boot_sector.inc"
};
static_assert(sizeof(kCleanBootSector) == SYSTEM_SECTOR_SIZE);
}  // namespace

std::span<const u8, SYSTEM_SECTOR_SIZE> cleanBootSectorTemplate() {
  return std::span<const u8, SYSTEM_SECTOR_SIZE>(kCleanBootSector, SYSTEM_SECTOR_SIZE);
}

}  // namespace qn
