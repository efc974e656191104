// The VBA engine (slot 5): finds the built-in macro viruses in the VBA projects of PowerPoint 97
// documents. The project is a zlib-compressed compound document inside the "PowerPoint Document"
// stream, reached through the document's persist directory; each module's p-code is walked, its
// identifiers replaced by hashes of their names, and each procedure's token words compared with
// the engine's four patterns. The engine keeps no state between scans besides read-only tables.
#pragma once
#include <string_view>

#include "engine/engines/engine_table.h"
#include "platform/win/types.h"

namespace qn::ole {

inline constexpr u32 kVbaDetections = 4;
// Largest inflated project the engine accepts; its size comes from the document.
inline constexpr u32 kVbaMaxProject = 64u << 20;

// Hash of a project identifier as the p-code walk stores it.
constexpr u16 vbaIdentifierHash(std::string_view name) {
  u32 h = 0x0DEADBEE;
  for (char c : name) {
    const u8 b = static_cast<u8>(c);
    const u8 ch = (b >= 'a' && b <= 'z') ? static_cast<u8>(b - 32) : (b >= 0x20 && b <= 0x7E) ? b : '_';
    h = ch + h * 37;
  }
  return static_cast<u16>(h % 65599);
}

// The session record: cleared at the start of every scan.
struct VbaSession {
  u32 found = 0;
  u32 detection = 0;
};

// Scans one object's bytes: 0, RC_VIRUS_FOUND (result filled), RC_NO_DECISION (not a compound
// document) or RC_DOCUMENT_UNREADABLE.
u32 vbaScan(const u8* data, u64 size, VbaSession& session, ScanResultBlock* result);

const EngineOps& vbaEngineOps();

}  // namespace qn::ole
