/*
 * Answers each question about the log's settings afresh from the shared server record, the folder
 * lookup or the ini, and keeps no state of its own.
 */
#include "core/binlog_settings.h"

#include <cstring>

#include "core/binlog.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"

namespace qn {
namespace {
// The length is bounded because a completely filled field has no closing zero.
std::string text(const char* field, size_t size, const char* def) {
  std::string v(field, strnlen(field, size));
  return v.empty() ? def : v;
}
}  // namespace

std::string binlogFolder() {
  const char* f = orxGetLOGFolder();
  return f ? f : ".";
}
std::string binlogFileType() {
  SServerCfg* c = globalServerCfg;
  return c ? text(c->szLogFileType, sizeof c->szLogFileType, "log") : "log";
}
std::string binlogBackupType() { return qnscfgFileName(&SServerCfg::szBackupFileType, "ori"); }
u64 binlogMaxSize() {
  // Negative values also take the default; widening before the multiply lets 4194304 KiB become 4
  // GiB without overflow.
  int kib = qnscfgGetProfileInt("Server", "MaxLogSize", 0);
  return kib > 0 ? static_cast<u64>(kib) * 1024 : kLogDefaultMaxSize;
}
bool binlogUpdStruct(u32 index, u32 words[4]) {
  SServerCfg* c = globalServerCfg;
  // On false, words is left untouched.
  if (!c || index >= 6) return false;
  const UpdStruct& u = c->UpdStruct[index];
  words[0] = u.dwCheck;
  words[1] = u.dwInterval;
  words[2] = u.dwStamp;
  words[3] = u.dwLastStart;
  return true;
}

}  // namespace qn
