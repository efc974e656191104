// A service manager for tests: unit files as the real one writes them, but start runs the unit's
// command itself with a notice socket of its own, stop sends SIGTERM, and every state the service
// went through is kept in order.
#pragma once
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "platform/win/service_manager.h"
#include "platform/win/spawn.h"

namespace qntest {

// start() runs the command and hands its notice socket to watch() on a thread of its own, which
// turns notices into states until the process ends. start, stop, query, the getters and watch take
// m_ for the state they share. One object follows one process at a time, whatever the unit's name.
class FakeServiceManager : public plat::ServiceManager {
 public:
  explicit FakeServiceManager(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  ~FakeServiceManager() override {
    // The thread uses this object's members and ends only when the process does, so the process is
    // killed first and the thread joined before the members go away.
    if (watcher_.joinable()) {
      if (pid_ > 0) ::kill(pid_, SIGKILL);
      watcher_.join();
    }
  }

  u32 install(const plat::ServiceUnit& unit) override {
    u32 rc = plat::ServiceManager::install(unit);
    // Remembered only after the unit was really installed, so start() needs no file for it.
    if (rc == 0) commands_[unit.unitName] = unit.execStart;
    return rc;
  }

  u32 start(const std::string& unit) override {
    if (!installed(unit)) return 1060;
    // A unit that was not installed through this object has its command read from the unit file.
    if (!commands_.count(unit)) commands_[unit] = execStartOf(unit);
    std::lock_guard lock(m_);
    if (state_ != plat::ServiceState::Stopped) return 1056;  // already running
    // The last run's thread may be finished but not joined, and assigning a new thread over a
    // joinable one ends the program. Joining under m_ cannot block: watch() sets Stopped in its
    // last locked section.
    if (watcher_.joinable()) watcher_.join();
    ::unlink(socketPath_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte is left out, so the path still ends with the zero that addr{} put there.
    socketPath_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Bound before the program is started, so its first notice already finds a socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    // 20 ms: recv gives up that often, so watch() can look whether the process has ended.
    timeval tv{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    pid_t pid;
    if (u32 rc = plat::spawnProcess(commands_[unit], {"NOTIFY_SOCKET=" + socketPath_}, pid)) {
      ::close(fd);
      return rc;
    }
    pid_ = pid;
    // m_ is still held, so watch() cannot record Running before StartPending is in the list.
    setState(plat::ServiceState::StartPending);
    watcher_ = std::thread([this, fd, pid] { watch(fd, pid); });
    return 0;
  }

  u32 stop(const std::string& unit) override {
    if (!installed(unit)) return 1060;
    std::lock_guard lock(m_);
    // Has to come before the kill: pid_ is -1 when nothing runs, and kill with -1 signals every
    // process it may reach. After the signal the call returns at once; waitStopped() waits for the
    // end.
    if (state_ == plat::ServiceState::Stopped) return 1062;  // not active
    ::kill(pid_, SIGTERM);
    return 0;
  }

  u32 query(const std::string& unit, plat::ServiceState& state) override {
    if (!installed(unit)) return 1060;
    std::lock_guard lock(m_);
    state = state_;
    return 0;
  }

  std::vector<plat::ServiceState> states() {
    std::lock_guard lock(m_);
    return states_;
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(m_);
    return notices_;
  }
  u32 exitCode() {
    std::lock_guard lock(m_);
    return exitCode_;
  }
  // Waits until the service has ended.
  bool waitStopped() {
    // The lock is taken anew for each look, so watch() can get in between and set the state.
    return qn::test::pollUntil(
        [this] {
          std::lock_guard lock(m_);
          return state_ == plat::ServiceState::Stopped;
        },
        qn::test::kWaitDeadline);
  }

 protected:
  // Nothing has to be told to read the unit files again, since start() reads them itself when
  // needed.
  void reload() override {}

 private:
  // The ExecStart arguments of an installed unit file (double-quoted, with \\ \" %% $$ escapes).
  std::vector<std::string> execStartOf(const std::string& unit) {
    std::ifstream in(plat::serviceUnitDirectory() + "/" + unit);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(in, line)) {
      if (line.rfind("ExecStart=", 0) != 0) continue;
      std::string cur;
      bool quoted = false;
      // Starts after the 10 characters of "ExecStart=". Characters outside quotes are skipped, so
      // "/bin/a" "50%%" gives the two arguments /bin/a and 50%.
      for (size_t i = 10; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
          // Only a closing quote ends an argument, so an empty pair of quotes gives an empty
          // argument.
          if (quoted) args.push_back(cur), cur.clear();
          quoted = !quoted;
        } else if (quoted && c == '\\' && i + 1 < line.size()) {
          cur += line[++i];
        } else if (quoted && (c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
          cur += line[++i];
        } else if (quoted) {
          cur += c;
        }
      }
    }
    return args;
  }

  // Keeps transitions only: a service may report the same state more than once.
  void setState(plat::ServiceState s) {
    // The test for an empty list lets the first state be recorded even if it equals the starting
    // value of state_.
    if (!states_.empty() && state_ == s) return;
    state_ = s;
    states_.push_back(s);
  }

  void watch(int fd, pid_t pid) {
    for (;;) {
      char buf[512];
      // Waits without the lock, so the other methods are not held up while no notice comes.
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      std::lock_guard lock(m_);
      if (n > 0) {
        std::string notice(buf, static_cast<size_t>(n));
        notices_.push_back(notice);
        // Searched for anywhere in the text, because one notice can carry several lines.
        if (notice.find("READY=1") != std::string::npos) setState(plat::ServiceState::Running);
        if (notice.find("STOPPING=1") != std::string::npos)
          setState(plat::ServiceState::StopPending);
        // Reads on while notices keep coming; the process is looked at only after a recv that
        // brought none.
        continue;
      }
      u32 code;
      if (plat::waitProcess(pid, 0, code)) {
        // Notices still queued are read before the end counts.
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
          notices_.emplace_back(buf, static_cast<size_t>(n));
        // The code and the last notices are stored under the same lock before Stopped is set, so a
        // test that returns from waitStopped() reads final values. Notices read in this last round
        // are kept but change no state.
        exitCode_ = code;
        pid_ = -1;
        setState(plat::ServiceState::Stopped);
        break;
      }
    }
    ::close(fd);
  }

  std::string socketPath_;
  std::map<std::string, std::vector<std::string>> commands_;
  std::mutex m_;
  plat::ServiceState state_ = plat::ServiceState::Stopped;
  std::vector<plat::ServiceState> states_;
  std::vector<std::string> notices_;
  pid_t pid_ = -1;
  u32 exitCode_ = 0;
  std::thread watcher_;
};

}  // namespace qntest
