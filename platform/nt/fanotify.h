// Access events of the kernel through fanotify: permission events that hold the operation until
// they are answered, and notifications after the fact. One Fanotify is one notification group;
// its marks name what it sees. Every event comes with an open descriptor of its file, which the
// receiver owns (reads through it raise no further events).
#pragma once
#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

// Event kinds (bits of a mask), the kernel's own values.
inline constexpr u64 kAccessModify = 0x2;        // written
inline constexpr u64 kAccessCloseWrite = 0x8;    // closed after opening for writing
inline constexpr u64 kAccessOpenPerm = 0x10000;  // about to be opened (held)
inline constexpr u64 kAccessExecPerm = 0x40000;  // about to be opened to run (held)
inline constexpr u64 kAccessOnDir = 0x40000000;  // mark: directories too; event: a directory
inline constexpr u64 kAccessQueueOverflow = 0x4000;
inline constexpr u64 kAccessPermissionKinds = kAccessOpenPerm | kAccessExecPerm;

// The answer to one held event.
struct AccessAnswer {
  int fd = -1;
  bool allow = true;
};

struct AccessEvent {
  u64 mask = 0;
  int fd = -1;  // owned by the receiver; -1 with an overflow
  pid_t pid = 0;
};

// Reads the events of one read() of a group; malformed records end the walk (the descriptors of
// events already taken stay in out). False when something was malformed.
bool parseAccessEvents(std::span<const u8> bytes, std::vector<AccessEvent>& out);

// One record of a read() of any group: its event, and where its information records lie
// (bytes [info, end)).
struct EventRecord {
  AccessEvent event;
  size_t info = 0, end = 0;
};
// The record at offset at, which moves past it. False at the end, or with malformed set when
// the record does not hold together.
bool nextEventRecord(std::span<const u8> bytes, size_t& at, EventRecord& out, bool& malformed);
// One read() of a non-blocking group: events already queued are taken at once, otherwise it waits
// up to timeoutMs (-1 none) for events or the wake descriptor; got is the number of bytes read
// (0: none). spinNs: how long the group is read again without sleeping before the wait. 0 or the
// errno of a failed read.
int readGroup(int groupFd, int wakeFd, std::vector<u8>& buffer, size_t& got, int timeoutMs,
              i64 spinNs = 0);

class Fanotify {
 public:
  Fanotify() = default;
  ~Fanotify();
  Fanotify(const Fanotify&) = delete;
  Fanotify& operator=(const Fanotify&) = delete;

  // Sets up a group that may hold operations. 0 or the errno (EPERM without the right).
  int open();
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Marks: a whole mount (every file seen through it), or one inode (a directory's own opens with
  // kAccessOnDir). 0 or the errno.
  int markMount(const std::string& mountPoint, u64 mask);
  int unmarkMount(const std::string& mountPoint, u64 mask);
  int markInode(const std::string& path, u64 mask);
  int unmarkInode(const std::string& path, u64 mask);
  // The file behind fd raises no more events of mask until it is modified or the marks are
  // flushed.
  int ignoreUntilModified(int fd, u64 mask);
  // Takes back what ignoreUntilModified set for mask.
  int stopIgnoring(int fd, u64 mask);
  // Drops every inode mark (ignore marks included).
  int flushInodeMarks();

  // Waits up to timeoutMs (-1 none) for events or wake(); appends what came. 0, or the errno of a
  // failed read (EBADF after close()).
  int read(std::vector<AccessEvent>& out, int timeoutMs);
  // Lets a thread in read() return; safe from any thread.
  void wake();
  // Answers a permission event. False when the kernel no longer knows it.
  bool answer(int eventFd, bool allow);
  // Answers several at once (one system call for up to a thousand); one the kernel no longer
  // knows does not keep the others from theirs.
  void answerAll(std::span<const AccessAnswer> answers);

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  std::vector<u8> buffer_;
  i64 lastEventsNs_ = 0;  // when the last read brought events (steady clock)
  bool burst_ = false;    // the last two reads with events came close together
  bool mayWaitAwake_ = false;  // more than one processor: a burst is waited for awake
};

}  // namespace plat
