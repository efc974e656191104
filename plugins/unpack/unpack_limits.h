// Bounds on what one container may make the module do. Archives and messages are hostile input: a
// member that would extract to more than these bounds is not extracted, and a listing stops when
// its container goes past them. Whatever a bound leaves unchecked is said with its own code
// (34613 to 34616), never passed over.
#pragma once
#include <cstddef>

#include "platform/win/types.h"
#include "protocol/result_codes.h"

namespace unpack {

// The container changed since the member was listed, or a member name that names nothing.
inline constexpr u32 kErrFileInvalid = 1006;

// One extracted member.
inline constexpr u64 kMaxMemberBytes = 256ull << 20;
// A member larger than kRatioFloor may expand at most kMaxRatio times its compressed size.
inline constexpr u64 kMaxRatio = 250;
inline constexpr u64 kRatioFloor = 1ull << 20;
// One container: the bytes of all members listed (nested ones included) and their number.
inline constexpr u64 kMaxObjectBytes = 1ull << 30;
inline constexpr u32 kMaxMembers = 100000;
// Containers inside members are listed this many levels deep (the container itself is level 1).
inline constexpr int kMaxNestingDepth = 16;

// The bounds in force: the defaults above, or the [Server] settings ArchiveMaxDepth,
// ArchiveMaxMemberMB, ArchiveMaxMembers and ArchiveMaxTotalMB (read by loadLimits at the
// module's initialisation; a missing, zero or negative value keeps the default).
struct Limits {
  int depth = kMaxNestingDepth;
  u64 memberBytes = kMaxMemberBytes;
  u32 members = kMaxMembers;
  u64 totalBytes = kMaxObjectBytes;
};
const Limits& limits();
void setLimits(const Limits& l);
void loadLimits();

// A personal-folder store: folder levels below its root folder, and the folders, messages and
// attachments one listing visits.
inline constexpr int kMaxPstFolderDepth = 64;
inline constexpr u64 kMaxPstItems = 1000000;
// Personal-folder stores held open for member operations until their results close.
inline constexpr size_t kMaxPstLogons = 256;

}  // namespace unpack
