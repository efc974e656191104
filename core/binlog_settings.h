// Where the binary log takes its folder, extensions, size limit and update entries from.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace qn {
std::string binlogFolder();      // the LOG folder
std::string binlogFileType();    // szLogFileType, "log" by default
std::string binlogBackupType();  // szBackupFileType, "ori" by default
// [Server] MaxLogSize in KiB; missing or 0 gives 16 MiB.
u64 binlogMaxSize();
// UpdStruct entry index of the shared record as four words; false when there is none.
bool binlogUpdStruct(u32 index, u32 words[4]);
}  // namespace qn
