// A stand-in for logind on a private D-Bus daemon, for tests of what hears it.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "platform/win/spawn.h"

namespace logindtest {

// A dbus-daemon of the test's own, made the system bus of this process and its children
// (DBUS_SYSTEM_BUS_ADDRESS) while it runs.
class PrivateBus {
 public:
  // False where dbus-daemon is missing or did not come up.
  bool start(const std::string& folder) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return false;
    const std::string socket = folder + "/system_bus";
    if (plat::spawnProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + socket},
                           {}, pid_) != 0)
      return false;
    if (!qn::test::pollUntil([&] { return std::filesystem::exists(socket); },
                             std::chrono::seconds(30), std::chrono::milliseconds(10)))
      return false;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
  }
  ~PrivateBus() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    u32 code;
    plat::waitProcess(pid_, 30000, code);
  }

 private:
  pid_t pid_ = -1;
};

// logind as far as the watch needs it: Inhibit hands out the write end of a pipe and keeps the
// read end, which reads end-of-file once the lock is given back; the signals go out on request.
class StandInLogind {
 public:
  bool start() {
    if (sd_bus_open_system(&bus_) < 0) return false;
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &StandInLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0), SD_BUS_SIGNAL("SessionRemoved", "so", 0),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", vtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
      return false;
    thread_ = std::thread([this] {
      while (!stopping_) {
        std::unique_lock<std::mutex> lock(mu_);
        const int r = sd_bus_process(bus_, nullptr);
        lock.unlock();
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_, 50000);
      }
    });
    return true;
  }
  ~StandInLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    sd_bus_flush_close_unref(bus_);
  }
  void emitShutdown(bool starting) {
    std::lock_guard<std::mutex> lock(mu_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForShutdown", "b", static_cast<int>(starting));
  }
  void emitRemoved(const char* id) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string path = std::string("/org/freedesktop/login1/session/") + id;
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "SessionRemoved", "so", id, path.c_str());
  }
  size_t locksTaken() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }
  std::string lastRequest() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }
  // Whether lock n is still held (its pipe has no end-of-file yet).
  bool held(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    char c;
    return n < held_.size() && ::read(held_[n], &c, 1) < 0 && errno == EAGAIN;
  }

 private:
  static int inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* s = static_cast<StandInLogind*>(self);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -errno;
    // Called from the processing thread, which holds mu_.
    s->held_.push_back(p[0]);
    s->request_ = std::string(what) + " " + who + " " + why + " " + mode;
    const int r = sd_bus_reply_method_return(m, "h", p[1]);
    ::close(p[1]);
    return r;
  }

  sd_bus* bus_ = nullptr;
  std::mutex mu_;
  std::vector<int> held_;
  std::string request_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace logindtest
