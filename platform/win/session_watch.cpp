/*
 * Hears logind's shutdown and session-removed signals on the system bus and passes them to a
 * handler, while a delay lock makes a shutdown wait for it. start() subscribes, takes the lock and
 * starts a thread; there loop() has sd-bus dispatch messages to callbacks that end in signalled(),
 * which runs the handler and then gives up the lock. stop() wakes and joins that thread before it
 * frees the lock and the bus, so it must not be called from the handler.
 */
#include "platform/win/session_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win/systemd_api.h"
#include "platform/win/win_error.h"

namespace plat {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

}  // namespace

struct SessionWatch::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* shutdownSlot = nullptr;
  sd_bus_slot* removedSlot = nullptr;
  const SystemdApi* sd = systemdApi();
  ~Bus() {
    if (!sd) return;
    sd->bus_slot_unref(shutdownSlot);
    sd->bus_slot_unref(removedSlot);
    sd->bus_flush_close_unref(bus);
  }
};

SessionWatch::SessionWatch(Handler handler, std::string who, std::string why)
    : handler_(std::move(handler)), who_(std::move(who)), why_(std::move(why)) {}

SessionWatch::~SessionWatch() { stop(); }

u32 SessionWatch::start() {
  if (bus_) return 0;
  auto bus = std::make_unique<Bus>();
  const SystemdApi* sd = bus->sd;
  if (!sd || sd->bus_open_system(&bus->bus) < 0) return kErrFileNotFound;
  auto onShutdown = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
    int starting = 0;
    if (systemdApi()->bus_message_read(m, "b", &starting) >= 0)
      static_cast<SessionWatch*>(self)->signalled(SessionEvent::kShutdown, starting != 0, "");
    return 0;
  };
  auto onRemoved = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
    const char* id = nullptr;
    const char* path = nullptr;
    if (systemdApi()->bus_message_read(m, "so", &id, &path) >= 0 && id)
      static_cast<SessionWatch*>(self)->signalled(SessionEvent::kSessionRemoved, true, id);
    return 0;
  };
  if (sd->bus_match_signal(bus->bus, &bus->shutdownSlot, kLogind, kManagerPath, kManager,
                           "PrepareForShutdown", onShutdown, this) < 0 ||
      sd->bus_match_signal(bus->bus, &bus->removedSlot, kLogind, kManagerPath, kManager,
                           "SessionRemoved", onRemoved, this) < 0)
    return kErrNotSupported;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return kErrNotEnoughMemory;
  // Until here the unique_ptr frees the bus on a failed return and bus_ stays null, so start() can
  // be tried again; from here stop() frees it.
  bus_ = bus.release();
  // The lock is taken before the thread runs, so two threads never use the bus at once. When
  // logind refuses it, the watch still starts and inhibiting() is false.
  inhibit();
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
  return 0;
}

void SessionWatch::stop() {
  if (!bus_) return;
  // Set before the byte is written, so that the woken loop finds it true.
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  release();
  delete bus_;
  bus_ = nullptr;
  for (int& fd : wake_) {
    ::close(fd);
    fd = -1;
  }
}

void SessionWatch::inhibit() {
  if (inhibitFd_.load() >= 0) return;
  const SystemdApi* sd = bus_->sd;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd->bus_call_method(bus_->bus, kLogind, kManagerPath, kManager, "Inhibit", &error, &reply,
                          "ssss", "shutdown", who_.c_str(), why_.c_str(), "delay") >= 0) {
    int fd = -1;
    // The message owns its descriptor: the lock is a copy of it.
    if (sd->bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
      inhibitFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  sd->bus_message_unref(reply);
  sd->bus_error_free(&error);
}

void SessionWatch::release() {
  // The exchange lets only one caller get the descriptor, so it is closed once.
  const int fd = inhibitFd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void SessionWatch::signalled(SessionEvent what, bool starting, const std::string& session) {
  if (what == SessionEvent::kShutdown && !starting) {
    // The shutdown was called off: the lock is wanted for the next one.
    inhibit();
    return;
  }
  if (handler_) handler_(what, session);
  // Done with it: the machine may go on.
  if (what == SessionEvent::kShutdown) release();
}

void SessionWatch::loop() {
  const SystemdApi* sd = bus_->sd;
  while (!stopping_) {
    int r;
    // Messages sd-bus has already read into memory do not make the descriptor readable, so they
    // are all handled before poll sleeps.
    while ((r = sd->bus_process(bus_->bus, nullptr)) > 0) {
      if (stopping_) return;
    }
    if (r < 0) return;  // the bus went away
    pollfd fds[2] = {
        {sd->bus_get_fd(bus_->bus), static_cast<short>(sd->bus_get_events(bus_->bus)), 0},
        {wake_[0], POLLIN, 0}};
    uint64_t usec = 0;
    int timeout = -1;
    // The time sd-bus reports is absolute; it is not converted, poll just wakes after a second and
    // bus_process looks again.
    if (sd->bus_get_timeout(bus_->bus, &usec) > 0 && usec != UINT64_MAX) timeout = 1000;
    ::poll(fds, 2, timeout);
  }
}

std::string ownSessionId() {
  const SystemdApi* sd = systemdApi();
  char* id = nullptr;
  if (!sd || sd->pid_get_session(0, &id) < 0 || !id) return "";
  std::string s = id;
  std::free(id);
  return s;
}

}  // namespace plat
