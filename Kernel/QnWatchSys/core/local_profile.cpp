/*
 * Turns a LocalProfile into its byte block and back, and reads the counts block. The encoder
 * writes whatever it is given; the size, format and path rules are enforced in the parser alone,
 * so a profile with an empty path encodes but does not parse.
 */
#include "Kernel/QnWatchSys/core/local_profile.h"

#include <cstring>

#include "platform/win/byte_order.h"

namespace qnwatch {

std::vector<u8> encodeLocalProfile(const LocalProfile& p) {
  // The vector starts zeroed. A path of 10 bytes gives a block of 50, with the path from offset
  // 40.
  std::vector<u8> b(kProfileHeaderSize + p.definitionsPath.size());
  plat::storeLe32(&b[kProfileFormat], kProfileFormatOne);
  plat::storeLe32(&b[kProfileFlags], p.mayDecide ? kProfileMayDecide : 0);
  plat::storeLe32(&b[kProfileFlagsScan], p.flagsScan);
  plat::storeLe32(&b[kProfileFlagsEngine], p.flagsEngine);
  plat::storeLe32(&b[kProfileFlagsFile], p.flagsFile);
  plat::storeLe32(&b[kProfileServerScanFlags], p.serverScanFlags);
  plat::storeLe32(&b[kProfileMinTestSize], p.minTestSize);
  plat::storeLe32(&b[kProfileDefinitionsVersion], p.definitionsVersion);
  plat::storeLe32(&b[kProfileServerEngines], p.serverEngines);
  plat::storeLe32(&b[kProfilePathLength], static_cast<u32>(p.definitionsPath.size()));
  // With an empty path the block ends at the header, and indexing b there would be out of range.
  if (!p.definitionsPath.empty())
    std::memcpy(&b[kProfileHeaderSize], p.definitionsPath.data(), p.definitionsPath.size());
  return b;
}

std::optional<LocalProfile> parseLocalProfile(std::span<const u8> block) {
  if (block.size() < kProfileHeaderSize) return std::nullopt;
  if (plat::loadLe32(&block[kProfileFormat]) != kProfileFormatOne) return std::nullopt;
  const u32 length = plat::loadLe32(&block[kProfilePathLength]);
  // The size test above keeps the subtraction from wrapping. A block of 50 bytes must state a
  // length of exactly 10.
  if (length == 0 || length > kProfileMaxPath || block.size() - kProfileHeaderSize != length)
    return std::nullopt;
  const char* path = reinterpret_cast<const char*>(&block[kProfileHeaderSize]);
  // The length is at least 1 here, so path[0] exists.
  if (path[0] != '/' || std::memchr(path, 0, length)) return std::nullopt;
  LocalProfile p;
  // Only this bit is kept: other flag bits are accepted but lost when the profile is encoded
  // again.
  p.mayDecide = (plat::loadLe32(&block[kProfileFlags]) & kProfileMayDecide) != 0;
  p.flagsScan = plat::loadLe32(&block[kProfileFlagsScan]);
  p.flagsEngine = plat::loadLe32(&block[kProfileFlagsEngine]);
  p.flagsFile = plat::loadLe32(&block[kProfileFlagsFile]);
  p.serverScanFlags = plat::loadLe32(&block[kProfileServerScanFlags]);
  p.minTestSize = plat::loadLe32(&block[kProfileMinTestSize]);
  p.definitionsVersion = plat::loadLe32(&block[kProfileDefinitionsVersion]);
  p.serverEngines = plat::loadLe32(&block[kProfileServerEngines]);
  p.definitionsPath.assign(path, length);
  return p;
}

std::optional<LocalCounts> parseLocalCounts(std::span<const u8> block) {
  // Unlike the profile, this block has no variable part, so its size must match exactly.
  if (block.size() != kCountsSize) return std::nullopt;
  LocalCounts c;
  c.objects = plat::loadLe64(&block[kCountsObjects]);
  c.bytes = plat::loadLe64(&block[kCountsBytes]);
  return c;
}

}  // namespace qnwatch
