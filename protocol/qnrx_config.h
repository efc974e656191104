// The standard resident provider's configuration block `QnrxStandardConfig`: 2616 bytes of
// little-endian words and NUL-separated lists, fixed byte for byte because it travels from the
// tasks file through the resident monitor into the interception layer. The task generator writes
// it hex-encoded into the resident task's "QNRX_STANDARD_CONFIG_%u" properties.
#pragma once
#include "platform/win/types.h"

namespace qnrx {

inline constexpr u32 kStandardConfigSize = 2616;

inline constexpr u32 kCfgScanBootSector = 0;
inline constexpr u32 kCfgScanOleDocuments = 4;
inline constexpr u32 kCfgScanPrograms = 8;
inline constexpr u32 kCfgExecutableKinds = 12;  // bits 1 Win32, 2 Win16, 4 MS-DOS
inline constexpr u32 kCfgScanCreatedChanged = 16;
inline constexpr u32 kCfgScanAll = 20;
inline constexpr u32 kCfgScannedExtensions = 24;  // char[256]
inline constexpr u32 kCfgBlockOpenForWrite = 280;
inline constexpr u32 kCfgBlockRename = 284;
inline constexpr u32 kCfgBlockDelete = 288;
inline constexpr u32 kCfgBlockFormat = 292;
inline constexpr u32 kCfgAutoAnswer = 296;
inline constexpr u32 kCfgBlockedExtensions = 300;  // char[256]
inline constexpr u32 kCfgShowDetailedInfo = 556;
inline constexpr u32 kCfgSilentMode = 560;
inline constexpr u32 kCfgSilentModeAnswer = 564;
inline constexpr u32 kCfgExceptions = 568;  // char[2048]

inline constexpr u32 kCfgShortListSize = 256;
inline constexpr u32 kCfgLongListSize = 2048;

inline constexpr u32 kExecWin32 = 1, kExecWin16 = 2, kExecMsDos = 4;

static_assert(kCfgExceptions + kCfgLongListSize == kStandardConfigSize);

// Properties that carry the block: 14 pieces of hex text, 389 characters each but the last.
inline constexpr char kConfigPropertyFormat[] = "QNRX_STANDARD_CONFIG_%u";
inline constexpr u32 kConfigPieceChars = 389;

}  // namespace qnrx
