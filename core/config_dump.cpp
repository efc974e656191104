/*
 * Writes a snapshot of the server configuration to the init log as name and value pairs: flags
 * first, then numbers, then texts. Tables pair each logged name with its bit or value, and one
 * loop per table passes the rows to qnscfgWriteInitFile. The entry kind goes with the type of the
 * value, u32 for flags and numbers and a zero-terminated text for the rest, so the two must be
 * changed together.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "core/initlog.h"
#include "core/server_cfg.h"

namespace {

struct Bit {
  const char* name;
  u32 bit;
};

// These masks apply to dwFlags; rows are logged in table order.
constexpr Bit kFlagBits[] = {
    {"StartResidents", SrvFlag::StartResidents},
    {"TestMemoryOnStart", SrvFlag::TestMemoryOnStart},
    {"StartAsService", SrvFlag::StartAsService},
    {"IntegrityUsed", SrvFlag::IntegrityUsed},
    {"PrefereSpeed", SrvFlag::PrefereSpeed},
    {"UseIPProtocol", SrvFlag::UseIPProtocol},
    {"UseIPProtocolAuto", SrvFlag::UseIPProtocolAuto},
    {"DHCPEnabled", SrvFlag::DHCPEnabled},
    {"NotParanoid", SrvFlag::NotParanoid},
    {"UseInitLog", SrvFlag::UseInitLog},
    {"UseUpdLog", SrvFlag::UseUpdLog},
    {"UseDiskInDriveLog", SrvFlag::UseDiskInDriveLog},
    {"MemoryTestAvailable", SrvFlag::MemoryTestAvailable},
    {"ServerInTray", SrvFlag::ServerInTray},
    {"UpdateUseInternet", SrvFlag::UpdateUseInternet},
};

// These masks apply to dwScanFlags, so a row moved to the other table would report an unrelated
// bit.
constexpr Bit kScanBits[] = {
    {"TurboMode", ScanFlag::TurboMode},         {"SkipIntegrity", ScanFlag::SkipIntegrity},
    {"SkipAllPack", ScanFlag::SkipAllPack},     {"SkipExePack", ScanFlag::SkipExePack},
    {"SkipZipPack", ScanFlag::SkipZipPack},     {"SkipMimePack", ScanFlag::SkipMimePack},
    {"SkipMapiPack", ScanFlag::SkipMapiPack},   {"SkipExchangePack", ScanFlag::SkipExchangePack},
    {"SkipNotesPack", ScanFlag::SkipNotesPack},
};

// Copies up to the first zero or the whole field, so a full field without a zero still yields a
// terminated string.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

namespace qn {

void initLogDumpConfig(const SServerCfg& c) {
  // The masked value is reduced to 0 or 1; a set bit 0x40 is logged as 1, not 64.
  for (const Bit& b : kFlagBits)
    qnscfgWriteInitFile(INITLOG_CFG_FLAG, b.name, (c.dwFlags & b.bit) ? 1u : 0u);
  for (const Bit& b : kScanBits)
    qnscfgWriteInitFile(INITLOG_CFG_FLAG, b.name, (c.dwScanFlags & b.bit) ? 1u : 0u);

  const struct {
    const char* name;
    u32 value;
  } numbers[] = {
      {"dwMinTestFileSize", c.dwMinTestFileSize},
      {"dwSendRetryCount", c.dwSendRetryCount},
      {"dwSendRetryInterval", c.dwSendRetryInterval},
      {"dwIdleProcessCheck", c.dwIdleProcessCheck},
      {"dwIdleProcessFree", c.dwIdleProcessFree},
      {"dwIdleProcessSignal", 15},  // the idle callback period in seconds
      {"dwExecWaitTime", c.dwExecWaitTime},
      {"dwStatSendCount", c.dwStatSendCount},
      {"dwCheckEngineInterval", c.dwCheckEngineInterval},
      {"dwCheckEngineCount", c.dwCheckEngineCount},
      {"dwInfoEngineInterval", c.dwInfoEngineInterval},
      {"dwFileOpDelay", c.dwFileOpDelay},
  };
  for (auto& n : numbers) qnscfgWriteInitFile(INITLOG_CFG_NUMBER, n.name, n.value);

  // The array owns the copies, which keeps the c_str() pointers valid during the loop. Each sizeof
  // must name the member array itself, as a pointer would give the wrong bound.
  const std::string texts[][2] = {
      {"szNewFileType", field(c.szNewFileType, sizeof c.szNewFileType)},
      {"szBackupFileType", field(c.szBackupFileType, sizeof c.szBackupFileType)},
      {"szStampFileType", field(c.szStampFileType, sizeof c.szStampFileType)},
      {"szTemporaryFileBase", field(c.szTemporaryFileBase, sizeof c.szTemporaryFileBase)},
      {"szBatchProcessFileType", field(c.szBatchProcessFileType, sizeof c.szBatchProcessFileType)},
      {"szLogFileType", field(c.szLogFileType, sizeof c.szLogFileType)},
      {"szDNS", field(c.szDNS, sizeof c.szDNS)},
  };
  for (auto& t : texts) qnscfgWriteInitFile(INITLOG_CFG_TEXT, t[0].c_str(), t[1].c_str());
  // Holds the longest dotted IPv4 text, 15 characters and the zero; the zero fill leaves an empty
  // text if the conversion fails.
  char addr[INET_ADDRSTRLEN] = {};
  in_addr a{};
  // Taken without a byte swap: inet_ntop expects network order and prints the first byte in memory
  // first.
  a.s_addr = c.addrLocal;
  ::inet_ntop(AF_INET, &a, addr, sizeof addr);
  qnscfgWriteInitFile(INITLOG_CFG_TEXT, "addrLocal", addr);
}

}  // namespace qn
