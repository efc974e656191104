// Rebuilding a changed file from the fingerprint the integrity database saved for it: its size,
// the CRC of its first size - 2 bytes and its first 32 bytes. Four methods are tried in order,
// each writing a candidate into a scratch file that must then match the saved size and CRC.
#pragma once
#include "platform/win/types.h"

namespace qn::integrity {

inline constexpr u32 kFingerprintBytes = 64;
// Offsets in a saved fingerprint.
inline constexpr u32 kFpAttributes = 0, kFpSize = 20, kFpCrc = 24, kFpHead = 32, kFpHeadBytes = 32;

// The CRC the fingerprint keeps for a file's content: of its first size - 2 bytes, 0 below 3 bytes.
u32 contentCrc(int fd, u64 size);

// Tries the methods on `object` (open for reading) into `scratch` (open for reading and writing),
// emptying the scratch file before each. 0 when a method rebuilt the stored file into `scratch`,
// RC_UNCHANGED (34524) when the object already is the stored file (its copy is in `scratch`),
// RC_REPAIR_FAILED (34523) when no method worked.
u32 runRepairMethods(int object, int scratch, const u8* fingerprint);

}  // namespace qn::integrity
