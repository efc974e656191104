/*
 * Takes the installed suite off a machine: stops its units and processes, deletes its files, unit
 * files and registry keys, and writes backed-up registry values back. Folder keeps a directory
 * open, and the files in it are deleted relative to that descriptor. A step that cannot remove
 * something notes it in the shared Outcome and goes on. Order matters: the folders are read from
 * the registry key that is deleted later, folderUsable needs the marker that removeFolderIfEmpty
 * deletes, and stopSuite needs the unit files and the helpers still in ro. The session agent's
 * autostart entry is both written and removed here.
 */
#include "setup/common/removal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/atomic_file.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/service_manager.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/wait.h"

namespace qn::removal {
namespace {

constexpr u32 kUnitStopWaitMs = 30000;
constexpr u32 kSupportKillWaitMs = 30000;
constexpr u32 kBackupValueMax = 2048;

// Compared with the whole path, so /opt is refused while a folder below it, such as /opt/quarn32,
// gets past this list.
const char* const kSystemFolders[] = {
    "/",        "/bin",     "/boot",      "/dev",       "/etc",       "/home",        "/lib",
    "/lib32",   "/lib64",   "/libx32",    "/media",     "/mnt",       "/opt",         "/proc",
    "/root",    "/run",     "/sbin",      "/srv",       "/sys",       "/tmp",         "/usr",
    "/usr/bin", "/usr/lib", "/usr/local", "/usr/sbin",  "/usr/share", "/var",         "/var/lib",
    "/var/log", "/var/opt", "/var/tmp",   "/var/cache", "/var/spool", "/etc/systemd",
};

std::string errnoText() { return std::strerror(errno); }

// Owned by root or the caller and writable by nobody else (a sticky folder such as /tmp may be
// writable by all: others cannot move our entries in it).
bool ownedSafely(const struct stat& st, bool allowSticky) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (!(st.st_mode & S_IWOTH)) return true;
  return allowSticky && (st.st_mode & S_ISVTX);
}

// An empty variable counts as unset.
std::string systemctlProgram() {
  const char* p = std::getenv("QUARN32_SYSTEMCTL");
  return p && *p ? p : "/usr/bin/systemctl";
}

// Returns the spawn error, 1460 when the time ran out, or 0 once the program ended by itself. A
// program that failed also gives 0; its exit code is handed over only when exitCode is given.
u32 runWait(const std::vector<std::string>& argv, u32 timeoutMs, u32* exitCode = nullptr) {
  pid_t pid = -1;
  if (u32 rc = plat::spawnProcess(argv, {}, pid)) return rc;
  u32 code = 0;
  if (!plat::waitProcess(pid, timeoutMs, code)) {
    ::kill(pid, SIGKILL);
    // Waits without a limit after the kill, so the child is gone before the caller goes on.
    plat::waitProcess(pid, plat::kInfinite, code);
    return 1460;
  }
  if (exitCode) *exitCode = code;
  return 0;
}

// A program of ro that we may run with our rights.
bool trustedProgram(const std::string& path) {
  // lstat does not follow a link, so a link is refused even when its target would pass.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives "". "/" gives itself, so a
// loop that climbs with this must stop there.
std::string dirOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? "" : (p == 0 ? "/" : path.substr(0, p));
}

// The program of a unit file's ExecStart, or "".
std::string unitProgram(const std::string& unitFile) {
  std::ifstream in(unitFile);
  std::string line;
  while (std::getline(in, line)) {
    // The first line that starts with exactly this text decides. A file that cannot be opened
    // yields no lines and so "".
    if (line.rfind("ExecStart=", 0) != 0) continue;
    std::string rest = line.substr(10);
    while (!rest.empty() && (rest[0] == '-' || rest[0] == '@' || rest[0] == '+')) rest.erase(0, 1);
    // A quoted program may contain spaces: -"/opt/q r/x" -d loses its dash above and gives /opt/q
    // r/x. Without a closing quote the answer is "".
    if (!rest.empty() && rest[0] == '"') {
      size_t end = rest.find('"', 1);
      return end == std::string::npos ? "" : rest.substr(1, end - 1);
    }
    return rest.substr(0, rest.find(' '));
  }
  return "";
}

// Finds the units whose program lies directly in ro, not in a subfolder. The comparison is plain
// text, so ro must not end in a slash.
std::vector<std::string> suiteUnits(const std::string& ro) {
  std::vector<std::string> units;
  const std::string dir = plat::serviceUnitDirectory();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return units;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 9 || name.compare(name.size() - 8, 8, ".service") != 0) continue;
    // Without the test for an empty ro, units with no readable program would match it, since their
    // folder is "" too.
    if (!ro.empty() && dirOf(unitProgram(dir + "/" + name)) == ro) units.push_back(name);
  }
  ::closedir(d);
  return units;
}

}  // namespace

ProductFolders readProductFolders() {
  ProductFolders f;
  plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "ROPath", f.ro);
  plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "RWPath", f.rw);
  plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "LOGPath", f.log);
  plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "DBFPath", f.dbf);
  return f;
}

// The checks run from the text of the path to the disk, and the first that fails sets why.
// Trailing slashes are dropped first, but "/" itself stays and is refused as a system folder.
bool folderUsable(const std::string& value, std::string& why) {
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return why = "no folder named", false;
  if (path[0] != '/') return why = "not an absolute path", false;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return why = errnoText(), false;
  if (path != real) return why = "not canonical (a link or \"..\" on the way)", false;
  for (const char* sys : kSystemFolders)
    if (path == sys) return why = "a system folder", false;
  struct stat st {};
  // Looked up with lstat, so a link that bears the marker's name does not count.
  std::string marker = path + "/" + kFolderMarker;
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return why = "not marked as the suite's", false;
  // Climbs to the root, because whoever can change a parent can swap the folder below it. For
  // /opt/quarn32 it looks at that folder, /opt and /. The sticky exception holds for the parents
  // only, not for the folder itself.
  for (std::string p = path;; p = dirOf(p)) {
    if (::lstat(p.c_str(), &st) != 0) return why = errnoText(), false;
    if (!ownedSafely(st, p != path)) return why = p + " may be changed by another user", false;
    if (p == "/") break;
  }
  return true;
}

Folder::Folder(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opened relative to the parent's descriptor, so renaming the parent meanwhile does not lead
// elsewhere. O_NOFOLLOW makes the open fail on a link.
Folder::Folder(const Folder& parent, const std::string& name) : path_(parent.path_ + "/" + name) {
  if (parent.fd_ >= 0)
    fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns a finished list, so callers can delete entries while they walk it. A folder that is not
// open gives an empty one.
std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  if (fd_ < 0) return out;
  // closedir also closes the descriptor it was given, so a duplicate is handed over and fd_ stays
  // open. The two share one read position, hence the rewind; a second listing would otherwise
  // begin where the first ended.
  int dup = ::dup(fd_);
  if (dup < 0) return out;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return out;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

// Case is ignored, so Client.dat and CLIENT.DAT both go. The result is true as well when nothing
// matched; false means that a matching entry is still there and was noted.
bool Folder::deleteFile(const std::string& name, Outcome& outcome) {
  bool ok = true;
  for (const std::string& entry : names()) {
    if (!plat::asciiIEquals(entry, name)) continue;
    struct stat st {};
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      outcome.remain(path_ + "/" + entry, "not a regular file, left alone");
      ok = false;
    } else if (::unlinkat(fd_, entry.c_str(), 0) != 0) {
      outcome.remain(path_ + "/" + entry, errnoText());
      ok = false;
    }
  }
  return ok;
}

void Folder::deleteByMask(const std::string& mask, Outcome& outcome) {
  for (const std::string& entry : names()) {
    // FNM_PERIOD keeps "*" from matching names that begin with a dot, so a caller who wants those
    // gone must also pass ".*".
    if (::fnmatch(mask.c_str(), entry.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat st {};
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(fd_, entry.c_str(), 0) != 0) outcome.remain(path_ + "/" + entry, errnoText());
  }
}

// A folder that is already absent counts as removed. AT_REMOVEDIR takes only an empty folder, so
// the contents have to be deleted first.
bool Folder::removeSubfolder(const std::string& name, Outcome& outcome) {
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    outcome.remain(path_ + "/" + name, "not a folder, left alone");
    return false;
  }
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) {
    outcome.remain(path_ + "/" + name, errnoText());
    return false;
  }
  return true;
}

// Works from the inside out, since a folder can be removed only when empty: the files in HELP,
// HELP itself, the remaining files, then the language folder.
void removeLanguageFolder(Folder& ro, const std::string& name, Outcome& outcome) {
  for (const std::string& entry : ro.names()) {
    if (!plat::asciiIEquals(entry, name)) continue;
    Folder lang(ro, entry);
    if (!lang.open()) continue;  // a link or a file: never followed
    for (const std::string& sub : lang.names()) {
      if (!plat::asciiIEquals(sub, "HELP")) continue;
      Folder help(lang, sub);
      if (help.open()) help.deleteByMask("*", outcome);
      lang.removeSubfolder(sub, outcome);
    }
    lang.deleteByMask("*", outcome);
    lang.deleteByMask(".*", outcome);
    ro.removeSubfolder(entry, outcome);
  }
}

void removeHelpFolder(Folder& ro, Outcome& outcome) {
  for (const std::string& entry : ro.names()) {
    // Compared exactly, unlike the language folders: an entry spelled "Help" is left alone.
    if (entry != "help") continue;
    Folder help(ro, entry);
    if (!help.open()) continue;
    help.deleteByMask("*", outcome);
    ro.removeSubfolder(entry, outcome);
  }
}

void removeFolderIfEmpty(const std::string& path, Outcome& outcome) {
  Folder f(path);
  if (!f.open()) return;
  // The marker goes first, as it would otherwise count as content in the check below.
  f.deleteFile(kFolderMarker, outcome);
  if (!f.names().empty()) {
    outcome.remain(path, "folder not empty");
    return;
  }
  if (::rmdir(path.c_str()) != 0) outcome.remain(path, errnoText());
}

void removeDataFiles(Folder& rw, Outcome& outcome) {
  static const char* const kNames[] = {
      "Quarn32.ini", "Quarn32.ori", "Quarn32.tm", "orx32c.dat",  "orx32c.ori",   "orx32c.tm",
      "orx32s.dat",  "orx32s.ori",  "orx32s.tm",  "Quarn32.log", "LastInit.log", "PrevInit.log",
      "hpsw.cki",    "Client.dat",  "orx32c.new", "orx32s.new",  "Quarn32.new"};
  for (const char* n : kNames) rw.deleteFile(n, outcome);
  rw.deleteByMask("*.rpt", outcome);
  rw.deleteByMask("orx32c.bad*", outcome);
  // Quarantined files are not deleted, only listed as kept.
  for (const std::string& entry : rw.names())
    if (plat::asciiIEquals(entry, kQuarantineFolder))
      outcome.kept.push_back(rw.path() + "/" + entry);
}

void removeRegistryEntries(Outcome& outcome) {
  for (plat::HKEY root : {plat::kHKeyLocalMachine, plat::kHKeyCurrentUser}) {
    plat::HKEY key = 0;
    if (plat::regOpenKey(root, kProductKey, &key) != 0) continue;  // nothing to remove
    plat::regCloseKey(key);
    u32 rc = plat::regDeleteTree(root, kProductKey);
    // Code 2 is passed over like success, and other errors are noted.
    if (rc != 0 && rc != 2)
      outcome.remain(
          std::string(root == plat::kHKeyLocalMachine ? "HKLM\\" : "HKCU\\") + kProductKey,
          "registry error " + std::to_string(rc));
  }
}

// Returns 0 when there is no backup key, else 1, even if some values could not be restored; those
// are in outcome.
u32 restoreBackupValues(Outcome& outcome) {
  plat::HKEY backup = 0;
  if (plat::regOpenKey(plat::kHKeyLocalMachine, kBackupKey, &backup) != 0) return 0;
  // Nothing is deleted from the backup key inside the loop, so the index stays valid. The whole
  // tree goes afterwards.
  for (u32 i = 0;; ++i) {
    char name[261];
    u32 nameSize = sizeof name;
    u32 type = 0;
    u8 data[kBackupValueMax];
    u32 size = sizeof data;
    u32 rc = plat::regEnumValue(backup, i, name, &nameSize, &type, data, &size);
    if (rc == 259) break;
    if (rc != 0) {
      if (rc == 234) outcome.remain(std::string("backup value ") + name, "too large, skipped");
      if (rc == 234) continue;
      break;
    }
    std::string full(name, nameSize);
    // A value's name holds root, key and value name. In HKLM\Soft\Val the backslashes are at 4 and
    // 9, which gives key "Soft" and value "Val". A name with a single backslash has no key part
    // and is skipped.
    size_t first = full.find('\\'), last = full.rfind('\\');
    if (first != 4 || last == first) continue;
    std::string rootText = full.substr(0, 4);
    if (!plat::asciiIEquals(rootText, "HKLM")) {
      if (plat::asciiIEquals(rootText, "HKCR"))
        outcome.remain(full, "class registrations are not kept on this system");
      continue;
    }
    std::string keyPath = full.substr(5, last - 5);
    std::string valueName = full.substr(last + 1);
    if (keyPath.size() > 255 || valueName.size() > 199) continue;
    plat::HKEY key = 0;
    if (plat::regCreateKey(plat::kHKeyLocalMachine, keyPath.c_str(), &key) != 0) {
      outcome.remain(full, "key could not be made");
      continue;
    }
    if (plat::regSetValue(key, valueName.c_str(), type, data, size) != 0)
      outcome.remain(full, "value could not be written");
    plat::regCloseKey(key);
  }
  plat::regCloseKey(backup);
  plat::regDeleteTree(plat::kHKeyLocalMachine, kBackupKey);
  return 1;
}

void stopSuite(const std::string& ro, Outcome& outcome) {
  const std::string sc = systemctlProgram();
  for (const std::string& unit : suiteUnits(ro)) {
    runWait({sc, "stop", unit}, kUnitStopWaitMs);
    // The result of the stop command is not looked at; this loop asks for the unit's state itself,
    // for up to another 30 seconds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnitStopWaitMs);
    for (;;) {
      u32 code = 0;
      // Ends on a non-zero exit code, which means not active, and also when systemctl could not be
      // run or did not answer in time.
      if (runWait({sc, "is-active", "--quiet", unit}, 5000, &code) != 0 || code != 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        outcome.remain(unit, "still active after the stop");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // With an empty ro the helper paths below would point into the root folder.
  if (ro.empty()) return;
  const std::string support = ro + "/QnSupport";
  if (trustedProgram(support)) {
    pid_t pid = -1;
    if (plat::spawnProcess({support, "killupdate"}, {}, pid) == 0) {
      u32 code = 0;
      plat::waitProcess(pid, kSupportKillWaitMs, code);
    }
    runWait({support, "kill"}, kSupportKillWaitMs);
  }
  const std::string stopper = ro + "/QnStopper.so";
  // Checked before loading, because dlopen runs the library's code inside this process.
  if (trustedProgram(stopper)) {
    if (void* lib = ::dlopen(stopper.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      using Stop = u32 (*)();
      if (auto stop = reinterpret_cast<Stop>(::dlsym(lib, "recStopQuarn32Processes"))) stop();
      ::dlclose(lib);
    }
  }
}

void removeServiceUnits(const std::string& ro, Outcome& outcome) {
  const std::string sc = systemctlProgram();
  const std::string dir = plat::serviceUnitDirectory();
  for (const std::string& unit : suiteUnits(ro)) {
    // Disabled while the unit file still exists, since systemctl reads it to find the links to
    // remove. The reload after the loop makes systemd drop the deleted units.
    runWait({sc, "disable", unit}, kUnitStopWaitMs);
    if (::unlink((dir + "/" + unit).c_str()) != 0) outcome.remain(dir + "/" + unit, errnoText());
  }
  runWait({sc, "daemon-reload"}, kUnitStopWaitMs);
  const std::string entry = autostartEntry();
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) outcome.remain(entry, errnoText());
}

// Both the writer and the removal take the path from here, so they mean the same file as long as
// the variable is unchanged.
std::string autostartEntry() {
  const char* dir = std::getenv("QUARN32_AUTOSTART_DIR");
  return std::string(dir && *dir ? dir : "/etc/xdg/autostart") + "/quarn32-session-agent.desktop";
}

bool writeAutostartEntry(const std::string& ro) {
  const std::string path = autostartEntry();
  std::error_code ec;
  // The error is not checked here: if the folder is missing, the write below fails and the
  // function returns false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string entry =
      "[Desktop Entry]\nType=Application\nName=Quarn32 session agent\n"
      "Comment=On-access questions and notices, and the scanning server's tray icon\n"
      "Exec=env QUARN32_RUNTIME_DIR=/run/quarn32 " +
      ro + "/QnSessionAgent\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  // Whole and on disk, or the old entry as it was: never a torn one after a crash.
  plat::DurableReplace how;
  // Readable by everyone, since each user's session has to read the entry.
  how.mode = 0644;
  return plat::replaceFileDurably(path, entry, how) == 0;
}

}  // namespace qn::removal
