/*
 * Holds one set of bounds, replaced whole by loadLimits or setLimits; references from limits() see
 * the change.
 */
#include "plugins/unpack/unpack_limits.h"

#include "core/ini.h"

namespace unpack {
namespace {

Limits gLimits;

}  // namespace

const Limits& limits() { return gLimits; }

void setLimits(const Limits& l) { gLimits = l; }

void loadLimits() {
  // Starts from the defaults, not gLimits, so a reload drops earlier overrides.
  Limits l;
  auto setting = [](const char* key) { return qnscfgGetProfileInt("Server", key, 0); };
  if (int v = setting("ArchiveMaxDepth"); v > 0) l.depth = v;
  // Widened before the shift: 4096 MB is 2^32 bytes, too large for 32 bits.
  if (int v = setting("ArchiveMaxMemberMB"); v > 0) l.memberBytes = u64(v) << 20;
  if (int v = setting("ArchiveMaxMembers"); v > 0) l.members = static_cast<u32>(v);
  if (int v = setting("ArchiveMaxTotalMB"); v > 0) l.totalBytes = u64(v) << 20;
  gLimits = l;
}

}  // namespace unpack
