#include "core/binlog_settings.h"

#include <cstdlib>

#include "core/binlog.h"

namespace qn {

std::string binlogFolder() {
  const char* env = std::getenv("Quarn32_LOGPath");
  return env && *env ? env : ".";
}
std::string binlogFileType() { return "log"; }
std::string binlogBackupType() { return "ori"; }
u64 binlogMaxSize() { return kLogDefaultMaxSize; }
bool binlogUpdStruct(u32, u32[4]) { return false; }

}  // namespace qn
