/*
 * Fetches an update, checks it and puts it in place, for a numbered kind or an install address.
 * The arguments become a RefreshCommand; runRefresh then opens the log, takes the locks and lets a
 * Run do the work. A Run prepares its folders, retrieves stamp, update and signature in that
 * order, and carries out the package or hands the file to the scanning server. The new stamp is
 * recorded only after that succeeded, so a failed run can be repeated. The words for a failure
 * travel back in Run::why.
 */
#include "maint/refresh/refresh.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/binlog.h"
#include "core/exit_status.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/qdf.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/system_info.h"
#include "core/temp_files.h"
#include "maint/refresh/transfer.h"
#include "maint/refresh/update_check.h"
#include "maint/refresh/update_package.h"
#include "platform/win/event_log.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"

namespace qn::refresh {
namespace {

// Indexed by kind. Kind 2 has no section, so "/update=2" is not accepted and code that runs for a
// parsed kind can rely on a name.
constexpr const char* kSections[kKindCount] = {"SecurityUpdate", "TaskUpdate", nullptr,
                                               "FileUpdate",     "QnsUpdate",  "SPUpdate"};
constexpr u32 kUpdateRunning = 0x100;
// Without this bit in its dwCheck, a kind may be started only with -gui.
constexpr u32 kCheckCommandLine = 0x4;
constexpr u32 kMaxStampBytes = 64;
constexpr u32 kMaxSignatureBytes = 1024;

std::string errorWords(u32 rc) {
  const char* text = plat::win32ErrorText(rc);
  return (text ? std::string(text) : std::string("error")) + " (" + std::to_string(rc) + ")";
}

void report(const std::string& text) {
  plat::reportEvent("Quarn32", plat::EventSeverity::kError, "QnRefresh: " + text);
}

std::string iniText(const char* section, const char* key) {
  char buf[1024] = {};
  qnscfgGetProfileString(section, key, "", buf, sizeof buf);
  return buf;
}

// OFD record locks in the runtime directory: they go with the process, so a crash frees them.
class RunLock {
 public:
  // Closing the descriptor frees the lock, so a lock lasts as long as its RunLock object.
  ~RunLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  u32 open(const char* name) {
    if (u32 rc = plat::ensureRuntimeDirectory()) return rc;
    if (!plat::objectPath(name, path_)) return plat::kErrInvalidName;
    // Never a lock file another member of the runtime directory's group made: holding it, he would
    // keep every update waiting or refused.
    fd_ = plat::openOwnLockFile(path_, 0600);
    return fd_ < 0 ? plat::win32FromErrno(errno) : 0;
  }
  // Held on the file under the name, not on one another run took the name back from.
  bool lock(short type, bool wait) {
    // The range fields of fl stay zero, which locks the whole file; l_pid must also be zero for
    // this kind of lock. With wait the call blocks until the lock is free, without it a held lock
    // fails at once.
    return plat::lockOwnLockFile(path_, 0600, fd_, [&](int fd) {
             struct flock fl {};
             fl.l_type = type;
             fl.l_whence = SEEK_SET;
             return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0 ? 0 : errno;
           }) == 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Trouble with the launcher is only reported to the event log; the result of the update does not
// change.
void startLauncher(const char* argument) {
  std::string launcher = std::string(orxGetROFolder());
  if (!launcher.empty() && launcher.back() != '/') launcher += '/';
  launcher += "QnLaunch32";
  if (::access(launcher.c_str(), X_OK) != 0) {
    report(std::string("QnLaunch32 is not installed; not run with ") + argument);
    return;
  }
  pid_t pid = 0;
  if (plat::spawnProcess({launcher, argument}, {}, pid) != 0)
    report("QnLaunch32 could not be started");
}

// Tells the scanning server the path of an update file in one message. What was started is ended
// in reverse order also after a failure: session, client, library. A client that did not start
// leaves only the library to free.
u32 notifyServerOfUpdate(int kind, const std::string& file) {
  if (sclInitLibrary(false) != 0) return plat::kErrAccessDenied;
  u32 rc = sclInitClient(nullptr, 1, 5000);
  if (rc == 0) {
    // The installation's own password (set up at install); there is no built-in one.
    std::string password = iniText("Server", "SpecialUserPassword");
    MessageBody reply{};
    // sclLogin gives only a session or 0, so the reason is read from the last error. It is cleared
    // first, so that an older error is not taken for this one; if it is still 0 afterwards, access
    // denied stands in.
    plat::setLastError(0);
    u32 session = sclLogin(nullptr, "SpecialUser", "", password.c_str(), &reply);
    // The password is not kept longer than the login needs it.
    std::fill(password.begin(), password.end(), '\0');
    if (!session) {
      rc = plat::getLastError();
      if (rc == 0) rc = plat::kErrAccessDenied;
    } else {
      MessageBody body =
          MessageBody::request(kind == 0 ? MSG_SECURITY_UPDATE : MSG_TASK_UPDATE, 292, 1);
      body.setSession(session);
      std::strncpy(reinterpret_cast<char*>(body.bytes + kUpdatePath), file.c_str(),
                   kUpdatePathSize - 1);
      rc = sclSendMessage(session, &body);
      sclLogout(session);
    }
    sclFreeClient(false);
  }
  sclFreeLibrary();
  return rc;
}

// Holds the state of one update. The command and the options are kept by reference, so both must
// outlive it.
struct Run {
  Run(const RefreshCommand& c, const RefreshOptions& o, CLogSession* l)
      : cmd(c), options(o), log(l) {}
  const RefreshCommand& cmd;
  const RefreshOptions& options;
  CLogSession* log;
  UpdStruct own{};
  // Set by prepare() to the kind's entry in the server configuration, or to own for an install,
  // which belongs to no kind.
  UpdStruct* entry = nullptr;
  const char* section = "";
  std::string address, working, keep;
  std::string privateFolder, localUpdate, localStamp, localSignature;
  u32 newStamp = 0;
  // The raw bytes are kept beside the number read from them, because the signature covers them
  // too.
  std::vector<u8> stampImage;
  std::string why;  // what went wrong, in words, for whoever asked for the update

  // The first text stays, being nearest to the cause; later callers up the chain cannot replace
  // it. The code is returned unchanged, so the call can stand in a return.
  u32 fail(u32 rc, std::string text) {
    if (why.empty()) why = std::move(text);
    return rc;
  }

  // Brings one file into the private folder. A failed transfer removes what it left there, and the
  // texts use addressForLog rather than the address itself.
  u32 fetch(const std::string& source, const std::string& local, const TransferLimits& limits) {
    u32 rc = isInternetAddress(source) ? fetchAddress(source, local, limits)
                                       : copyLocalFile(source, local, limits);
    if (rc) {
      alogOperationResultInfo(log, rc, addressForLog(source).c_str());
      ::unlink(local.c_str());
      fail(rc, addressForLog(source) + " could not be fetched: " + errorWords(rc));
    }
    return rc;
  }

  // Accepts only a stamp greater than both the entry's and the one in the configuration section.
  // With 100 in the entry and 120 in the section, a source stamp of 120 ends with 1460 and 121
  // goes on.
  u32 checkStamp() {
    if (u32 rc = readWholeFile(localStamp, kMaxStampBytes, stampImage); rc) return rc;
    u32 stamp = 0;
    if (u32 rc = parseStampFile(stampImage, stamp); rc) {
      alogLogInfo(log, "Time Stamp file problem");
      return fail(rc, "the stamp file beside the update is damaged");
    }
    u32 last = entry->dwStamp;
    // An install has kind -1 and no section. Its own entry starts at 0, so there a stamp above 0
    // is new enough.
    if (cmd.kind >= 0) {
      std::string text = iniText(section, "Stamp");
      u32 recorded = static_cast<u32>(std::strtoul(text.c_str(), nullptr, 10));
      if (recorded > last) last = recorded;
    }
    if (last >= stamp) {
      alogLogInfo(log, "Time stamp is NOT newer");
      return fail(1460,
                  "the source holds no newer update than the one installed (its stamp is "
                  "not newer)");
    }
    newStamp = stamp;
    return 0;
  }

  // The stamp is fetched and compared first, so a source with nothing new costs one small transfer
  // and the update itself is not loaded.
  u32 retrieve() {
    std::string source = address;
    if (plat::asciiIStartsWith(source, "file://")) source = source.substr(7);
    bool internet = isInternetAddress(source);
    if (!internet && source.find("://") != std::string::npos)
      return fail(plat::kErrNotSupported, "the address " + addressForLog(source) +
                                              " is neither a folder nor an http, https, ftp or "
                                              "ftps address");
    alogUpdProtocolInfo(log, internet ? 0 : 1);
    if (internet && !qnscfgIsFlags(SrvFlag::UpdateUseInternet))
      return fail(plat::kErrNotSupported,
                  "updates from the Internet are not allowed ([Server] UpdateUseInternet)");
    TransferLimits limits = configuredTransferLimits();
    if (u32 rc = fetch(stampSourceFor(source), localStamp, limits)) return rc;
    if (u32 rc = checkStamp()) return rc;
    if (u32 rc = fetch(source, localUpdate, limits)) return rc;
    // Only the size limit differs for the signature; the other limits stay as configured.
    TransferLimits sigLimits = limits;
    sigLimits.maxBytes = kMaxSignatureBytes;
    if (u32 rc = fetch(source + ".sig", localSignature, sigLimits)) {
      report("update " + addressForLog(source) + " has no signature (" + std::to_string(rc) +
             "); not used");
      // Set directly and not through fail(), because fetch() has already filled why and its text
      // would stay.
      why = "the update has no signature (" + addressForLog(source) + ".sig)";
      return kErrInvalidImageHash;
    }
    std::vector<u8> update, signature;
    if (u32 rc = readWholeFile(localUpdate, limits.maxBytes, update)) return rc;
    if (u32 rc = readWholeFile(localSignature, kMaxSignatureBytes, signature)) return rc;
    // The check covers the stamp bytes that checkStamp() read and the local copy of the update.
    // process() goes on with that same copy and does not fetch again.
    if (verifyUpdateSignature(stampImage, update, signature, configuredUpdateKeys()) != 0) {
      report("update " + addressForLog(source) + " is not signed by a configured key; not used");
      return fail(kErrInvalidImageHash,
                  "the update was damaged on the way, or is not signed by a key registered on "
                  "this computer (UpdatePublicKeys); the installed one is kept");
    }
    // A copy is kept only of an update that passed the signature check, and a failed copy does not
    // fail the update.
    if (!keep.empty()) {
      aCopyFile(localUpdate.c_str(), keep.c_str(), false);
      // The dot counts only behind the last slash. "/srv/copy.tmd" puts the stamp into
      // "/srv/copy.tm"; "/srv/v1.2/copy" has its dot in a folder name, so no stamp is copied.
      size_t dot = keep.rfind('.'), slash = keep.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        aCopyFile(localStamp.c_str(), (keep.substr(0, dot) + ".tm").c_str(), false);
    }
    return 0;
  }

  // Copies the update under a temporary name into the working folder and sends that name to the
  // server. The copy is removed whatever the answer was, so the server has it only until the
  // message call returns.
  u32 handOver() {
    if (!qnscfgIsServerRunning())
      return fail(kErrServiceNotActive, "the scanning server does not run");
    // The server takes these files only from the kind's working folder.
    if (::mkdir(working.c_str(), 0700) != 0 && errno != EEXIST) return plat::win32FromErrno(errno);
    char name[260] = {};
    if (u32 rc = aCreateTempNameEx(name, "upd", working.c_str())) return rc;
    u32 rc = aCopyFile(localUpdate.c_str(), name, false);
    if (rc == 0) rc = notifyServerOfUpdate(cmd.kind, name);
    ::unlink(name);
    return rc;
  }

  // Installs and the kinds from 3 up are packages carried out here; kinds 0 and 1 go to the
  // scanning server as a file.
  u32 process() {
    if (cmd.install || cmd.kind >= 3) {
      PackageContext ctx;
      ctx.workingFolder = working;
      ctx.log = log;
      ctx.runWaitMs = options.runWaitMs;
      u32 rc = processUpdatePackage(localUpdate, ctx);
      if (rc == kErrNotDefinitions)
        return fail(rc,
                    "the definitions file in the update is damaged or is none; the installed "
                    "definitions are kept");
      return rc ? fail(rc, "the update package could not be carried out: " + errorWords(rc)) : 0;
    }
    u32 rc = handOver();
    return rc ? fail(rc, "the scanning server did not take the update: " + errorWords(rc)) : 0;
  }

  // Fills in where the update comes from and where it goes, then makes the private folder. The
  // other steps rely on entry and the three local paths set here, so it has to run first.
  u32 prepare() {
    if (cmd.install) {
      own.dwCheck = 0x2 | 0x4 | 0x20;
      entry = &own;
      address = cmd.address;
      working = cmd.working;
      keep = cmd.keep;
    } else {
      entry = &globalServerCfg->UpdStruct[cmd.kind];
      section = kSections[cmd.kind];
      address = iniText(section, "Address");
      working = iniText(section, "Working");
      keep = iniText(section, "KeepFiles");
    }
    // The expanded address is used only when the expansion worked and gave some text; otherwise
    // the address stays as configured.
    char expanded[4096] = {};
    if (aExpandSymbolicPath(expanded, address.c_str()) == 0 && expanded[0]) address = expanded;
    char temp[260] = {};
    if (u32 rc = aCreateTempPath(temp, true)) return rc;
    if (working.empty()) working = temp;
    // The folders are logged before the tests below, so the log of a refused run shows what it was
    // set to use.
    alogUpdFolderInfo(log, 1, addressForLog(address).c_str());
    alogUpdFolderInfo(log, 2, working.c_str());
    alogUpdFolderInfo(log, 3, keep.c_str());
    if (!cmd.install && !(entry->dwCheck & kCheckCommandLine) && !cmd.gui)
      return fail(RC_UPDATE_REFUSED,
                  "updates of this kind may not be started from the command line");
    if (address.empty())
      return fail(plat::kErrInvalidParameter,
                  std::string("no source is set for this update ([") + section + "] Address)");
    std::string folder = std::string(temp);
    if (folder.back() != '/') folder += '/';
    folder += "updXXXXXX";
    // mkdtemp writes the chosen name over the X letters, so it needs a writable copy with a
    // closing zero. The folder it makes has mode 0700.
    std::vector<char> tmpl(folder.begin(), folder.end());
    tmpl.push_back(0);
    if (!::mkdtemp(tmpl.data())) return plat::win32FromErrno(errno);
    // Set only once the folder exists, since cleanUp() takes an empty name to mean that there is
    // nothing to remove.
    privateFolder = tmpl.data();
    localUpdate = privateFolder + "/update";
    localStamp = privateFolder + "/stamp";
    localSignature = privateFolder + "/signature";
    return 0;
  }

  void cleanUp() {
    if (privateFolder.empty()) return;
    // With an error code remove_all reports failures there instead of throwing, and a folder that
    // cannot be removed does not change the result.
    std::error_code ec;
    std::filesystem::remove_all(privateFolder, ec);
  }

  u32 go() {
    u32 rc = prepare();
    if (rc == 0) {
      // The flag is set and cleared atomically, so a change made to another bit of the same word
      // at that moment is not lost. It marks the retrieval only and is off again before process()
      // starts.
      __atomic_or_fetch(&entry->dwCheck, kUpdateRunning, __ATOMIC_SEQ_CST);
      rc = retrieve();
      __atomic_and_fetch(&entry->dwCheck, ~kUpdateRunning, __ATOMIC_SEQ_CST);
      alogOperationResultInfo(log, rc, "Update Retrieve Data");
      if (rc == 0) {
        rc = process();
        alogOperationResultInfo(log, rc, "Update Process Retrieved Data");
      }
      if (rc == 0) {
        // Both places that checkStamp() reads are brought up to date; an install has no section
        // and sets only its own entry.
        entry->dwStamp = newStamp;
        if (!cmd.install)
          qnscfgWriteProfileString(section, "Stamp", std::to_string(newStamp).c_str());
      }
    }
    cleanUp();
    return rc;
  }
};

bool iequals(const std::string& a, const char* b) { return plat::asciiIEquals(a, b); }

// The date of the installed definitions as their header gives it, empty when unreadable.
std::string definitionsDate() {
  u8 header[QDF_HEADER_SIZE] = {};
  if (orxReadQDFHeader(header, sizeof header) != 0) return {};
  return std::string(reinterpret_cast<const char*>(header + 8), 10);
}

// A run's outcome in words.
std::string outcomeWords(const RefreshCommand& cmd, u32 rc, const std::string& why) {
  // A failure without words of its own falls back on the text for its code.
  if (rc != 0) return why.empty() ? errorWords(rc) : why;
  if (cmd.kind == 4) {
    const std::string date = definitionsDate();
    if (!date.empty())
      return "the virus definitions of " + date +
             " are installed; the scanning server uses them from its next start";
  }
  return cmd.install ? "installed" : "updated";
}

// The outcome of a kind's run in its section, for the consoles that asked for it: the result,
// its words and when the run ended (the consoles wait for that value to change).
void recordResult(int kind, u32 rc, const std::string& why) {
  // The kind must be one with a section, which holds for those that parseRefreshArguments accepts.
  // The time is written last: a console that sees it change finds the other two values already
  // there.
  const char* section = kSections[kind];
  qnscfgWriteProfileString(section, "LastResult", std::to_string(rc).c_str());
  qnscfgWriteProfileString(section, "LastResultText", why.c_str());
  qnscfgWriteProfileString(section, "LastResultTime", std::to_string(std::time(nullptr)).c_str());
}

}  // namespace

const char* kindSection(int kind) {
  return kind >= 0 && kind < kKindCount ? kSections[kind] : nullptr;
}

// Words that are not understood are skipped. A valid /update wins over /install in whatever order
// they come, and without either the result is an invalid parameter.
u32 parseRefreshArguments(const std::vector<std::string>& args, RefreshCommand& out) {
  out = RefreshCommand{};
  bool haveUpdate = false, haveInstall = false;
  std::string install;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    std::string body = arg.substr(1);
    size_t eq = body.find('=');
    // Without an equals sign eq is npos, so name takes the whole word and value stays empty.
    std::string name = body.substr(0, eq),
                value = eq == std::string::npos ? "" : body.substr(eq + 1);
    if (iequals(name, "gui") && eq == std::string::npos) {
      out.gui = true;
    } else if (iequals(name, "update") && eq != std::string::npos) {
      int kind = -1;
      // One digit is taken as the number, anything else is compared with the section names without
      // regard to case: "4" and "qnsupdate" both give kind 4. "10" matches neither, and the
      // argument then counts for nothing.
      if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
        kind = value[0] - '0';
      } else {
        for (int k = 0; k < kKindCount; ++k)
          if (kSections[k] && iequals(value, kSections[k])) kind = k;
      }
      if (kind >= 0 && kind < kKindCount && kSections[kind]) {
        out.kind = kind;
        haveUpdate = true;
      }
    } else if (iequals(name, "install") && eq != std::string::npos && !value.empty()) {
      install = value;
      haveInstall = true;
    }
  }
  if (haveUpdate) return 0;
  if (!haveInstall) return plat::kErrInvalidParameter;
  out.install = true;
  // "A;B;C" gives address A, working folder B and copy C; further semicolons stay part of C.
  // "A;;C" leaves the working folder empty, and prepare() then uses the temporary one.
  size_t a = install.find(';');
  out.address = install.substr(0, a);
  if (a != std::string::npos) {
    size_t b = install.find(';', a + 1);
    out.working = install.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) out.keep = install.substr(b + 1);
  }
  return out.address.empty() ? plat::kErrInvalidParameter : 0;
}

// The stamp lies beside the update: "/u/pack.tmd" gives "/u/pack.tm". A dot in a folder name or at
// the start of the file name is no ending, so "/u.d/pack" gives "/u.d/pack.tm" and "/u/.tmd" gives
// "/u/.tmd.tm".
std::string stampSourceFor(const std::string& source) {
  size_t cut = source.find_last_of("/\\");
  size_t start = cut == std::string::npos ? 0 : cut + 1;
  size_t dot = source.rfind('.');
  if (dot != std::string::npos && dot > start) return source.substr(0, dot) + ".tm";
  return source + ".tm";
}

u32 runRefresh(const RefreshCommand& cmd, const RefreshOptions& options, std::string* outcome) {
  if (!globalServerCfg) return plat::kErrNotReady;
  CLogSession* log = nullptr;
  if (qnscfgIsFlags(SrvFlag::UseUpdLog)) {
    char name[260] = {};
    if (aCreateTempNameEx(name, "upd", orxGetLOGFolder()) == 0) {
      std::string logName = name;
      ::unlink(name);
      // The temporary file served only to find an unused name. Its ending is cut off and the
      // configured log file type put in its place.
      size_t dot = logName.rfind('.'), slash = logName.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        logName.resize(dot);
      logName += std::string(".") + globalServerCfg->szLogFileType;
      log = alogStart(logName.c_str(), true);
      alogLogInfo(log, "Quarn32 Update log file");
    }
  }
  RunLock all;
  // Each run holds a share of this lock until it returns. At the end it asks for the whole lock,
  // which it gets only when no other run still has a share, so the launcher is not started while
  // others work. A run that got no share leaves the launcher alone.
  bool counted = all.open("qnrefresh.run") == 0 && all.lock(F_RDLCK, true);
  // The count is lowered again near the end, so no return may be added between the two places.
  __atomic_add_fetch(&globalServerCfg->dwUpdateProcessCount, 1, __ATOMIC_SEQ_CST);
  alogUpdTypeInfo(log, cmd.install ? 7 : static_cast<u32>(cmd.kind));
  if (!cmd.install) alogUpdStructInfo(log, static_cast<u32>(cmd.kind));

  u32 rc;
  std::string why;
  RunLock kindLock;
  // There is one lock for each kind and one shared by the installs. Different kinds can run side
  // by side, while a second run of the same kind is refused at once instead of waiting.
  std::string lockName =
      "qnrefresh.kind" + std::string(cmd.install ? "i" : std::to_string(cmd.kind));
  if ((rc = kindLock.open(lockName.c_str())) == 0) {
    if (!kindLock.lock(F_WRLCK, false)) {
      rc = plat::kErrSharingViolation;  // another run of this kind is under way
      why = "another update of this kind is under way";
    } else {
      Run run(cmd, options, log);
      rc = run.go();
      why = run.why;
    }
  }
  // From here on why holds the words for success as well, and the same text goes to the section
  // and to the caller.
  why = outcomeWords(cmd, rc, why);
  if (!cmd.install) recordResult(cmd.kind, rc, why);
  if (outcome) *outcome = why;
  // Only the last run to end starts the launcher; the lock tells, even after a crashed run.
  if (rc == 0 && counted && all.lock(F_WRLCK, false) &&
      __atomic_exchange_n(&globalServerCfg->dwUpdateInstallCount, 0u, __ATOMIC_SEQ_CST) != 0)
    startLauncher("/upd");
  __atomic_sub_fetch(&globalServerCfg->dwUpdateProcessCount, 1, __ATOMIC_SEQ_CST);
  globalServerCfg->dwLastUpdateResult = rc;
  alogOperationResultInfo(log, rc, "qnRefresh process");
  if (log) alogStop(&log);
  return rc;
}

int refreshMain(int argc, char** argv) {
  struct sigaction sa {};
  // SIGTERM only asks the transfer to stop, so the run can still remove its private folder, record
  // its result and lower the process count. No SA_RESTART is set, so a blocking call may return
  // early with EINTR.
  sa.sa_handler = [](int) { requestTransferStop(); };
  ::sigaction(SIGTERM, &sa, nullptr);
  qncoreInitialize(nullptr, false, nullptr);
  std::vector<std::string> args(argv + 1, argv + argc);
  RefreshCommand cmd;
  u32 rc = parseRefreshArguments(args, cmd);
  if (rc != 0) {
    std::fprintf(stderr,
                 "usage: QnRefresh /update=<kind: 0, 1, 3, 4, 5 or its section, e.g. QnsUpdate> | "
                 "/install=<address>[;<working folder>[;<copy>]]\n");
    startLauncher("/Help=qnRefresh");
    // The configuration may be absent here; runRefresh makes the same test for itself before it
    // uses it.
    if (globalServerCfg) globalServerCfg->dwLastUpdateResult = rc;
  } else {
    // Whoever started it by hand reads the outcome here; the consoles read it from the section.
    std::string outcome;
    rc = runRefresh(cmd, {}, &outcome);
    if (rc)
      std::fprintf(stderr, "QnRefresh: not updated: %s\n",
                   (outcome.empty() ? errorWords(rc) : outcome).c_str());
    else
      std::printf("QnRefresh: %s\n", outcome.c_str());
  }
  // The library is closed after the last use of globalServerCfg.
  qncoreClose(false);
  return qnExitStatus(rc);
}

}  // namespace qn::refresh
