// QnEngine: the scanning server. Runs as a service with "/ServiceStart", installs or removes the
// service with "/ServiceInstall" / "/ServiceUninstall", and runs as a plain process otherwise
// (SIGINT and SIGTERM then end it in order). Exit 1152 when a server already runs: the running
// server holds an instance lock that no client opens, and a second start touches nothing else.
// The event stays what clients test; one they still hold from a server that was killed is taken
// over and reset, so such a client never keeps a restarted server out.
// "/SetPassword USER [GROUP]" sets an account's password (read from standard input) while no
// server runs: how a fresh installation's Administrator and SpecialUser get theirs.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/action_journal.h"
#include "core/binlog.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/initlog.h"
#include "core/server_cfg.h"
#include "core/service.h"
#include "core/startup.h"
#include "core/temp_files.h"
#include "engine/engine_server.h"
#include "engine/rpc_transport.h"
#include "platform/win/named_object.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

constexpr u32 kErrServerRuns = 1152;
constexpr char kInstanceLockName[] = "q32Engin.lck";
// How long a start waits for the lock of a server that has just ended (killed processes' locks are
// dropped a little after they were reaped); a live server keeps it, and the start then gives up.
constexpr u32 kInstanceGraceMs = 3000;

void stopControl() { qn::engine::QnEngineStop(); }
bool startCheck() {
  plat::setLastError(0);
  return true;
}

// The first line of standard input; on a terminal asked for without echo.
std::string readPassword(const std::string& account) {
  termios saved{};
  const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    std::fprintf(stderr, "New password for %s: ", account.c_str());
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int setPassword(const std::string& user, const std::string& group) {
  std::string password = readPassword(user);
  u32 rc = qn::engine::setAccountPassword(user, group, password);
  std::fill(password.begin(), password.end(), '\0');
  if (rc == plat::kErrInvalidParameter)
    std::fprintf(stderr, "QnEngine: an empty password is not set\n");
  else if (rc == plat::kErrFileNotFound)
    std::fprintf(stderr, "QnEngine: no account %s\n", user.c_str());
  else if (rc != 0)
    std::fprintf(stderr, "QnEngine: the users file in %s was not written (error %u)\n",
                 orxGetRWFolder(), rc);
  else
    std::fprintf(stderr, "QnEngine: the password of %s is set\n", user.c_str());
  return static_cast<int>(rc);
}

}  // namespace

int main(int argc, char** argv) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // With TZ unset the C library looks at /etc/localtime again on every local-time conversion, and
  // libzip converts one for every archive entry it reads: pinned to that file, it is read once.
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  std::string why;
  if (u32 rc = plat::ensureRuntimeDirectory(&why)) {
    std::fprintf(stderr, "QnEngine: %s\n", why.c_str());
    return static_cast<int>(rc);
  }
  {
    // The local users the server admits: the members of [Server] LocalUsersGroup.
    char group[260] = {};
    qnscfgGetProfileString("Server", "LocalUsersGroup", "", group, sizeof group);
    if (plat::shareRuntimeDirectory(group, &why) != 0)
      std::fprintf(stderr, "QnEngine: %s\n", why.c_str());
  }
  // A directory someone else made in our place is passed over, and that is said.
  const std::string runtimeNote = plat::runtimeDirectoryNote();
  if (!runtimeNote.empty()) std::fprintf(stderr, "QnEngine: %s\n", runtimeNote.c_str());
  auto instance = plat::InstanceLock::acquire(kInstanceLockName, kInstanceGraceMs);
  if (!instance) {
    u32 err = plat::getLastError();
    // Said for every command: a second `make run` or start by hand otherwise ends without a word.
    if (err == plat::kErrAlreadyExists)
      std::fprintf(stderr, "QnEngine: a server runs on this data; stop it first\n");
    return err == plat::kErrAlreadyExists ? kErrServerRuns : static_cast<int>(err);
  }
  if (argc >= 3 && argc <= 4 && plat::asciiIEquals(argv[1], "/SetPassword"))
    return setPassword(argv[2], argc == 4 ? argv[3] : "");
  // Before the server starts (the unit's ExecStartPre, orxStartServer): the file operations
  // queued for its next start, while the instance lock keeps any server out.
  if (argc == 2 && plat::asciiIEquals(argv[1], "/PendingFileOps"))
    return static_cast<int>(aRunPendingFileOperations());
  auto serverEvent = plat::NamedEvent::create(qn::kServerEventName, true, false);
  if (!serverEvent) return static_cast<int>(plat::getLastError());
  if (!serverEvent->created()) serverEvent->reset();

  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  bool service = false;
  for (const char* sw : {"/ServiceStart", "/ServiceInstall", "/ServiceUninstall"})
    service = service || plat::asciiIEquals(commandLine, sw);
  if (!service) qn::catchStopSignals(stopControl);

  u32 rc = qncoreInitialize(nullptr, true, nullptr);
  if (rc != 0) return static_cast<int>(rc);
  // A server killed during a move or delete left it half done: finished or undone before any
  // client can ask for anything.
  qn::finishInterruptedActions();
  qn::engine::setTransportFactory(qn::engine::makeRpcTransport);

  std::string logName = (std::filesystem::path(orxGetLOGFolder()) / "Quarn32.log").string();
  CLogSession* log = alogStart(logName.c_str(), false);
  alogSetServerLog(log);
  alogLogInfo(log, "Quarn32 Kernel log file");
  alogThreadInfo(log, "QnEngine Startup Thread", 1);
  for (const char* f : {"QnEngine", "libQnCore.so", "QnUnpack.so", "QnRefresh", "QnIntegDb.so",
                        "libQnLink.so", "QnSupport"})
    alogFileInfo(log, (std::filesystem::path(orxGetROFolder()) / f).string().c_str());
  if (!runtimeNote.empty()) {
    alogLogInfo(log, runtimeNote.c_str());
    qnscfgWriteInitFile(INITLOG_CFG_TEXT, "RuntimeDirectory", plat::runtimeDirectory().c_str());
  }
  char temp[260] = {};
  aCreateTempPath(temp, false);
  alogLogInfo(log, (std::string("Quarn32 Temporary folder is ") + temp).c_str());

  SServiceData data{};
  data.serviceName = kServerServiceName;
  data.commandLine = commandLine.c_str();
  data.dependencies = "";
  data.mainCallback = qn::engine::QnEngineMain;
  data.stopCallback = stopControl;
  data.shutdownCallback = stopControl;
  data.initCallback = startCheck;
  rc = aService(&data);
  if (rc == 0) rc = qn::engine::engineResult();

  alogThreadInfo(log, "QnEngine Startup Thread", 0);
  alogSetServerLog(nullptr);
  alogStop(&log);
  qncoreClose(true);
  serverEvent.reset();
  instance.reset();
  return static_cast<int>(rc);
}
