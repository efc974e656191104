// Report files: a text file per task run, written line by line as results come, with every text
// from the language module so that the report follows the user's language.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

// Ids of texts in the language module, looked up when a line is written. The summary table further
// down carries its own ids in its rows.
constexpr u32 kUnknownVirus = 17;
constexpr u32 kHeader = 9216;
constexpr u32 kTaskLine = 9217;
constexpr u32 kSeparator = 9218;
constexpr u32 kSecurityChanged = 9219;
constexpr u32 kEndLine = 9221;
constexpr u32 kHours = 9222;
constexpr u32 kMinutes = 9223;
constexpr u32 kSeconds = 9224;
constexpr u32 kNewFile = 9228;
constexpr u32 kAttributesChanged = 9229;
constexpr u32 kTimesChanged = 9230;
constexpr u32 kContentChanged = 9231;
constexpr u32 kNotScanned = 9233;
constexpr u32 kErrorText = 9234;
constexpr u32 kClean = 9237;
constexpr u32 kDeletedFile = 9240;
constexpr u32 kDeleteFailed = 22136;
constexpr u32 kRepairFailed = 22134;
constexpr u32 kMoveFailed = 22135;
constexpr u32 kDeleted = 30052;
constexpr u32 kRepaired = 30053;
constexpr u32 kMoved = 30054;

// Counts the closing null, so the longest report name that passes has 259 bytes.
constexpr size_t kPathSize = 260;

time_t systemClock() { return std::time(nullptr); }
// Read when a report is opened and when it is closed. It is atomic because setReportClock may swap
// it while another thread does either, and it never holds null, so the readers call it without a
// check.
std::atomic<qn::ReportClock> g_clock{systemClock};

std::string reportText(u32 id, std::initializer_list<plat::FormatArg> args) {
  return plat::formatText(qn::languageString(id), args);
}

// The form follows the C locale of the process, through %c. The text is empty when the time cannot
// be converted or does not fit the buffer, since strftime then returns 0.
std::string localTimeText(time_t t) {
  tm local{};
  if (!::localtime_r(&t, &local)) return {};
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%c", &local);
  return std::string(buf, n);
}

// The first failed write of each open report (a full disk, a lost device): the report is then
// incomplete, and its close says so.
std::mutex g_failedLock;
// Keyed by descriptor number. The system hands such numbers out again after a close, so an entry
// has to be taken before its report is closed.
std::map<ReportFile, u32> g_failed;

void writeFailed(ReportFile file, u32 error) {
  std::lock_guard l(g_failedLock);
  // emplace leaves an existing entry alone, which is what keeps the first error and drops the
  // later ones.
  g_failed.emplace(file, error);
}

// Returns the stored error and removes it, so a second call for the same descriptor gives 0.
u32 takeWriteFailure(ReportFile file) {
  std::lock_guard l(g_failedLock);
  auto it = g_failed.find(file);
  if (it == g_failed.end()) return 0;
  const u32 error = it->second;
  g_failed.erase(it);
  return error;
}

// A write may take only part of the text, so the loop goes on from the byte after the last one
// written, and a signal just repeats the call. Callers may ignore the result: a failure is also
// kept for sclFreeReportFile.
bool writeAll(ReportFile file, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(file, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied; otherwise a stale value would be
      // recorded as the cause.
      if (n == 0) errno = ENOSPC;
      writeFailed(file, plat::lastErrorFromErrno());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A name with a line break in it must not start a line of its own in the report.
std::string displayName(std::string_view name) {
  return plat::escapeControls(qn::friendFileName(name, nullptr));
}

std::string errorLine(const std::string& name, u32 status) {
  return name + " [E] " + reportText(kErrorText, {status}) + "\r\n";
}

// Blank for every character that would make the task name a path or a pattern.
std::string fileNameOfTask(const char* task) {
  // A null task name counts as empty, which makes the report name just ".rpt". For example "a/b?"
  // becomes "a b ".
  std::string t = task ? task : "";
  for (char& c : t) {
    if (c == ':' || c == '*' || c == '?' || c == '/' || c == '\\') c = ' ';
  }
  return t;
}

}  // namespace

namespace qn {
// Null brings the system clock back.
void setReportClock(ReportClock clock) { g_clock = clock ? clock : systemClock; }
}  // namespace qn

QN_API u32 sclCreateReportFileName(char* out, const char* name, const char* taskName) {
  if (!out) return plat::kErrInvalidParameter;
  // Cleared first, so that the caller finds an empty name on the too-long path as well.
  out[0] = 0;
  std::string n = name ? name : "";
  std::string path;
  // Only the name "*" takes this branch. The task's name is not passed through the environment
  // expansion, so variable references in it stay as they are.
  if (plat::asciiIEquals(n, "*")) {
    const char* rw = orxGetRWFolder();
    path = (std::filesystem::path(rw ? rw : "") / (fileNameOfTask(taskName) + ".rpt")).string();
  } else {
    // A bare "scan" becomes "scan.rpt" in the log folder, while "scan.txt" keeps its ending. A
    // name with a '/' gets neither folder nor ending.
    if (n.find('/') == std::string::npos) {
      const char* log = orxGetLOGFolder();
      if (n.find('.') == std::string::npos) n += ".rpt";
      n = (std::filesystem::path(log ? log : "") / n).string();
    }
    // Expansion comes after the folder is joined, so the length test below sees the final path.
    path = qn::expandEnvironment(n, qn::processEnvironment);
  }
  if (path.size() >= kPathSize) return plat::kErrFilenameTooLong;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

QN_API ReportFile sclCreateReportFile(const char* path, const char* taskName, u32 disposition,
                                      time_t) {
  if (!path || !*path) return kNoReportFile;
  // Never through a link, and never waiting on a pipe that took the name.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // Without O_CREAT the file must exist already, as in cases 3 and 5. O_EXCL makes case 1 fail on
  // an existing file.
  switch (disposition) {
    case 1:
      flags |= O_CREAT | O_EXCL;
      break;
    case 2:
      flags |= O_CREAT | O_TRUNC;
      break;
    case 3:
      break;
    case 4:
      flags |= O_CREAT;
      break;
    case 5:
      flags |= O_TRUNC;
      break;
    default:
      plat::setLastError(plat::kErrInvalidParameter);
      return kNoReportFile;
  }
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    plat::lastErrorFromErrno();
    return kNoReportFile;
  }
  // A report is a file: a pipe or a device planted under its name (in a folder others may
  // write) would hand the report to whoever reads it.
  struct stat st {};
  // The check works on the open descriptor, not on the path, so the file cannot be exchanged
  // between test and use. O_NONBLOCK was needed only for the open and is taken off again here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    plat::setLastError(plat::kErrAccessDenied);
    return kNoReportFile;
  }
  takeWriteFailure(fd);  // a failure of an earlier report with this number is not this one's
  // The size is taken after any truncation, so an emptied or new file gets the header and a file
  // with earlier runs gets the separator.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::string head = qn::languageString(size == 0 ? kHeader : kSeparator);
  head += reportText(kTaskLine, {taskName ? taskName : "", localTimeText(g_clock.load()())});
  head += "\r\n";
  // The result is not needed here: a failed header write still yields a descriptor, and the
  // failure comes out when sclFreeReportFile closes the report.
  writeAll(fd, head);
  return fd;
}

// With both arguments given, the name comes from the item and the verdict from the body. With the
// item alone, its status and flags, as sclInitResult filled them, decide the line.
QN_API void sclProcessReport(ReportFile file, const FoundItem* item, const void* body) {
  if (file == kNoReportFile || (!item && !body)) return;
  std::string name;
  if (item) {
    name = displayName(std::string_view(item->name, ::strnlen(item->name, sizeof item->name)));
  } else {
    const auto& b = *static_cast<const MessageBody*>(body);
    name = displayName(b.text(kResultObjectName, kResultObjectNameSize));
  }
  std::string line;
  if (body) {
    const u32 status = static_cast<const MessageBody*>(body)->status();
    if (status == RC_NOT_SCANNED) {
      line = reportText(kNotScanned, {name});
    } else if (status != 0) {
      line = errorLine(name, status);
    } else {
      line = reportText(kClean, {name});
    }
  } else if (item->status != 0) {
    line = errorLine(name, item->status);
  } else {
    char letter = 0;
    std::string what;
    if (item->flags & FOUND_VIRUS) {
      letter = 'L';
      // The data bytes may fill the whole field without a closing null, hence the bounded length.
      what.assign(reinterpret_cast<const char*>(item->data),
                  ::strnlen(reinterpret_cast<const char*>(item->data), sizeof item->data));
      if (what.empty()) what = qn::languageString(kUnknownVirus);
    } else if (item->flags & FOUND_CHANGED) {
      // New and deleted exclude the other change bits, and new wins over deleted. Otherwise the
      // texts of all matching bits are joined: 0x110 gives the attributes text, a comma, and the
      // content text.
      const u32 bits = item->value316;
      if (bits & 0x1) {
        letter = 'A';
        what = qn::languageString(kNewFile);
      } else if (bits & 0x2) {
        letter = 'D';
        what = qn::languageString(kDeletedFile);
      } else {
        letter = 'A';
        auto add = [&](u32 id) { what += (what.empty() ? "" : ", ") + qn::languageString(id); };
        if (bits & 0x200) add(kSecurityChanged);
        if (bits & 0x10) add(kAttributesChanged);
        if (bits & 0x60) add(kTimesChanged);
        if (bits & 0x100) add(kContentChanged);
      }
    } else {
      // Neither an error nor a finding: the item gets no line.
      return;
    }
    line = name + " [" + letter + "] " + what + "\r\n";
  }
  writeAll(file, line);
}

QN_API u32 sclProcessReportPar(ReportFile file, u32 id, u32 a, u32 b) {
  if (file == kNoReportFile) return 0;
  return writeAll(file, reportText(id, {a, b}) + "\r\n") ? 1 : 0;
}

// The result has two meanings: 1 or 0 for a line that was tried, or the operation number when
// there is no report or the operation has no text, as with accept and ignore.
QN_API u32 sclProcessOper(ReportFile file, const FoundItem* item) {
  if (!item) return 0;
  const u32 op = item->flags >> FOUND_OP_SHIFT;
  if (file == kNoReportFile) return op;
  const std::string name =
      displayName(std::string_view(item->name, ::strnlen(item->name, sizeof item->name)));
  const bool failed = item->status != 0;
  std::string line;
  switch (op) {
    case FOUND_OP_DELETE:
      line = reportText(failed ? kDeleteFailed : kDeleted, {name});
      break;
    case FOUND_OP_MOVE:
      line = reportText(failed ? kMoveFailed : kMoved,
                        {name, item->moveTarget ? item->moveTarget : ""});
      break;
    case FOUND_OP_REPAIR:
      line = reportText(failed ? kRepairFailed : kRepaired, {name});
      break;
    default:
      return op;
  }
  return writeAll(file, line + "\r\n") ? 1 : 0;
}

QN_API void sclReportSummaryTable(ReportFile file, u32 mask, const u32* counters) {
  if (file == kNoReportFile || !counters) return;
  static constexpr struct {
    // The rows stand in the order of the printed lines, not of the bits. Each bit is 1 shifted
    // left by its counter index, so mask 0x402 prints counters 1 and 10. The highest index is 10,
    // so the caller's array needs 11 entries.
    u32 bit, id, index;
  } kRows[] = {{0x1, 9242, 0},  {0x2, 9243, 1},  {0x4, 9250, 2},    {0x8, 9244, 3},
               {0x10, 9245, 4}, {0x20, 9246, 5}, {0x400, 9251, 10}, {0x200, 9247, 9},
               {0x80, 9249, 7}, {0x100, 9248, 8}};
  std::string out = "\r\n";
  for (const auto& r : kRows) {
    if (mask & r.bit) out += reportText(r.id, {counters[r.index]}) + "\r\n";
  }
  writeAll(file, out);
}

QN_API u32 sclFreeReportFile(ReportFile* file, time_t start) {
  if (!file || *file == kNoReportFile) return 0;
  const time_t now = g_clock.load()();
  // Whole hours, however many: a run over a day long shows all of them.
  const u64 elapsed = now > start ? static_cast<u64>(now - start) : 0;
  // For example 93784 seconds become 26 hours, 3 minutes and 4 seconds.
  const u64 hours = elapsed / 3600, minutes = elapsed / 60 % 60, seconds = elapsed % 60;
  std::string took;
  // Hours and minutes are left out when zero; seconds are always written, so the time is never
  // blank.
  if (hours) took += reportText(kHours, {hours});
  if (minutes) took += reportText(kMinutes, {minutes});
  took += reportText(kSeconds, {seconds});
  writeAll(*file, "\r\n" + reportText(kEndLine, {localTimeText(now), took}));
  // Taken before the close, because afterwards another thread may open a report that gets the same
  // number. An earlier write error takes precedence over an error of the close itself.
  u32 error = takeWriteFailure(*file);
  if (::close(*file) != 0 && !error) error = plat::lastErrorFromErrno();
  *file = kNoReportFile;
  // The caller's handle is already reset at this point, so a failed close is reported but cannot
  // be tried again.
  if (error) plat::setLastError(error);
  return error ? 0 : 1;
}
