// The start-up log "LastInit.log": plain text lines from a fixed table of numbered messages,
// written by the server process while it starts and closed once it is up. Writers name a message by
// its number and pass its arguments; when the log is not open nothing is written, so writers never
// test whether logging is on.
#pragma once
#include <string>

#include "core/export.h"

enum InitLogMessage : u32 {
  INITLOG_CFG_MEMORY_ERROR = 0,
  INITLOG_TERMINATING,
  INITLOG_CFG_FLAG,
  INITLOG_CFG_NUMBER,
  INITLOG_CFG_TEXT,
  INITLOG_GROUP_SPLIT,
  INITLOG_THREAD_STARTED,
  INITLOG_THREAD_STOPPED,
  INITLOG_THREAD_EXCEPTION,
  INITLOG_THREAD_INVALID_ENTRY,
  INITLOG_MODULE_INITIALIZED,
  INITLOG_MODULE_ERROR,
  INITLOG_SERVER_INITIALIZED,
  INITLOG_SERVER_WINDOW,
  INITLOG_SERVICE_9X,
  INITLOG_SERVER_VERSION,
  INITLOG_PACKERS,
  INITLOG_AUTOSTART_INIT,
  INITLOG_AUTOSTART_TASK,
  INITLOG_OSRUN_ACCOUNT,
  INITLOG_FULL_ID,
  INITLOG_TCPIP_START,
  INITLOG_AUTOSTART_RESULT,
  INITLOG_MESSAGE_COUNT
};

struct InitLogMessageRow {
  const char* format;  // %s takes a const char*, %u a u32
  u32 argCount;
};
QN_API const InitLogMessageRow InitLogMessageTable[INITLOG_MESSAGE_COUNT];

// Writes message id with its arguments as one line ended by CR LF. 0; 50 when the log is not open
// (or the id is unknown); the system error when the write fails (the log stays open).
QN_API u32 qnscfgWriteInitFile(u32 id, ...);
// Closes the log when it is open.
QN_API void qnscfgCloseInitFile();

struct SServerCfg;

namespace qn {

// Longest line including its CR LF and a terminating zero; longer lines are cut and still end
// with CR LF.
inline constexpr size_t kInitLogLineMax = 520;

// Opens the log of a server start: copies an existing "LastInit.log" of logFolder to the same name
// with backupType as extension ("ori" when empty), creates the log anew and writes the version
// line. Failures are silent: the log stays closed. enabled false opens nothing and touches no file.
void initLogOpen(const std::string& logFolder, const std::string& backupType, bool enabled);
// The server's opening from its settings' texts (empty when missing): a UseInitLog whose number is
// 0 keeps the log off; BackupFileType is the backup extension ("ori" when empty).
void initLogOpenForServer(const std::string& logFolder, const std::string& useInitLog,
                          const std::string& backupFileType);
bool initLogIsOpen();
// Writes the configuration dump: the flag bits, the numbers and the texts of the record.
void initLogDumpConfig(const SServerCfg& cfg);
// Closes the log and deletes its file (used when the record's UseInitLog bit came out clear).
void initLogDiscard();

}  // namespace qn
