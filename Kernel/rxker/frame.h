// Frames of the broker's and the interception layer's local sockets. A frame is one datagram of a
// SOCK_SEQPACKET connection:
//   u32 code, u32 status (replies), u32 sequence, u32 flags, u32 block length, u32 name length,
//   the fixed block, then the full name (UTF-8, no NUL), and after a NUL each the second name and
//   the program that asked (either may be absent); with kFrameUser, a u32 user id last.
// An opened file may ride along as SCM_RIGHTS. Frames from the sockets are hostile: parseFrame
// checks every length before anything is read.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qnrx {

inline constexpr u32 kFrameHeaderSize = 24;
inline constexpr u32 kMaxFrameBlock = 2616;  // the largest fixed block: the resident configuration
inline constexpr u32 kMaxFrameName = 4096;   // PATH_MAX
inline constexpr u32 kMaxFrameNames = 3 * kMaxFrameName + 2;
inline constexpr u32 kMaxFrameSize = kFrameHeaderSize + kMaxFrameBlock + kMaxFrameNames;

// flags: the name (or the second name) did not fit its fixed field, which is then left empty;
// the full names are in the frame.
inline constexpr u32 kFrameNameCut = 1, kFrameName2Cut = 2;
// flags of a question: the file was written and closed already; the answer cannot hold it back.
inline constexpr u32 kFrameAfterWrite = 4;
// flags: the frame ends in the user the operation concerns (Frame::user). Set and cleared by
// encodeFrame; parseFrame takes it off the flags it gives.
inline constexpr u32 kFrameUser = 8;
inline constexpr u32 kNoUser = 0xFFFFFFFFu;

struct Frame {
  u32 code = 0;
  u32 status = 0;
  u32 sequence = 0;
  u32 flags = 0;
  std::vector<u8> block;
  std::string name;     // full name
  std::string name2;    // full second name, after a NUL in the name part; empty when none
  std::string program;  // the program whose operation is asked about, for the monitor's log
  // Whose operation it is: the owner of the process that did it, as the daemon saw it; kNoUser
  // when that is not known.
  u32 user = kNoUser;
};

std::vector<u8> encodeFrame(const Frame& f);
// Null for a frame whose lengths do not add up exactly or exceed the bounds, or whose names hold
// a NUL (other than the one separator).
std::optional<Frame> parseFrame(std::span<const u8> bytes);

}  // namespace qnrx
