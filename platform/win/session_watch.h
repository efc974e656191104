// The end of a desktop session and of the machine, as logind tells them on the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS when set): a shutdown or reboot about to happen (PrepareForShutdown),
// during which a delay inhibitor lock keeps the machine up until the handler returns, and a
// session removed. The handler runs on the watch's own thread.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/types.h"

namespace plat {

enum class SessionEvent { kShutdown, kSessionRemoved };

class SessionWatch {
 public:
  // session: the removed session's id (empty for a shutdown).
  using Handler = std::function<void(SessionEvent, const std::string& session)>;
  // who and why name the inhibitor lock as logind lists it.
  SessionWatch(Handler handler, std::string who, std::string why);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // Connects, takes the delay lock and listens. 0, or an error when the bus or logind cannot be
  // reached (nothing is heard then).
  u32 start();
  void stop();
  // Whether the delay lock is held now.
  bool inhibiting() const { return inhibitFd_.load() >= 0; }

 private:
  struct Bus;
  void loop();
  void inhibit();
  void release();
  void signalled(SessionEvent what, bool starting, const std::string& session);

  Handler handler_;
  std::string who_, why_;
  Bus* bus_ = nullptr;
  std::atomic<int> inhibitFd_{-1};
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The logind session the calling process belongs to; empty when none.
std::string ownSessionId();

}  // namespace plat
