#include "core/binlog_settings.h"

#include <cstdlib>

#include "core/binlog.h"
#include "core/ini.h"

namespace qn {

std::string binlogFolder() {
  const char* env = std::getenv("Quarn32_LOGPath");
  return env && *env ? env : ".";
}
std::string binlogFileType() { return "log"; }
std::string binlogBackupType() { return "ori"; }
u64 binlogMaxSize() {
  int kib = qnscfgGetProfileInt("Server", "MaxLogSize", 0);
  return kib > 0 ? static_cast<u64>(kib) * 1024 : kLogDefaultMaxSize;
}
bool binlogUpdStruct(u32, u32[4]) { return false; }

}  // namespace qn
