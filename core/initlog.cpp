/*
 * Writes numbered start-up messages as CR LF lines to one process-wide log file. Opening backs up
 * the previous log, truncates it and stores the descriptor that later writes use; a descriptor of
 * -1 means closed and turns writes into an error return. Closing keeps the file, while discarding
 * also deletes it. One mutex covers the descriptor and the path, so lines from several threads do
 * not mix.
 */
#include "core/initlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/win/win_error.h"

// Indexed by InitLogMessage, so rows must keep the enum's order. The format alone decides which
// arguments the writer reads.
const InitLogMessageRow InitLogMessageTable[INITLOG_MESSAGE_COUNT] = {
    {"Error %u creating memory area for CFG data", 1},
    {"%s. TERMINATING !!", 1},
    {"globalServerCfg Flag %s=%u", 2},
    {"globalServerCfg Parameter %s=%u", 2},
    {"globalServerCfg Parameter %s=%s", 2},
    {"---------- Group split ----------", 0},
    {"Thread %s started with ID %u", 2},
    {"Thread %s stopped with ID %u", 2},
    {"Thread %s EXCEPTION with ID %u", 2},
    {"Thread %s INVALID ENTRY DATA with ID %u", 2},
    {"Module %s initialized", 1},
    {"Module %s initialized with error %u", 2},
    {"Server is successfuly initialized", 0},
    {"Server Window has handle %u", 1},
    {"Server was converted to service (Win9x)", 0},
    {"Server version is %u.%u.%u.%u", 4},
    {"Packed files module initialized %u packer(s)", 1},
    {"Automatic task start initialized", 0},
    {"Automatic task start '%s'", 1},
    {"OS Run tasks account created with error %u", 1},
    {"Full ID: Domain=%s User=%s Computer=%s", 3},
    {"TCPIP start: %s %u", 2},
    {"Automatic task start '%s': %u - %u", 3},
};

namespace {

// Not recursive: a function holding it must not call another one here that takes it.
std::mutex gLineLock;
int gFd = -1;
std::string gPath;

// Appends text to line[0..pos) without overrunning the room kept for CR LF and the zero.
void put(char* line, size_t& pos, const char* text, size_t n) {
  // 520 - 3 leaves 517 characters of text, so the longest line written is 519 bytes with its CR
  // LF.
  const size_t room = qn::kInitLogLineMax - 3;
  if (pos >= room) return;
  if (n > room - pos) n = room - pos;
  std::memcpy(line + pos, text, n);
  pos += n;
}

}  // namespace

u32 qnscfgWriteInitFile(u32 id, ...) {
  if (id >= INITLOG_MESSAGE_COUNT) return plat::kErrNotSupported;
  std::lock_guard lock(gLineLock);
  if (gFd < 0) return plat::kErrNotSupported;
  char line[qn::kInitLogLineMax];
  size_t pos = 0;
  va_list ap;
  // Arguments must match the row's placeholders in number, order and type, since va_arg cannot
  // check them.
  va_start(ap, id);
  // Argument texts are copied as they are: a '%' inside one is never interpreted.
  for (const char* f = InitLogMessageTable[id].format; *f; ++f) {
    if (f[0] == '%' && f[1] == 's') {
      const char* s = va_arg(ap, const char*);
      if (!s) s = "(null)";
      put(line, pos, s, std::strlen(s));
      ++f;
    } else if (f[0] == '%' && f[1] == 'u') {
      char num[16];
      int n = std::snprintf(num, sizeof num, "%u", va_arg(ap, u32));
      put(line, pos, num, static_cast<size_t>(n));
      ++f;
    } else {
      put(line, pos, f, 1);
    }
  }
  va_end(ap);
  line[pos++] = '\r';
  line[pos++] = '\n';
  // One write call carries the whole line; a short count is reported as a write fault and not
  // retried.
  ssize_t w = ::write(gFd, line, pos);
  if (w < 0) return plat::lastErrorFromErrno();
  return w == static_cast<ssize_t>(pos) ? 0 : plat::kErrWriteFault;
}

void qnscfgCloseInitFile() {
  std::lock_guard lock(gLineLock);
  if (gFd >= 0) ::close(gFd);
  gFd = -1;
}

namespace qn {

void initLogOpen(const std::string& logFolder, const std::string& backupType, bool enabled) {
  if (!enabled) return;
  std::string path = logFolder;
  if (path.empty() || path.back() != '/') path += '/';
  path += "LastInit.log";
  // The last dot is the one in the name just appended, so an empty backupType gives
  // "LastInit.ori".
  std::string backup =
      path.substr(0, path.rfind('.') + 1) + (backupType.empty() ? "ori" : backupType);
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, ec);
  {
    std::lock_guard lock(gLineLock);
    if (gFd >= 0) ::close(gFd);
    // O_TRUNC drops the old text even if the backup copy failed, as ec is ignored.
    gFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
    if (gFd < 0) return;
    gPath = path;
  }
  qnscfgWriteInitFile(INITLOG_SERVER_VERSION, 3u, 0u, 225u, 0u);
}

void initLogOpenForServer(const std::string& logFolder, const std::string& useInitLog,
                          const std::string& backupFileType) {
  // An empty text enables the log; atoi turns non-numeric text into 0, which disables it.
  initLogOpen(logFolder, backupFileType, useInitLog.empty() || std::atoi(useInitLog.c_str()) != 0);
}

bool initLogIsOpen() {
  std::lock_guard lock(gLineLock);
  return gFd >= 0;
}

void initLogDiscard() {
  std::lock_guard lock(gLineLock);
  // After a normal close the descriptor is -1, so the finished log is not deleted.
  if (gFd < 0) return;
  ::close(gFd);
  gFd = -1;
  ::unlink(gPath.c_str());
}

}  // namespace qn
