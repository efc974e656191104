/*
 * Waits in one poll() on the process's mount table and on an eventfd, so that wake() from another
 * thread can end a wait early.
 */
#include "platform/nt/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/win/types.h"

namespace plat {

MountWatch::MountWatch()
    : mounts_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MountWatch::~MountWatch() {
  if (mounts_ >= 0) ::close(mounts_);
  if (wake_ >= 0) ::close(wake_);
}

bool MountWatch::wait(int timeoutMs) {
  // The table raises POLLPRI once per change since the last poll.
  pollfd p[2] = {{mounts_, POLLPRI, 0}, {wake_, POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) <= 0) return false;
  if (p[1].revents & POLLIN) {
    // Emptying the counter spends the wake on this wait; left set, it would end the next one at
    // once.
    u64 v;
    [[maybe_unused]] ssize_t r = ::read(wake_, &v, sizeof v);
  }
  return p[0].revents & (POLLPRI | POLLERR);
}

void MountWatch::wake() {
  u64 one = 1;
  if (wake_ >= 0) [[maybe_unused]]
    ssize_t r = ::write(wake_, &one, sizeof one);
}

}  // namespace plat
