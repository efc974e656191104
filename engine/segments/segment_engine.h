// The code-segment engines: the polymorphic engine (slot 1) and the macro engine (slot 2) run
// x86 code segments taken from the definitions file. The code never runs natively: each engine
// copy (one per engine session, plus the macro engine's repair copy) is a 32-bit Unicorn CPU with
// its own data blocks, work buffer and stack, sharing the master's read-only code pages. Every run
// is bounded in instructions and time; the file service is a trap on a page of its own and checks
// every address and length the code passes (file_service.h).
#pragma once
#include <span>
#include <string>
#include <vector>

#include "engine/engines/engine_table.h"
#include "platform/win/types.h"

namespace qn::seg {

// A decoded segment of the definitions: data block (data part then extra part) and code.
struct SegmentBytes {
  std::vector<u8> data, code;
};

// The decoded segments of a definitions resource: triples then pairs. 0, or 13 when the resource
// is malformed.
u32 readSegments(std::span<const u8> resource, std::vector<SegmentBytes>& triples,
                 std::vector<SegmentBytes>& pairs);

// Bounds of one segment call; a call that reaches either counts as an exception of the code.
struct SegmentLimits {
  u64 instructions = 50'000'000;
  u64 microseconds = 5'000'000;
};
void setSegmentLimits(const SegmentLimits& limits);

// The definitions file both engines load their segments from at EngineInit.
void segmentEnginesSetDefinitionsFile(const std::string& path);

const EngineOps& polymorphicEngineOps();
const EngineOps& macroEngineOps();

}  // namespace qn::seg
