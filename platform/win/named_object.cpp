/*
 * Builds named shared memory, events and a single-instance lock on files in the runtime directory.
 * A mapping or event is one file, a 64-byte header and then the contents, mapped shared by its
 * users. Two byte locks carry its state: a write lock on byte 0 keeps others out while the
 * contents are filled, and a read lock on byte 1 marks a holder. The object counts as existing
 * only while somebody holds byte 1; the file itself may stay behind, and the next create refills
 * it. Failures are told through the last error.
 */
#include "platform/win/named_object.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win/runtime_dir.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

constexpr u32 kMagic = 0x4F32334Eu;  // "N32O"
constexpr u32 kKindMapping = 1;
constexpr u32 kKindEvent = 2;
constexpr off_t kGuardByte = 0;
constexpr off_t kHolderByte = 1;
constexpr size_t kHeaderSize = 64;

// The first bytes of every object file; the contents follow at kHeaderSize.
struct Header {
  u32 magic;
  u32 kind;
  u64 payloadSize;
};
static_assert(sizeof(Header) <= kHeaderSize);

struct EventState {
  u32 signalled;  // futex word: 1 signalled, 0 not
  u32 manualReset;
};

// Returns 0 or the errno. These locks belong to the open file description, not the process, so two
// objects opened in one process exclude each other just as two processes would, and closing one
// descriptor leaves the other's locks alone.
int lockByte(int fd, short type, off_t byte, bool wait) {
  // Zeroed because the F_OFD commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The operations are passed without FUTEX_PRIVATE_FLAG, since the word lies in memory shared
// between processes.
long futexCall(u32* word, int op, u32 value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

// One open object file: descriptor, locks and the whole file mapped shared.
class NamedObjectFile {
 public:
  // The file is not unlinked: a later acquire finds it without holders and treats it as left over.
  ~NamedObjectFile() {
    if (base_) munmap(base_, mappedSize_);
    if (fd_ >= 0) close(fd_);  // drops this holder's locks
  }

  // create: make the object when nobody holds it; otherwise open-only. initialise runs on a new
  // object's zeroed contents before anyone else may see them.
  template <typename Init>
  static std::unique_ptr<NamedObjectFile> acquire(std::string_view name, u32 kind, size_t size,
                                                  bool create, bool hold, Init initialise) {
    std::string path;
    if (!objectPath(name, path)) {
      setLastError(kErrInvalidName);
      return nullptr;
    }
    if (u32 rc = create ? ensureRuntimeDirectory() : checkRuntimeDirectory(); rc != kErrSuccess) {
      setLastError(rc);
      return nullptr;
    }
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0660);
    if (fd < 0) {
      lastErrorFromErrno();
      return nullptr;
    }
    // From here the object owns the descriptor, so each early return closes it and lets go of
    // whatever locks it had.
    std::unique_ptr<NamedObjectFile> obj(new NamedObjectFile(fd));
    // An object another user made, or one anybody may write, is not ours to use.
    if (u32 rc = checkRuntimeObject(fd); rc != kErrSuccess) {
      setLastError(rc);
      return nullptr;
    }
    // Waits while another process fills the object or has not yet published it. Owning the guard
    // also makes the holder check below and what follows from it one step for others that come
    // through here.
    if (int e = lockByte(fd, F_WRLCK, kGuardByte, true); e != 0) {
      setLastError(win32FromErrno(e));
      return nullptr;
    }
    // A trial write lock succeeds only when no other descriptor has a read lock on the byte, that
    // is, when the object has no holder.
    int held = lockByte(fd, F_WRLCK, kHolderByte, false);
    if (held == 0) {
      // Nobody holds the object: it is new or left over from ended processes.
      if (!create) {
        setLastError(kErrFileNotFound);
        return nullptr;  // closing drops both locks
      }
      if (!obj->makeNew(kind, size)) return nullptr;
      initialise(obj->payload());
      // Turns the trial write lock into a holder's read lock. Without this step later openers
      // could not take their own read lock on the byte.
      if (lockByte(fd, F_RDLCK, kHolderByte, false) != 0) {
        lastErrorFromErrno();
        return nullptr;
      }
      obj->created_ = true;
      // With hold set the guard stays locked, and others opening the name block above until
      // publish() is called.
      if (!hold) obj->publish();
      setLastError(kErrSuccess);
      return obj;
    }
    if (held != EAGAIN && held != EACCES) {
      setLastError(win32FromErrno(held));
      return nullptr;
    }
    // Held by others and, since we own the guard, completely filled.
    if (!obj->holdAndMap(kind)) return nullptr;
    // The size asked for plays no part here: the object keeps the size its creator gave it, and
    // the last error tells the caller that it joined an existing one.
    setLastError(create ? kErrAlreadyExists : kErrSuccess);
    return obj;
  }

  // A new object under the name, written by this process only: whatever held the name is unlinked
  // (its holders keep what they mapped) and the file is made exclusively with mode.
  static std::unique_ptr<NamedObjectFile> createOwned(std::string_view name, u32 kind, size_t size,
                                                      mode_t mode) {
    std::string path;
    if (!objectPath(name, path)) {
      setLastError(kErrInvalidName);
      return nullptr;
    }
    if (u32 rc = ensureRuntimeDirectory(); rc != kErrSuccess) {
      setLastError(rc);
      return nullptr;
    }
    // Locks and mappings follow the file, not the name, so holders of the old file go on
    // undisturbed and do not count as holders of the new one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      lastErrorFromErrno();
      return nullptr;
    }
    // O_EXCL makes this fail if someone else takes the name between the unlink and here.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
      setLastError(win32FromErrnoFileCreate(errno));
      return nullptr;
    }
    std::unique_ptr<NamedObjectFile> obj(new NamedObjectFile(fd));
    // Set before makeNew, which gives the file exactly this mode whatever the umask removed.
    obj->mode_ = mode;
    if (int e = lockByte(fd, F_WRLCK, kGuardByte, false); e != 0) {
      setLastError(win32FromErrno(e));
      return nullptr;
    }
    if (!obj->makeNew(kind, size)) return nullptr;
    if (lockByte(fd, F_RDLCK, kHolderByte, false) != 0) {
      lastErrorFromErrno();
      return nullptr;
    }
    // The guard is still locked on return: readers wait in openReadOnly until the owner calls
    // publish().
    obj->created_ = true;
    setLastError(kErrSuccess);
    return obj;
  }

  // Opens a held object for reading only. Its file must belong to this account or root and be
  // writable by nobody else, since readers trust what it holds.
  static std::unique_ptr<NamedObjectFile> openReadOnly(std::string_view name, u32 kind) {
    std::string path;
    if (!objectPath(name, path)) {
      setLastError(kErrInvalidName);
      return nullptr;
    }
    if (u32 rc = checkRuntimeDirectory(); rc != kErrSuccess) {
      setLastError(rc);
      return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      lastErrorFromErrno();
      return nullptr;
    }
    std::unique_ptr<NamedObjectFile> obj(new NamedObjectFile(fd));
    obj->readOnly_ = true;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      lastErrorFromErrno();
      return nullptr;
    }
    // The mask 022 covers write permission for group and others: mode 0640 passes, while 0660
    // leaves 020 and is refused. An object made with acquire's default mode therefore cannot be
    // opened this way.
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & 022) != 0) {
      setLastError(kErrAccessDenied);
      return nullptr;
    }
    // A creator keeps the guard until the contents are filled.
    if (int e = lockByte(fd, F_RDLCK, kGuardByte, true); e != 0) {
      setLastError(win32FromErrno(e));
      return nullptr;
    }
    // Only asks whether a write lock would conflict and places none, as this descriptor could not
    // take one. F_UNLCK in the answer means that no holder was found.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kHolderByte;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
      lastErrorFromErrno();
      return nullptr;
    }
    if (probe.l_type == F_UNLCK) {
      setLastError(kErrFileNotFound);  // left over: nobody holds it
      return nullptr;
    }
    if (!obj->holdAndMap(kind)) return nullptr;
    setLastError(kErrSuccess);
    return obj;
  }

  // Does nothing the second time, so it may be called again on an object that is already open to
  // others.
  void publish() {
    if (guardHeld_) {
      lockByte(fd_, F_UNLCK, kGuardByte, false);
      guardHeld_ = false;
    }
  }

  void* payload() const { return static_cast<char*>(base_) + kHeaderSize; }
  size_t payloadSize() const { return mappedSize_ - kHeaderSize; }
  bool created() const { return created_; }

 private:
  explicit NamedObjectFile(int fd) : fd_(fd) {}

  // Sizes, maps and labels a file whose guard the caller owns. The contents after the header are
  // zero when it returns.
  bool makeNew(u32 kind, size_t size) {
    size_t total = kHeaderSize + size;
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode_)
      fchmod(fd_, mode_);  // the umask may have taken group bits
    // Cutting to 0 first throws away what an earlier use left; growing the file again then yields
    // zeros. Setting the final length alone would keep the old bytes.
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(total)) != 0) {
      lastErrorFromErrno();
      return false;
    }
    if (!mapWhole(total)) return false;
    auto* h = static_cast<Header*>(base_);
    h->kind = kind;
    h->payloadSize = size;
    h->magic = kMagic;
    return true;
  }

  // Joins the holders of a filled object, maps it and lets the guard go.
  bool holdAndMap(u32 kind) {
    // Need not wait: a write lock on the holder byte is taken only by a process that owns the
    // guard for writing, and the caller's lock on the guard rules that out.
    if (lockByte(fd_, F_RDLCK, kHolderByte, false) != 0) {
      lastErrorFromErrno();
      return false;
    }
    if (!mapExisting(kind)) return false;
    publish();
    return true;
  }

  bool mapExisting(u32 kind) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      lastErrorFromErrno();
      return false;
    }
    // Checked before mapping, since reading a header beyond the end of the file would raise
    // SIGBUS.
    if (static_cast<size_t>(st.st_size) < kHeaderSize) {
      setLastError(kErrInvalidData);
      return false;
    }
    if (!mapWhole(static_cast<size_t>(st.st_size))) return false;
    const auto* h = static_cast<const Header*>(base_);
    // Compared by subtraction because adding the header size to a huge payloadSize could wrap; the
    // length check above keeps the subtraction from going below zero.
    if (h->magic != kMagic || h->payloadSize > mappedSize_ - kHeaderSize) {
      setLastError(kErrInvalidData);
      return false;
    }
    if (h->kind != kind) {
      setLastError(kErrInvalidHandle);  // a mapping opened as an event, or the reverse
      return false;
    }
    // The size reported to users comes from the header, not the file length: a payload of 100
    // gives 164 here and 100 from payloadSize().
    mappedSize_ = kHeaderSize + static_cast<size_t>(h->payloadSize);
    return true;
  }

  bool mapWhole(size_t total) {
    void* p =
        mmap(nullptr, total, readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      lastErrorFromErrno();
      return false;
    }
    base_ = p;
    mappedSize_ = total;
    return true;
  }

  int fd_ = -1;
  void* base_ = nullptr;
  size_t mappedSize_ = 0;
  // Starts true because the factories take the guard before they hand an object out; publish()
  // clears it.
  bool guardHeld_ = true;
  bool created_ = false;
  bool readOnly_ = false;
  mode_t mode_ = 0660;
};

// --- SharedMapping -------------------------------------------------------------------------------

SharedMapping::SharedMapping(std::unique_ptr<NamedObjectFile> file) : file_(std::move(file)) {}
SharedMapping::~SharedMapping() = default;

// On a name already held this joins the existing mapping, so callers must go by size() rather than
// the size they passed. With holdUntilPublished a new mapping stays closed to others until
// publish().
std::unique_ptr<SharedMapping> SharedMapping::create(std::string_view name, size_t size,
                                                     bool holdUntilPublished) {
  if (size == 0) {
    setLastError(kErrInvalidParameter);
    return nullptr;
  }
  auto file =
      NamedObjectFile::acquire(name, kKindMapping, size, true, holdUntilPublished, [](void*) {});
  if (!file) return nullptr;
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::move(file)));
}

std::unique_ptr<SharedMapping> SharedMapping::createOwned(std::string_view name, size_t size,
                                                          unsigned mode) {
  if (size == 0) {
    setLastError(kErrInvalidParameter);
    return nullptr;
  }
  // Comes back unpublished: fill the contents, then call publish(), or readers of the name keep
  // waiting.
  auto file = NamedObjectFile::createOwned(name, kKindMapping, size, static_cast<mode_t>(mode));
  if (!file) return nullptr;
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::move(file)));
}

// The pages are mapped without write access, so writing through data() faults.
std::unique_ptr<SharedMapping> SharedMapping::openReadOnly(std::string_view name) {
  auto file = NamedObjectFile::openReadOnly(name, kKindMapping);
  if (!file) return nullptr;
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::move(file)));
}

std::unique_ptr<SharedMapping> SharedMapping::open(std::string_view name) {
  // The size of 0 is unused when opening; the real one is read from the header.
  auto file = NamedObjectFile::acquire(name, kKindMapping, 0, false, false, [](void*) {});
  if (!file) return nullptr;
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::move(file)));
}

void* SharedMapping::data() const { return file_->payload(); }
size_t SharedMapping::size() const { return file_->payloadSize(); }
bool SharedMapping::created() const { return file_->created(); }
void SharedMapping::publish() { file_->publish(); }

// --- NamedEvent ----------------------------------------------------------------------------------

namespace {
EventState* stateOf(const std::unique_ptr<NamedObjectFile>& f) {
  return static_cast<EventState*>(f->payload());
}
}  // namespace

NamedEvent::NamedEvent(std::unique_ptr<NamedObjectFile> file) : file_(std::move(file)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::create(std::string_view name, bool manualReset,
                                               bool initialState) {
  auto file =
      NamedObjectFile::acquire(name, kKindEvent, sizeof(EventState), true, false, [&](void* p) {
        auto* s = static_cast<EventState*>(p);
        s->manualReset = manualReset ? 1 : 0;
        s->signalled = initialState ? 1 : 0;
      });
  if (!file) return nullptr;
  // Tells a new event from one that existed, so it is put back for the caller after the size
  // check.
  u32 err = getLastError();
  if (file->payloadSize() < sizeof(EventState)) {
    setLastError(kErrInvalidData);
    return nullptr;
  }
  setLastError(err);
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file)));
}

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name) {
  auto file = NamedObjectFile::acquire(name, kKindEvent, 0, false, false, [](void*) {});
  if (!file) return nullptr;
  // The header's size is checked before stateOf is used, which would otherwise reach past the
  // contents.
  if (file->payloadSize() < sizeof(EventState)) {
    setLastError(kErrInvalidData);
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file)));
}

// Opens the event and drops it at once, so for that moment this process counts as a holder too.
// The caller's last error is left as it was.
bool NamedEvent::exists(std::string_view name) {
  u32 saved = getLastError();
  bool found = open(name) != nullptr;
  setLastError(saved);
  return found;
}

bool NamedEvent::set() {
  EventState* s = stateOf(file_);
  // Stored before the wake: a waiter about to sleep on 0 then finds 1 and FUTEX_WAIT returns at
  // once, so the signal is not missed. Setting twice before anyone waits still leaves a single
  // signal.
  std::atomic_ref<u32>(s->signalled).store(1, std::memory_order_release);
  // A manual-reset event wakes all sleepers; an auto-reset one wakes one, since only one can take
  // the signal.
  futexCall(&s->signalled, FUTEX_WAKE, s->manualReset ? INT_MAX : 1, nullptr);
  return true;
}

bool NamedEvent::reset() {
  std::atomic_ref<u32>(stateOf(file_)->signalled).store(0, std::memory_order_release);
  return true;
}

// Tests the word first and sleeps only when it is not signalled, so a timeout of 0 is a plain
// poll. A wake is just a reason to test again, as another waiter may have been quicker.
u32 NamedEvent::wait(u32 timeoutMs) {
  using Clock = std::chrono::steady_clock;
  EventState* s = stateOf(file_);
  std::atomic_ref<u32> word(s->signalled);
  const bool manual = s->manualReset != 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (manual) {
      if (word.load(std::memory_order_acquire) == 1) return kWaitObject0;
    } else {
      u32 expected = 1;
      // Swapping 1 for 0 takes the signal and resets the event in one step, so a single waiter
      // gets it.
      if (word.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return kWaitObject0;
    }
    timespec ts{};
    const timespec* timeout = nullptr;
    if (timeoutMs != kInfinite) {
      // FUTEX_WAIT takes a relative time, so what is left is worked out anew each round: 1500 ms
      // becomes 1 s and 500000000 ns.
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() <= 0) return kWaitTimeout;
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      timeout = &ts;
    }
    // EAGAIN means the word was no longer 0 when the kernel looked. That, a signal or a timeout
    // leads back to the test above, which also decides whether time is up.
    if (futexCall(&s->signalled, FUTEX_WAIT, 0, timeout) != 0 && errno != EAGAIN &&
        errno != EINTR && errno != ETIMEDOUT) {
      lastErrorFromErrno();
      return kWaitFailed;
    }
  }
}

bool NamedEvent::manualReset() const { return stateOf(file_)->manualReset != 0; }
bool NamedEvent::created() const { return file_->created(); }

// --- InstanceLock --------------------------------------------------------------------------------

std::unique_ptr<InstanceLock> InstanceLock::acquire(std::string_view name, u32 graceMs) {
  std::string path;
  if (!objectPath(name, path)) {
    setLastError(kErrInvalidName);
    return nullptr;
  }
  if (u32 rc = ensureRuntimeDirectory(); rc != kErrSuccess) {
    setLastError(rc);
    return nullptr;
  }
  // A file another member of the directory's group put under the name would keep the program from
  // starting at all: taken back where the directory allows. Nobody else may open ours either: a
  // read lock on it alone keeps the next start out.
  int fd = -1;
  // Gives a holder that is just ending time to let go: the lock is tried about every 10 ms until
  // then. A grace of 0 means one try.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    const int e = lockOwnLockFile(path, 0600, fd,
                                  [](int f) { return lockByte(f, F_WRLCK, kGuardByte, false); });
    if (e == 0) {
      setLastError(kErrSuccess);
      return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
    }
    if (fd >= 0 && (e == EAGAIN || e == EACCES) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Access denied counts as held only with an open descriptor; without one it is an ordinary
    // error and is reported as such.
    const bool held = fd >= 0 && (e == EAGAIN || e == EACCES);
    if (fd >= 0) ::close(fd);
    setLastError(held ? kErrAlreadyExists : win32FromErrno(e));
    return nullptr;
  }
}

// Closing the descriptor drops the lock; the lock file is left in place.
InstanceLock::~InstanceLock() { close(fd_); }

}  // namespace plat
