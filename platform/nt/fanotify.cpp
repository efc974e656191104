#include "platform/nt/fanotify.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat {

static_assert(kAccessModify == FAN_MODIFY && kAccessCloseWrite == FAN_CLOSE_WRITE &&
              kAccessOpenPerm == FAN_OPEN_PERM && kAccessExecPerm == FAN_OPEN_EXEC_PERM &&
              kAccessOnDir == FAN_ONDIR && kAccessQueueOverflow == FAN_Q_OVERFLOW);

namespace {
constexpr size_t kReadBuffer = 64 * 1024;

int result(int rc) { return rc < 0 ? errno : 0; }

i64 steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In a burst of events (a build, a search) the group is read again for this long before the reader
// sleeps. Every held operation waits for the reader to wake, and on a virtual machine that wake-up
// costs more than the reader's whole work on a plain file; outside bursts nothing is spent.
constexpr i64 kBurstSpinNs = 50'000;
}  // namespace

bool nextEventRecord(std::span<const u8> bytes, size_t& at, EventRecord& out, bool& malformed) {
  malformed = false;
  if (at >= bytes.size()) return false;
  fanotify_event_metadata m;
  malformed = bytes.size() - at < sizeof m;
  if (malformed) return false;
  std::memcpy(&m, bytes.data() + at, sizeof m);
  malformed = m.event_len < sizeof m || m.event_len > bytes.size() - at ||
              m.vers != FANOTIFY_METADATA_VERSION || m.metadata_len < sizeof m ||
              m.metadata_len > m.event_len;
  if (malformed) return false;
  out.event = AccessEvent{m.mask, m.fd, m.pid};
  out.info = at + m.metadata_len;
  out.end = at + m.event_len;
  at = out.end;
  return true;
}

bool parseAccessEvents(std::span<const u8> bytes, std::vector<AccessEvent>& out) {
  size_t at = 0;
  EventRecord r;
  bool malformed = false;
  while (nextEventRecord(bytes, at, r, malformed)) out.push_back(r.event);
  return !malformed;
}

int readGroup(int groupFd, int wakeFd, std::vector<u8>& buffer, size_t& got, int timeoutMs,
              i64 spinNs) {
  got = 0;
  if (groupFd < 0) return EBADF;
  // A busy group has its next events queued by the time the last ones are handled: they are taken
  // without a poll, which is only for waiting.
  const i64 spinUntil = timeoutMs != 0 && spinNs > 0 ? steadyNs() + spinNs : 0;
  do {
    const ssize_t ready = ::read(groupFd, buffer.data(), buffer.size());
    if (ready > 0) {
      got = static_cast<size_t>(ready);
      return 0;
    }
    if (ready < 0 && errno != EAGAIN && errno != EINTR) return errno;
  } while (spinUntil && steadyNs() < spinUntil);
  pollfd p[2] = {{groupFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  int n = ::poll(p, 2, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : errno;
  if (p[1].revents & POLLIN) {
    u64 v;
    [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
  }
  if (!(p[0].revents & POLLIN)) return 0;
  ssize_t r = ::read(groupFd, buffer.data(), buffer.size());
  if (r < 0) return errno == EAGAIN || errno == EINTR ? 0 : errno;
  got = static_cast<size_t>(r);
  return 0;
}

Fanotify::~Fanotify() { close(); }

int Fanotify::open() {
  close();
  fd_ = ::fanotify_init(
      FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS,
      O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NOATIME);
  if (fd_ < 0 && errno == EPERM) {
    // O_NOATIME needs to own the files; without it the group still works.
    fd_ = ::fanotify_init(
        FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS,
        O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  }
  if (fd_ < 0) return errno;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    int e = errno;
    close();
    return e;
  }
  buffer_.resize(kReadBuffer);
  // With one processor a spinning reader only keeps the opener it has just answered from running.
  cpu_set_t cpus;
  mayWaitAwake_ = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  return 0;
}

void Fanotify::close() {
  // Closing the group lets every operation it still holds go on.
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

int Fanotify::markMount(const std::string& mountPoint, u64 mask) {
  return result(
      ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, mask, AT_FDCWD, mountPoint.c_str()));
}

int Fanotify::unmarkMount(const std::string& mountPoint, u64 mask) {
  return result(
      ::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_MOUNT, mask, AT_FDCWD, mountPoint.c_str()));
}

int Fanotify::markInode(const std::string& path, u64 mask) {
  return result(::fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()));
}

int Fanotify::unmarkInode(const std::string& path, u64 mask) {
  return result(::fanotify_mark(fd_, FAN_MARK_REMOVE, mask, AT_FDCWD, path.c_str()));
}

namespace {
// Kept in every ignore mark so that taking the asked kinds back leaves the mark in place: removing
// an inode's last mark frees its notification state through a kernel worker, whose wake-up costs
// the thread that took the mark back tens of microseconds. The group never asks for this kind, and
// only an open to run the file raises it.
constexpr u64 kKeepMark = FAN_OPEN_EXEC;
}  // namespace

int Fanotify::ignoreUntilModified(int fd, u64 mask) {
  return result(
      ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, mask | kKeepMark, fd, nullptr));
}

int Fanotify::stopIgnoring(int fd, u64 mask) {
  // A write may have emptied the ignore mask already; the kept kind goes back in first, so that
  // taking the asked kinds back never leaves the mark empty (and so freed).
  ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kKeepMark, fd, nullptr);
  return result(::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, mask, fd, nullptr));
}

int Fanotify::flushInodeMarks() {
  return result(::fanotify_mark(fd_, FAN_MARK_FLUSH, 0, 0, nullptr));
}

int Fanotify::read(std::vector<AccessEvent>& out, int timeoutMs) {
  size_t got = 0;
  if (int e = readGroup(fd_, wakeFd_, buffer_, got, timeoutMs,
                        burst_ && mayWaitAwake_ ? kBurstSpinNs : 0))
    return e;
  if (got) {
    const i64 now = steadyNs();
    burst_ = now - lastEventsNs_ < kBurstSpinNs;
    lastEventsNs_ = now;
  }
  parseAccessEvents(std::span<const u8>(buffer_.data(), got), out);
  return 0;
}

void Fanotify::wake() {
  u64 one = 1;
  if (wakeFd_ >= 0) [[maybe_unused]]
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

bool Fanotify::answer(int eventFd, bool allow) {
  fanotify_response r{};
  r.fd = eventFd;
  r.response = allow ? FAN_ALLOW : FAN_DENY;
  return ::write(fd_, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
}

}  // namespace plat

namespace plat {

void Fanotify::answerAll(std::span<const AccessAnswer> answers) {
  // The group takes one response per write; a vector of them is written one by one in one call,
  // which stops at the first the kernel turns away.
  constexpr size_t kBatch = 1024;
  fanotify_response r[kBatch];
  iovec io[kBatch];
  while (!answers.empty()) {
    const size_t n = std::min(answers.size(), kBatch);
    for (size_t i = 0; i < n; ++i) {
      r[i].fd = answers[i].fd;
      r[i].response = answers[i].allow ? FAN_ALLOW : FAN_DENY;
      io[i] = iovec{&r[i], sizeof r[i]};
    }
    const ssize_t done = ::writev(fd_, io, static_cast<int>(n));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EBADF) return;
    // Past the ones taken; the one that stopped the call is dropped.
    const size_t taken = done < 0 ? 0 : static_cast<size_t>(done) / sizeof(fanotify_response);
    answers = answers.subspan(std::min(answers.size(), taken + (taken < n ? 1 : 0)));
  }
}

}  // namespace plat
