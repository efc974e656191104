/*
 * Builds a problem report in a new private folder and can pack it into one archive.
 * CollectReportFiles makes the folder, then finds, reads and cleans the product file behind each
 * table row and writes the copy there. After the rows come a host report and an information log.
 * The ReportSet ties the steps together: `folder` must exist before anything is written, `files`
 * gets only copies that were written in full, and `changes` gathers notes. The log prints those
 * notes, so it is written last. ZipReportFiles later reads the listed copies, not the product
 * files.
 */
#include "maint/faultrep/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/folders.h"
#include "core/version_info.h"
#include "maint/faultrep/redact.h"
#include "platform/win/atomic_file.h"
#include "platform/win/memory_status.h"
#include "platform/win/os_release.h"
#include "platform/win/registry.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "platform/zipkit/zip_archive.h"

namespace qn::faultrep {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCopy = 32u << 20;         // a bigger file is left out
constexpr size_t kMaxCommandText = 64u << 10;  // of a command's output
constexpr size_t kMaxProgramFiles = 500;
constexpr u32 kUnitStateMs = 5000;
constexpr char kHyphens[] = "---------------------------------------";  // 39

// Picks the cleaning: kTasks goes through redactTasksFile, kIni through redactIni, and kCopy is
// treated as one long text by redactValue. A kUsers file is never opened, only noted.
enum class Kind { kTasks, kUsers, kIni, kCopy };

// `name` serves both for the search and for the copy, so a file found as "ORX32C.DAT" goes into
// the report as "orx32c.dat".
struct TableRow {
  bool logFolder;
  const char* name;
  Kind kind;
};

// The suite's files a report carries, in report order; the generated ones follow them.
constexpr TableRow kTable[] = {
    {false, "orx32c.dat", Kind::kTasks}, {false, "orx32s.dat", Kind::kUsers},
    {false, "quarn32.ini", Kind::kIni},  {false, "update32.ini", Kind::kIni},
    {true, "lastinit.log", Kind::kCopy}, {true, "lastupd.log", Kind::kCopy},
};

// Paths here are built as folder + name, so each folder has to end in '/'. An empty string becomes
// "/", the root.
std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The file of `folder` named `name` without regard to ASCII case (the exact name first, then
// the first match in name order); empty when there is none.
std::string findNoCase(const std::string& folder, const char* name) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link counts as found and
  // readPlainFile then refuses it. Errors other than "not found" also return the name, which lets
  // the read report them.
  if (fs::symlink_status(folder + name, ec).type() != fs::file_type::not_found)
    return folder + name;
  std::vector<std::string> matches;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (plat::asciiIEquals(n, name)) matches.push_back(n);
  }
  if (matches.empty()) return {};
  // Directory order is not defined; sorting makes the choice repeatable. With "Lastupd.log" and
  // "LASTUPD.LOG" the second wins, since 'A' sorts before 'a'.
  std::sort(matches.begin(), matches.end());
  return folder + matches.front();
}

// Reads a regular file without following a symbolic link: 0, 2 missing, 5 not a regular file
// or refused, 8 too big, or the read error.
u32 readPlainFile(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // below then turns it down. O_NOFOLLOW makes a link fail with ELOOP, reported as access denied.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? plat::kErrAccessDenied : plat::win32FromErrno(errno);
  struct stat st {};
  u32 rc = 0;
  // Type and size are asked of the open descriptor, not of the path, so they belong to the very
  // file that is read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    rc = plat::win32FromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    rc = plat::kErrAccessDenied;
  } else if (static_cast<u64>(st.st_size) > kMaxCopy) {
    rc = plat::kErrNotEnoughMemory;
  } else {
    rc = plat::readToEnd(fd, out);
    // A log can grow between fstat and the end of the read, so the limit is checked again on what
    // was really read.
    if (rc == 0 && out.size() > kMaxCopy) rc = plat::kErrNotEnoughMemory;
  }
  ::close(fd);
  return rc;
}

// Creates a new file of this account only (0600); never replaces or follows anything.
u32 writePrivateFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return plat::win32FromErrno(errno);
  // write may take only part of the data; the loop drops what was taken and goes on with the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close and unlink may change it. The partial file is removed
      // so that no cut copy stays in the folder.
      u32 rc = plat::win32FromErrno(errno);
      ::close(fd);
      ::unlink(path.c_str());
      // A write of 0 bytes need not set errno, and a code of 0 would read as success, hence the
      // disk-full error in its place.
      return rc ? rc : plat::kErrDiskFull;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  return ::close(fd) == 0 ? 0 : plat::win32FromErrno(errno);
}

std::string humanBytes(u64 n) {
  char b[64];
  // The shift rounds down: 1572864 bytes (1.5 MiB) shows as "1572864 bytes (1 MiB)".
  std::snprintf(b, sizeof b, "%llu bytes (%llu MiB)", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n >> 20));
  return b;
}

// Gives each bare line feed a carriage return and closes an unfinished last line: "a\nb" becomes
// "a\r\nb\r\n". Existing CR LF pairs stay as they are, and empty text stays empty.
std::string crlf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// The unit's state as the service manager shows it, within its time limit.
std::string unitState(const ReportSet& set, const std::string& unit) {
  // The output goes through a file in the private folder, so that folder must already exist. The
  // file is not added to the set and is removed once read.
  const std::string outFile = set.folder + ".unit-state";
  u32 code = 0;
  // "--" ends the options, so a unit name that begins with a hyphen is still taken as a name.
  u32 rc = plat::runProcess({"systemctl", "show", "--no-pager", "--", unit}, kUnitStateMs, outFile,
                            code);
  std::string text;
  readPlainFile(outFile, text);
  ::unlink(outFile.c_str());
  // Cut before the failure note is added, so the note cannot be lost to the limit.
  if (text.size() > kMaxCommandText) text.resize(kMaxCommandText);
  if (rc != 0 || code != 0) {
    text += "(systemctl: " +
            std::string(rc ? "error " + std::to_string(rc) : "exit code " + std::to_string(code)) +
            ")\n";
  }
  return text;
}

// Lists the regular files directly in the program folder, without subfolders, sorted by path:
// name, size and version, separated by tabs. Links are tested for separately because
// is_regular_file follows them.
std::string programFiles(const std::string& ro) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(ro, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::string out;
  size_t n = 0;
  for (const fs::path& p : files) {
    // The count goes up before the test, so 500 files are listed and the 501st gives "..." and
    // ends the list.
    if (++n > kMaxProgramFiles) {
      out += "...\r\n";
      break;
    }
    u64 size = fs::file_size(p, ec);
    u32 high = 0, low = 0;
    char line[512];
    if (aGetVersionNumber(p.c_str(), 1, &high, &low) == 0) {
      std::snprintf(line, sizeof line, "%s\t%llu\t%u.%u.%u.%u\r\n", p.filename().c_str(),
                    static_cast<unsigned long long>(ec ? 0 : size), high >> 16, high & 0xFFFF,
                    low >> 16, low & 0xFFFF);
    } else {
      std::snprintf(line, sizeof line, "%s\t%llu\t-\r\n", p.filename().c_str(),
                    static_cast<unsigned long long>(ec ? 0 : size));
    }
    out += line;
  }
  return out;
}

// Joins the sections, each set off by a line of hyphens. The system's own texts pass through crlf
// so that the whole report has one kind of line end.
std::string hostReport(const ReportSources& src, const ReportSet& set) {
  plat::OsRelease os = plat::readOsRelease();
  std::string t = "Computer=" + src.hostName + "\r\n";
  t += "System=" + os.sysname + " " + os.release + " " + os.version + " " + os.machine + "\r\n";
  t += std::string(kHyphens) + "\r\n[os-release]\r\n" + crlf(os.text);
  plat::MemoryStatus mem;
  plat::globalMemoryStatus(mem);
  t += std::string(kHyphens) + "\r\n[memory]\r\n";
  t += "AvailablePhysical=" + humanBytes(mem.availablePhysical) + "\r\n";
  t += "AvailableSwap=" + humanBytes(mem.availablePageFile) + "\r\n";
  t += std::string(kHyphens) + "\r\n[free space]\r\n";
  for (auto [name, folder] : {std::pair{"RO", &src.ro}, {"RW", &src.rw}, {"LOG", &src.log}}) {
    // Each folder has its own error code: one that cannot be measured shows "unknown" with the
    // reason and the others are still reported.
    std::error_code ec;
    fs::space_info si = fs::space(*folder, ec);
    t += std::string(name) + "=" + *folder + "\t" +
         (ec ? "unknown (" + ec.message() + ")" : humanBytes(si.available)) + "\r\n";
  }
  t += std::string(kHyphens) + "\r\n[unit " + src.unitName + "]\r\n" +
       crlf(unitState(set, src.unitName));
  t += std::string(kHyphens) + "\r\n[program files]\r\n" + programFiles(src.ro);
  return t;
}

void noteFailure(ReportSet& set, const char* name, u32 rc) {
  set.changes.push_back(std::string(name) + ": cannot be read (error " + std::to_string(rc) +
                        "), left out");
}

// One row of the table: its cleaned copy in the private folder, or a note why there is none.
void addTableFile(const ReportSources& src, const TableRow& row, ReportSet& set) {
  std::string path = findNoCase(row.logFolder ? src.log : src.rw, row.name);
  // A file that does not exist is normal and leaves no note; one that vanishes between the search
  // and the read is treated the same way below.
  if (path.empty()) return;
  if (row.kind == Kind::kUsers) {
    // Password digests are credentials: they never leave the machine.
    set.changes.push_back(std::string(row.name) + ": user password digests, left out");
    return;
  }
  std::string data;
  if (u32 rc = readPlainFile(path, data)) {
    if (rc != plat::kErrFileNotFound) noteFailure(set, row.name, rc);
    return;
  }
  std::string copy;
  switch (row.kind) {
    case Kind::kTasks: {
      std::vector<u8> image;
      if (!redactTasksFile(data, row.name, image, set.changes)) {
        set.changes.push_back(std::string(row.name) + ": damaged, cannot be cleaned, left out");
        return;
      }
      copy.assign(image.begin(), image.end());
      break;
    }
    case Kind::kIni:
      copy = redactIni(data, row.name, set.changes);
      break;
    default:
      // Logs of update runs name their sources, logins included.
      copy = std::move(data);
      if (redactValue(copy))
        set.changes.push_back(std::string(row.name) + ": logins in its text replaced");
  }
  const std::string target = set.folder + row.name;
  if (u32 rc = writePrivateFile(target, copy)) {
    noteFailure(set, row.name, rc);
    return;
  }
  // Reached only after a complete write, so every listed name has a finished copy behind it.
  set.files.push_back(target);
}

}  // namespace

// Works byte by byte on the first 64 bytes, so a two-byte UTF-8 letter gives two '_'. A '/' is
// replaced too, which keeps the host report's name inside the private folder; a name of dots alone
// becomes "computer".
std::string safeHostName(std::string_view raw) {
  std::string out;
  for (char c : raw.substr(0, 64)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "computer";
  return out;
}

// A folder the core does not know falls back to the current one, "./". TMPDIR counts only when it
// is an absolute path.
ReportSources defaultSources() {
  ReportSources s;
  s.ro = withSlash(orxGetROFolder() ? orxGetROFolder() : ".");
  s.rw = withSlash(orxGetRWFolder() ? orxGetRWFolder() : ".");
  s.log = withSlash(orxGetLOGFolder() ? orxGetLOGFolder() : ".");
  const char* tmp = std::getenv("TMPDIR");
  s.tempRoot = tmp && *tmp == '/' ? tmp : "/tmp";
  s.hostName = safeHostName(plat::readOsRelease().nodename);
  return s;
}

std::string infoLogText(const ReportSources& src, const std::vector<std::string>& changes) {
  std::string t = "RWPath=" + src.rw + "\r\nLOGPath=" + src.log + "\r\n";
  plat::HKEY key;
  // Without the key the whole block is left out, its line of hyphens included. With it, each of
  // the three names gets a line whatever the value query returns.
  if (plat::regOpenKey(plat::kHKeyLocalMachine, kProductRegistryKey, &key) == 0) {
    plat::regCloseKey(key);
    for (const char* name : {"ROPath", "Build", "Label"}) {
      std::string v;
      plat::regGetString(plat::kHKeyLocalMachine, kProductRegistryKey, name, v);
      t += std::string(name) + "=" + v + "\r\n";
    }
    t += std::string(kHyphens) + "\r\n";
  }
  plat::OsRelease os = plat::readOsRelease();
  // "6.1.0-18-amd64": major 6, minor 1, the rest is the build.
  unsigned major = 0, minor = 0;
  int used = 0;
  // %n stores how many characters were read, here 3 for "6.1", which leaves ".0-18-amd64" and,
  // after the dot is dropped, "0-18-amd64". If the pattern does not match, `used` stays 0 and the
  // whole release becomes the build.
  std::sscanf(os.release.c_str(), "%u.%u%n", &major, &minor, &used);
  std::string build = os.release.substr(static_cast<size_t>(used));
  if (!build.empty() && (build[0] == '.' || build[0] == '-')) build.erase(0, 1);
  t += "OS=" + os.sysname + "," + std::to_string(major) + "." + std::to_string(minor) + "\r\n";
  t += "OSBuild=" + build + "\r\nServicePack=" + os.prettyName + "\r\n" + kHyphens + "\r\n";
  for (const std::string& c : changes) t += "Changed=" + c + "\r\n";
  return t;
}

u32 CollectReportFiles(const ReportSources& src, ReportSet& out) {
  out = ReportSet{};
  std::string pattern = withSlash(src.tempRoot) + "QnFaultRep.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data())) return plat::win32FromErrno(errno);  // mode 0700
  out.folder = pattern + "/";

  for (const TableRow& row : kTable) addTableFile(src, row, out);

  // The host report first, so the information log can note a failure to write it.
  const std::string host = src.hostName + ".txt";
  std::string hostText = hostReport(src, out);
  const std::string hostPath = out.folder + host;
  u32 hostRc = writePrivateFile(hostPath, hostText);
  if (hostRc) noteFailure(out, host.c_str(), hostRc);

  const std::string info = out.folder + kInfoLogName;
  if (u32 rc = writePrivateFile(info, infoLogText(src, out.changes))) {
    // This note reaches only the caller, as the log that would have listed it is the file that
    // failed.
    noteFailure(out, kInfoLogName, rc);
  } else {
    out.files.push_back(info);
  }
  // Added after the log though written before it, so the list shows the log first.
  if (hostRc == 0) out.files.push_back(hostPath);
  // The table yields at most five copies, since the users row gives none; with the two generated
  // files that makes 7, under the limit of 10. Further rows could reach it, and the generated
  // files at the end would be cut first.
  if (out.files.size() > kMaxAttachments) out.files.resize(kMaxAttachments);
  return 0;
}

std::string reportFileList(const ReportSet& set) {
  std::string list;
  for (const std::string& f : set.files) list += f + "; ";
  return list;
}

// All or nothing: one file that cannot be read fails the archive, whereas collecting just skips
// it. `zipPath` is set even on failure, and an archive from an earlier call is removed first.
u32 ZipReportFiles(const ReportSet& set, std::string& zipPath) {
  constexpr u32 kFailed = 5;
  constexpr int kLevel = 5;
  zipPath = set.folder + kZipName;
  ::unlink(zipPath.c_str());
  // Sized up front and declared before `zip`, so the buffers neither move nor go away while the
  // archive may still refer to them.
  std::vector<std::string> contents(set.files.size());
  plat::ZipArchive zip;
  if (zip.create(zipPath) != 0) return kFailed;
  // Each file is its own entry under its own name: no name is ever parsed out of a list.
  for (size_t i = 0; i < set.files.size(); ++i) {
    if (readPlainFile(set.files[i], contents[i]) != 0) return kFailed;
    std::string name = fs::path(set.files[i]).filename().string();
    if (zip.put(name, contents[i].data(), contents[i].size(), kLevel) != 0) return kFailed;
  }
  if (zip.commit() != 0) return kFailed;
  std::error_code ec;
  fs::permissions(zipPath, fs::perms::owner_read | fs::perms::owner_write, ec);
  return ec ? kFailed : 0;
}

}  // namespace qn::faultrep
