// Update package reader and its four commands.
#include "maint/refresh/update_package.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/checksums.h"
#include "core/drives.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/le_bytes.h"
#include "core/pending_file_ops.h"
#include "core/qdf.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "core/temp_files.h"
#include "core/version_info.h"
#include "platform/win/registry.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/wait.h"
#include "platform/win/win_error.h"

namespace qn::refresh {
namespace {

constexpr u32 kMaxScrambleKey = 5118;

// Owns one descriptor and closes it at scope end; copying is disabled so that two owners cannot
// close the same number.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Call it directly after the failing call, before a close or unlink can overwrite errno.
u32 errnoCode() { return plat::win32FromErrno(errno); }

// File and run commands count here once they have succeeded or started; registry and ini commands
// do not. Without a server configuration nothing is counted.
void raiseInstallCount() {
  if (globalServerCfg)
    __atomic_add_fetch(&globalServerCfg->dwUpdateInstallCount, 1, __ATOMIC_SEQ_CST);
}

// Refuses parts that could climb out of a folder or form another path. Backslash is not tested
// because callers have already split on it.
bool isPlainPart(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part)
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Returns at least one part, so back() is valid on the result. Empty parts are kept, which lets
// isPlainPart refuse doubled or trailing separators.
std::vector<std::string> splitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Opens (creating when missing) the folders of parts below root without following links.
u32 openFolderChain(const std::string& root, const std::vector<std::string>& parts, size_t count, Fd& out) {
  // Links are followed in root itself, but not in the parts below it. Each part is opened relative
  // to the previous descriptor, so renaming a folder midway cannot redirect the walk.
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errnoCode();
  for (size_t i = 0; i < count; ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST is accepted because another process may have just made the folder; the second
      // openat decides whether it is usable.
      if (::mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        u32 rc = errnoCode();
        ::close(dir);
        return rc;
      }
      next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // A link in place of a folder is refused, not followed.
      u32 rc = (errno == ELOOP || errno == ENOTDIR) ? plat::kErrAccessDenied : errnoCode();
      ::close(dir);
      return rc;
    }
    ::close(dir);
    dir = next;
  }
  // The caller's Fd now owns the last folder, so it must come in empty or its earlier descriptor
  // would be lost.
  out.fd = dir;
  return 0;
}

u32 writeAll(int fd, std::span<const u8> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoCode();
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool isDefinitionsFile(const std::string& name) { return plat::asciiIEquals(name, "Quarn32.qdf"); }

// Writes the payload under a staged name beside the target, then either renames it at once
// (definitions) or records a pending rename (other files). Until the rename, the installed file
// stays as it was.
u32 fileCommand(const UpdateCommand& cmd, std::span<const u8> payload) {
  std::string full;
  if (u32 rc = resolveFileTarget(cmd.target, full)) return rc;
  // A removal is handed to the pending operations without a version check and does not raise the
  // install count.
  if (cmd.command & kCommandRemove) return addPendingDelete(pendingFileOpsName(), full);

  u32 high = 0, low = 0;
  // The high half decides first, then the low half, and an equal version is not newer. With 7/5
  // installed, a package of 7/5 gives 1460 while 7/6 goes on. walkUpdatePackage does not treat
  // 1460 as a failure.
  if (aGetVersionNumber(full.c_str(), 1, &high, &low) == 0) {
    // A file without readable version information counts as older.
    if (high > cmd.versionHigh || (high == cmd.versionHigh && low >= cmd.versionLow)) return 1460;
  }

  // resolveFileTarget has already confirmed the three-character prefix and each part, so the cut
  // and the use of parts.back() hold.
  std::vector<std::string> parts = splitOn(cmd.target.substr(3), '\\');
  std::string root = plat::asciiIStartsWith(cmd.target.c_str(), "ro\\") ? orxGetROFolder() : orxGetRWFolder();
  Fd dir;
  if (u32 rc = openFolderChain(root, parts, parts.size() - 1, dir)) return rc;
  const std::string& name = parts.back();
  // The definitions are replaced at once: by anything but definitions, the server would have none.
  if (isDefinitionsFile(name) && !definitionsImageReadable(payload)) return kErrNotDefinitions;
  std::string staged = name;
  // "tool.dll" is staged as "tool.dl~" in the same folder, so the later rename stays within one
  // directory.
  staged.back() = '~';
  struct stat st;
  // A missing target passes. NOFOLLOW reports a link as itself, so links, folders and devices are
  // refused here.
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return plat::kErrAccessDenied;
  // A staged file left by an earlier run is replaced; unlinkat removes a link, never its target.
  ::unlinkat(dir.fd, staged.c_str(), 0);
  {
    Fd out(::openat(dir.fd, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return errnoCode();
    u32 rc = writeAll(out.fd, payload);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (rc == 0 && ::fsync(out.fd) != 0) rc = errnoCode();
    if (rc) {
      ::unlinkat(dir.fd, staged.c_str(), 0);
      return rc;
    }
  }
  // The full path of the staged file, which must keep matching the name built above.
  std::string stagedFull = full.substr(0, full.size() - 1) + "~";
  u32 rc;
  if (isDefinitionsFile(name)) {
    // The rename swaps the name atomically, so a reader opens either the old or the new
    // definitions; syncing the folder then makes the swap durable. For other files the folder is
    // synced first, so that the staged name is on disk before a pending rename refers to it.
    rc = ::renameat(dir.fd, staged.c_str(), dir.fd, name.c_str()) == 0 ? 0 : errnoCode();
    if (rc == 0) ::fsync(dir.fd);
  } else {
    ::fsync(dir.fd);
    rc = addPendingRename(pendingFileOpsName(), full, stagedFull);
  }
  if (rc) {
    ::unlinkat(dir.fd, staged.c_str(), 0);
    return rc;
  }
  raiseInstallCount();
  return 0;
}

// Splits on runs of spaces and tabs and knows no quoting: /a "b c" gives three arguments, the
// quote marks staying in the last two.
std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));
  return args;
}

// Writes the payload as a program in a new private folder and starts it with the target text as
// arguments. The exit code is not passed on: 0 means the program started and, with "WAIT:", also
// ended in time.
u32 runCommand(const UpdateCommand& cmd, std::span<const u8> payload, const PackageContext& ctx) {
  char base[32] = {};
  qnscfgGetProfileString("Server", "TemporaryFileBase", "orx", base, sizeof base);
  // An empty ini value also falls back to "orx". Slashes are replaced because the prefix must stay
  // a single path component.
  std::string prefix = base[0] ? base : "orx";
  for (char& c : prefix)
    if (c == '/') c = '_';
  char temp[260] = {};
  if (u32 rc = aCreateTempPath(temp, true)) return rc;
  std::string folder = std::string(temp);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
  std::vector<char> tmpl(folder.begin(), folder.end());
  tmpl.push_back(0);
  if (!::mkdtemp(tmpl.data())) return errnoCode();  // mode 0700: nobody else can swap the program
  folder = tmpl.data();
  std::string program = folder + "/" + prefix + ".exe";
  u32 rc;
  {
    // The block closes the file before the spawn, since Linux refuses to execute a file that is
    // still open for writing.
    Fd out(::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    rc = out.fd < 0 ? errnoCode() : writeAll(out.fd, payload);
  }
  if (rc == 0) {
    // "WAIT:/s /q" starts the program with "/s" and "/q" and waits; without the prefix the whole
    // target is arguments and nobody waits.
    bool wait = plat::asciiIStartsWith(cmd.target.c_str(), "WAIT:");
    std::vector<std::string> argv{program};
    for (auto& a : splitArguments(wait ? cmd.target.substr(5) : cmd.target)) argv.push_back(std::move(a));
    pid_t pid = 0;
    rc = plat::spawnProcess(argv, {}, pid);
    if (rc == 0) {
      raiseInstallCount();
      if (wait) {
        u32 code = 0;
        // On timeout the program is killed and then waited for without a limit, so that it is
        // reaped before its files are removed.
        if (!plat::waitProcess(pid, ctx.runWaitMs, code)) {
          ::kill(pid, SIGKILL);
          plat::waitProcess(pid, plat::kInfinite, code);
          rc = 1460;
        }
      }
    }
  }
  // The started program keeps its image after the name is gone.
  ::unlink(program.c_str());
  ::rmdir(folder.c_str());
  return rc;
}

// Text ends at the first zero byte or, without one, at the payload's end, so a terminator is
// optional.
std::string payloadText(std::span<const u8> payload) {
  const u8* end = static_cast<const u8*>(std::memchr(payload.data(), 0, payload.size()));
  size_t n = end ? static_cast<size_t>(end - payload.data()) : payload.size();
  return std::string(reinterpret_cast<const char*>(payload.data()), n);
}

// Values change only below the product's own key.
bool insideProductKey(const std::string& key) {
  size_t n = std::strlen(kProductRegistryKey);
  if (key.size() < n || !plat::asciiIStartsWith(key.c_str(), kProductRegistryKey)) return false;
  if (key.size() == n) return true;
  // A sibling key that merely begins with the same text, such as the product key with "2"
  // appended, is refused here.
  if (key[n] != '\\') return false;
  for (auto& part : splitOn(key.substr(n + 1), '\\'))
    if (!isPlainPart(part)) return false;
  return true;
}

bool parseDecimal(const std::string& text, u32& out) {
  // Ten digits cannot overflow the 64-bit sum, so the range test below is exact: 4294967295 passes
  // and 4294967296 does not. Signs and blanks are refused, and out is set only on success.
  if (text.empty() || text.size() > 10) return false;
  u64 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<u64>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<u32>(v);
  return true;
}

u32 registryCommand(const UpdateCommand& cmd, std::span<const u8> payload) {
  const std::string& t = cmd.target;
  plat::HKEY root;
  if (plat::asciiIStartsWith(t.c_str(), "HKLM\\"))
    root = plat::kHKeyLocalMachine;
  else if (plat::asciiIStartsWith(t.c_str(), "HKCU\\"))
    root = plat::kHKeyCurrentUser;
  else
    return plat::kErrNotSupported;  // HKCR, HKUS and anything else: no such hive here
  // Both accepted prefixes are five characters long. The last backslash then separates the key
  // from the value name, so the key may have several levels.
  std::string rest = t.substr(5);
  size_t slash = rest.rfind('\\');
  if (slash == std::string::npos) return plat::kErrInvalidParameter;
  std::string key = rest.substr(0, slash), name = rest.substr(slash + 1);
  if (!insideProductKey(key)) return plat::kErrAccessDenied;
  // Removal opens the key without creating it, so a missing key comes back as the open's error.
  if (cmd.command & kCommandRemove) {
    plat::HKEY h = 0;
    if (u32 rc = plat::regOpenKey(root, key.c_str(), &h)) return rc;
    u32 rc = plat::regDeleteValue(h, name.c_str());
    plat::regCloseKey(h);
    return rc;
  }
  if (payload.size() > kMaxTextPayload) return plat::kErrInvalidParameter;
  std::string value = payloadText(payload);
  // The payload's prefix picks the value type: "DWORD:10" stores the number 10. The number is
  // parsed before the path is created, so a malformed one leaves no new key behind.
  if (plat::asciiIStartsWith(value.c_str(), "DWORD:")) {
    u32 number = 0;
    if (!parseDecimal(value.substr(6), number)) return plat::kErrInvalidParameter;
    if (u32 rc = aCreateRegistryPath(root, key.c_str())) return rc;
    return plat::regSetDword(root, key.c_str(), name.c_str(), number);
  }
  if (plat::asciiIStartsWith(value.c_str(), "STRING:")) {
    if (u32 rc = aCreateRegistryPath(root, key.c_str())) return rc;
    return plat::regSetString(root, key.c_str(), name.c_str(), value.substr(7));
  }
  return plat::kErrNotSupported;
}

u32 iniCommand(const UpdateCommand& cmd, std::span<const u8> payload) {
  // The first backslash splits the target, so "Server\UpdateTimeout" with the payload "600" writes
  // that key in [Server]. Both sides must be non-empty.
  size_t slash = cmd.target.find('\\');
  if (slash == std::string::npos || slash == 0 || slash + 1 == cmd.target.size())
    return plat::kErrInvalidParameter;
  if (payload.size() > kMaxTextPayload) return plat::kErrInvalidParameter;
  std::string section = cmd.target.substr(0, slash), key = cmd.target.substr(slash + 1);
  // Removal passes an empty value to the writer and ignores the payload's text.
  std::string value = (cmd.command & kCommandRemove) ? std::string() : payloadText(payload);
  // Cleared first so that an older error is not reported for this write; if the writer fails
  // without setting one, a general failure is returned.
  plat::setLastError(0);
  if (qnscfgWriteProfileString(section.c_str(), key.c_str(), value.c_str())) return 0;
  u32 rc = plat::getLastError();
  return rc ? rc : plat::kErrGenFailure;
}

}  // namespace

// Turns "rw\sub\a.dll" into the read-write folder plus "/sub/a.dll". Only the text is checked
// here; links on disk are dealt with by openFolderChain.
u32 resolveFileTarget(const std::string& target, std::string& full) {
  const char* root;
  if (plat::asciiIStartsWith(target.c_str(), "ro\\"))
    root = orxGetROFolder();
  else if (plat::asciiIStartsWith(target.c_str(), "rw\\"))
    root = orxGetRWFolder();
  else
    return plat::kErrAccessDenied;
  auto parts = splitOn(target.substr(3), '\\');
  for (auto& p : parts)
    if (!isPlainPart(p)) return plat::kErrAccessDenied;
  if (parts.back().size() < 2) return plat::kErrAccessDenied;  // the staged name must differ
  full = root;
  if (!full.empty() && full.back() != '/') full += '/';
  for (size_t i = 0; i < parts.size(); ++i) full += (i ? "/" : "") + parts[i];
  // The longest accepted name has 259 characters, leaving room for a terminating zero in a
  // 260-byte buffer.
  if (full.size() >= 260) return plat::kErrFilenameTooLong;
  return 0;
}

// The first four bytes hold the key unscrambled and the rest is decoded with it, so the key's
// range is checked before the cipher runs. The target fills bytes 4 to 263, followed by the
// command at 264. On failure out is only partly filled, though its record can still be logged.
u32 decodeCommandRecord(const u8* scrambled, UpdateCommand& out) {
  std::memcpy(out.record, scrambled, kCommandRecordSize);
  out.key = le::rd32(out.record);
  if (out.key > kMaxScrambleKey) return plat::kErrInvalidData;
  aSimpleCipher(out.record + 4, kCommandRecordSize - 4, out.key);
  const char* text = reinterpret_cast<const char*>(out.record + 4);
  const void* nul = std::memchr(text, 0, 260);
  if (!nul) return plat::kErrInvalidData;
  out.target.assign(text, static_cast<const char*>(nul) - text);
  out.command = le::rd32(out.record + 264);
  out.versionLow = le::rd32(out.record + 272);
  out.versionHigh = le::rd32(out.record + 276);
  out.payloadSize = le::rd32(out.record + 304);
  return 0;
}

u32 walkUpdatePackage(std::span<const u8> image, const CommandRunner& run, CLogSession* log) {
  if (image.size() < kPackageStampSize) return 0;
  // Every record is checked before the first command runs: a package whose records do not line
  // up changes nothing, rather than leaving the commands before the bad record carried out.
  for (size_t pos = kPackageStampSize; image.size() - pos >= kCommandRecordSize;) {
    UpdateCommand cmd;
    u32 rc = decodeCommandRecord(image.data() + pos, cmd);
    pos += kCommandRecordSize;
    // Comparing with the remaining bytes avoids a sum that could overflow. In a 400-byte image the
    // first record ends at 324, leaving 76: a payload of 77 is refused.
    if (rc == 0 && cmd.payloadSize > image.size() - pos) rc = plat::kErrInvalidData;
    if (rc) {
      alogUpdCmdInfo(log, rc, cmd.record);
      return rc;  // the rest of the package cannot be trusted to line up
    }
    pos += cmd.payloadSize;
  }
  size_t pos = kPackageStampSize;
  u32 result = 0;
  std::vector<u8> payload;
  while (image.size() - pos >= kCommandRecordSize) {
    UpdateCommand cmd;
    // The first pass accepted these same bytes, so the result needs no second check.
    decodeCommandRecord(image.data() + pos, cmd);
    pos += kCommandRecordSize;
    // The cipher works in place and the image is read-only, so each payload is decoded in a copy.
    payload.assign(image.begin() + static_cast<std::ptrdiff_t>(pos),
                   image.begin() + static_cast<std::ptrdiff_t>(pos + cmd.payloadSize));
    aSimpleCipher(payload.data(), static_cast<u32>(payload.size()), cmd.key);
    u32 low = cmd.command & ~kCommandRemove;
    // The remove bit is masked off before the range test. An unknown kind fails only its own
    // record, because the sizes are known to line up.
    u32 rc = low <= kCmdIni ? run(cmd, payload) : plat::kErrInvalidParameter;
    alogUpdCmdInfo(log, rc, cmd.record);
    // Later commands still run after a failure, and the first real one is kept: results 0, 1460,
    // 5, 13 return 5.
    if (rc != 0 && rc != 1460 && result == 0) result = rc;
    pos += cmd.payloadSize;
  }
  return result;
}

u32 runUpdateCommand(const UpdateCommand& cmd, std::span<const u8> payload, const PackageContext& ctx) {
  // The remove bit is masked only to choose the handler; handlers receive the full command and
  // test the bit themselves. Running a program has no removal form.
  switch (cmd.command & ~kCommandRemove) {
    case kCmdFile:
      return fileCommand(cmd, payload);
    case kCmdRun:
      if (cmd.command & kCommandRemove) return plat::kErrInvalidParameter;
      return runCommand(cmd, payload, ctx);
    case kCmdRegistry:
      return registryCommand(cmd, payload);
    case kCmdIni:
      return iniCommand(cmd, payload);
    default:
      return plat::kErrInvalidParameter;
  }
}

// The 16-bit number at offset 2 must fit in what follows the four-byte header: a 40-byte resource
// allows up to 36. Testing for four bytes first keeps that subtraction from wrapping.
bool definitionsImageReadable(std::span<const u8> image) {
  std::span<const u8> data;
  if (qn::findPeResource(image, qn::PeResourceId(QDF_RESOURCE_TYPE),
                         qn::PeResourceId(u16{QDF_RESOURCE_ID}), &data) != 0 ||
      data.size() < 4)
    return false;
  // The header the server and the consoles read the definitions' version and date from.
  return qn::le::rd16(data.data() + 2) <= data.size() - 4;
}

u32 readWholeFile(const std::string& name, u64 maxSize, std::vector<u8>& out) {
  Fd f(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errnoCode();
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return errnoCode();
  if (!S_ISREG(st.st_mode)) return plat::kErrAccessDenied;
  // Refused before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<u64>(st.st_size) > maxSize) return 223;  // file too large
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoCode();
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // If the file shrank while being read, out is cut to the bytes received; growth beyond the size
  // first seen is not read.
  out.resize(done);
  return 0;
}

u32 processUpdatePackage(const std::string& packageFile, const PackageContext& ctx) {
  // An existing folder is fine, but its parent must already exist because mkdir makes a single
  // level.
  if (::mkdir(ctx.workingFolder.c_str(), 0700) != 0 && errno != EEXIST) return errnoCode();
  // The stamp check comes first, so a package that fails it is neither loaded nor walked.
  if (u32 rc = aCheckDataFileValidity(packageFile.c_str())) return rc;
  std::vector<u8> image;
  // The 2 GiB limit keeps payload sizes within the 32 bits the cipher call takes.
  if (u32 rc = readWholeFile(packageFile, u64{1} << 31, image)) return rc;
  return walkUpdatePackage(
      image, [&](const UpdateCommand& cmd, std::span<const u8> payload) { return runUpdateCommand(cmd, payload, ctx); },
      ctx.log);
}

}  // namespace qn::refresh
