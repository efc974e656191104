#include "outside/shared/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win/byte_order.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/win_error.h"

namespace {

constexpr int kPeerDeadlineMs = 2000;

bool sockaddrFor(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads exactly n bytes with a deadline for the whole read.
bool readAll(int fd, u8* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPeerDeadlineMs) <= 0) return false;
    ssize_t r = ::read(fd, out + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

CSingleInstance::CSingleInstance(std::string name) {
  const std::string base = name + "." + std::to_string(::geteuid()) + ".instance";
  plat::objectPath(base, lockPath_);
  plat::objectPath(base + ".sock", socketPath_);
}

CSingleInstance::~CSingleInstance() {
  stop_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

void CSingleInstance::SetHandover(Handover h) {
  std::lock_guard l(handoverMutex_);
  handover_ = std::move(h);
}

bool CSingleInstance::Acquire() {
  if (lockFd_ >= 0) return true;
  if (lockPath_.empty() || plat::ensureRuntimeDirectory() != 0) return false;
  int fd = -1;
  const int e = plat::lockOwnLockFile(
      lockPath_, 0600, fd, [](int f) { return ::flock(f, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; });
  // Another member of the shared runtime directory keeps the name, and it cannot be taken back:
  // his lock says nothing about our instance, so this start runs alone, neither waiting on his lock
  // nor handing him its words.
  if (fd < 0) return e == EACCES;
  if (e != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  // The lock is ours: a socket left by an earlier run is stale.
  ::unlink(socketPath_.c_str());
  sockaddr_un a;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && sockaddrFor(socketPath_, a) &&
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0) {
    listenFd_ = s;
    thread_ = std::thread([this] { listen(); });
  } else if (s >= 0) {
    ::close(s);
  }
  return true;
}

void CSingleInstance::listen() {
  while (!stop_) {
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (stop_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // Only the same account may hand over its command line.
    ucred cred{};
    socklen_t len = sizeof cred;
    u8 head[8];
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid() &&
        readAll(c, head, sizeof head)) {
      const u32 dataWord = plat::loadLe32(head);
      const u32 size = plat::loadLe32(head + 4);
      std::string data(size <= kMaxHandover ? size : 0, '\0');
      std::vector<std::string> words;
      if (size <= kMaxHandover && readAll(c, reinterpret_cast<u8*>(data.data()), data.size()) &&
          DecodeHandover(data, &words) == 0) {
        std::lock_guard l(handoverMutex_);
        if (handover_) handover_(dataWord, words);
      }
    }
    ::close(c);
  }
}

QN_API std::string EncodeHandover(const std::vector<std::string>& words) {
  std::string data;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    data.append(w.c_str());  // a word with a zero byte in it travels up to that byte
    data += '\0';
  }
  data += '\0';
  return data;
}

QN_API u32 DecodeHandover(std::string_view data, std::vector<std::string>* words) {
  words->clear();
  if (data.size() > kMaxHandover) return plat::kErrInvalidParameter;
  std::vector<std::string> found;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find('\0', start);
    if (end == std::string_view::npos) break;  // the last word lacks its zero byte
    if (end == start) {
      // The empty word ends the record; nothing may follow it.
      if (end + 1 != data.size()) break;
      *words = std::move(found);
      return 0;
    }
    found.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return plat::kErrInvalidData;
}

u32 CSingleInstance::Send(u32 dataWord, const std::vector<std::string>& words) const {
  const std::string data = EncodeHandover(words);
  if (data.size() > kMaxHandover) return plat::kErrInvalidParameter;
  sockaddr_un a;
  if (!sockaddrFor(socketPath_, a)) return plat::kErrInvalidName;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return plat::lastErrorFromErrno();
  u32 r = 0;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    r = plat::lastErrorFromErrno();
  } else if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
             cred.uid != ::geteuid()) {
    // A socket another user put under the name: the words are not his.
    r = plat::kErrAccessDenied;
  } else {
    u8 head[8];
    plat::storeLe32(head, dataWord);
    plat::storeLe32(head + 4, static_cast<u32>(data.size()));
    std::string all(reinterpret_cast<const char*>(head), sizeof head);
    all += data;
    size_t done = 0;
    while (done < all.size()) {
      ssize_t n = ::send(s, all.data() + done, all.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        r = plat::lastErrorFromErrno();
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(s);
  return r;
}

QN_API bool CheckSecondInstance(CSingleInstance* manager, const std::vector<std::string>& words,
                                int) {
  if (!manager || manager->Acquire()) return false;
  // The running instance binds its socket just after it takes the lock: a start that comes in
  // between retries for a moment.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const u32 rc = manager->Send(CDS_INSTANCE_PARAMS, words);
    if (rc != plat::kErrFileNotFound && rc != plat::kErrConnectionRefused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}
