// What the resident task's scan of a document would run, as the monitor hands it to the
// interception layer: the task's engine mask and flags, its file flags, the server's scan flags
// and the definitions the server has loaded. With it the layer may check a document itself, and
// only when the monitor said every part of that scan can be matched outside the server; without
// one (or with one it cannot match) every document is asked about as before.
//
// The block, little-endian at fixed offsets, then the definitions' path (no terminating zero).
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qnwatch {

inline constexpr u32 kProfileFormat = 0, kProfileFlags = 4, kProfileFlagsScan = 8,
                     kProfileFlagsEngine = 12, kProfileFlagsFile = 16, kProfileServerScanFlags = 20,
                     kProfileMinTestSize = 24, kProfileDefinitionsVersion = 28,
                     kProfileServerEngines = 32, kProfilePathLength = 36, kProfileHeaderSize = 40;
inline constexpr u32 kProfileFormatOne = 1;
// kProfileFlags: the monitor found every part of the task's scan matchable outside the server.
inline constexpr u32 kProfileMayDecide = 0x1;
inline constexpr u32 kProfileMaxPath = 4095;
// FlagsFile: the task scans every file, and the unpacking module's packs. Of the packs, the layer
// runs the identification of the executables' pack only: a task with any other may not be matched.
inline constexpr u32 kProfileFileAll = 0x1, kProfilePacks = 0x3F000, kProfileLocalPacks = 0x2000;

struct LocalProfile {
  bool mayDecide = false;
  u32 flagsScan = 0, flagsEngine = 0, flagsFile = 0, serverScanFlags = 0, minTestSize = 0;
  u32 definitionsVersion = 0;
  u32 serverEngines = 0;        // the engine slots the server has set up, by bit
  std::string definitionsPath;  // absolute
  bool operator==(const LocalProfile&) const = default;
};

std::vector<u8> encodeLocalProfile(const LocalProfile& p);
// The profile of a block of exactly its header and path: a known format, an absolute path of 1 to
// kProfileMaxPath bytes without zeros. Nothing otherwise.
std::optional<LocalProfile> parseLocalProfile(std::span<const u8> block);

// What the counts block of IOCTL_QNWATCH_TAKE_COUNTS holds: documents checked here and their bytes.
inline constexpr u32 kCountsObjects = 0, kCountsBytes = 8, kCountsSize = 16;
struct LocalCounts {
  u64 objects = 0, bytes = 0;
};
std::optional<LocalCounts> parseLocalCounts(std::span<const u8> block);

}  // namespace qnwatch
