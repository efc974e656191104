// What the interception layer does with each access: a program about to run is asked about, a
// compound document about to be opened is asked about (before the open returns, through the
// opener's own descriptor), the root of a diskette drive about to be opened has its boot sector
// asked about, and a file written and closed, or renamed, is asked about after the fact; files
// opened for writing, renamed and deleted are noticed after the fact.
//
// Split by thread: quick() runs on the reader thread and never waits on the broker, the log,
// another process or a file system that can wait on one; decide() and checkWritten() run on
// workers and may ask.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Kernel/QnWatchSys/core/own_process.h"
#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/QnWatchSys/hooks/access_source.h"
#include "platform/nt/fanotify.h"
#include "platform/win/drive_map.h"

namespace qnwatch {

// Documents found clean remembered by their identity at most; then all are forgotten at once.
inline constexpr size_t kMaxCleanDocuments = 65536;
// The coarsest time stamps of a file system (seconds): a file changed within this time before it
// was looked at is not remembered clean.
inline constexpr i64 kStampGrainSec = 2;
// A document verdict is reused for this long after an allowing answer (ms).
inline constexpr u64 kDocumentVerdictReuseMs = 500;
// Documents at most this large (bytes) may be checked on the reader: its turn stays short.
inline constexpr off_t kReaderDocumentLimit = 64 * 1024;
// A diskette's boot sector is read at most once in this time (ms).
inline constexpr u64 kBootPacingMs = 1000;

bool isCompoundDocument(const u8* bytes, size_t size);
// The program a process runs, as the monitor's log names it: "<executable> (pid N)", or the pid
// alone when the process is gone.
std::string programOf(pid_t pid);

// A diskette drive: the device or image holding it, and its mounted root.
struct BootDrive {
  std::string device;
  u64 rootDevice = 0, rootInode = 0;
};

class AccessHandlers {
 public:
  using NowMs = std::function<u64()>;
  // own: the test for the suite's processes (may be null: none). nowMs: a steady clock.
  AccessHandlers(WatchCore& core, BrokerCalls broker, const OwnProcesses* own,
                 NowMs nowMs = nullptr);

  enum class Quick { kAllow, kAsk, kDone };
  // What the reader found out about an open's file: for a kAsk, filled in only for a regular file
  // whose first bytes, read after st was taken, are a document's, so that its worker need not look
  // again; for an allowed open, markDue says that markOpen() is to set its ignore mark.
  struct Look {
    bool document = false;
    bool checkedHere = false;         // the local check ran on the reader and did not find it clean
    bool markDue = false;             // allowed with no question: the file needs no look until it
                                      // changes
    i64 stampSec = 0, stampNsec = 0;  // the file systems' clock before st was taken
    struct stat st {};
  };
  // The reader thread's part. Permission events: allow, or kAsk for a worker. An open that needs
  // no question (no document by its size or its first bytes read without waiting, or known clean)
  // is allowed with markDue set in look, when given; without look its mark is set here. The caller
  // answers it first and then calls markOpen(): the opener does not wait for the mark.
  // Notifications: kDone when nothing is left to do, kAsk for a check. look, when given, receives
  // what a kAsk for an open found.
  Quick quick(const plat::AccessEvent& e, AccessSource& marks, Look* look = nullptr);
  // Sets the ignore mark of an open quick() allowed with markDue (mask: its permission kinds; st:
  // the look's), then looks again: a write before the mark is seen and takes the mark back, one
  // after it ends the mark by itself.
  void markOpen(int fd, u64 mask, const struct stat& st, AccessSource& marks);

  // What identifies one content of a file: any write changes it.
  struct FileKey {
    u64 device = 0, inode = 0, size = 0;
    i64 ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileKey&) const = default;
  };
  struct Verdict {
    bool allow = true;
    bool cacheable = false;  // an answered clean verdict the file keeps until modified
    FileKey seen;            // the file as it was looked at
  };
  // A worker's part for a permission event. early, when given, may be called with the same
  // verdict before decide returns, on the thread that receives the monitor's answer, so the
  // operation can be answered from there.
  using Early = std::function<void(const Verdict&)>;
  // look: what quick() gave for the event, if anything.
  Verdict decide(const plat::AccessEvent& e, const Early& early = nullptr,
                 const Look* look = nullptr);
  // Whether the file behind fd is still as seen (to be asked after its ignore mark is set: a
  // write before the mark would otherwise stay covered by it).
  static bool unchanged(int fd, const FileKey& seen);
  // A worker's part for a written and closed file: asks after the fact, and gives the notice of
  // a file opened for writing.
  void checkWritten(const plat::AccessEvent& e);

  // What the kernel reports only after the fact (a rename, a move, a delete) by pid. A notice
  // goes to the monitor, whose refusal can only be logged; a file that came to its name by a
  // rename or move is asked about under that name when changed files are checked; `open` gives
  // that file (reached without a path another user could change since), which this closes, or -1.
  void noticeAfter(u32 type, const std::string& path, pid_t pid);
  void checkRenamed(const std::function<int()>& open, pid_t pid);

  // The drive map names are tested in (drive form); replaced when mounts change.
  void setDrives(std::vector<plat::Drive> drives);
  // Diskette drives 0 (A:) and 1 (B:); an empty device removes one.
  void setBootDrive(int index, BootDrive drive);
  void forgetBootMemories();
  // Forgets the remembered document verdicts (new configuration or definitions).
  void forgetVerdicts();

  // The daemon's own check of a document under the resident task's local profile: true only when
  // it scanned the document as the task would and found nothing. mayWait false: called on the
  // reader, where it must not wait on a lock or load anything; what it cannot check so sets *busy.
  // Set before events come.
  using LocalClean = std::function<bool(const LocalProfile& profile, int fd, const struct stat& st,
                                        const std::string& name, bool mayWait, bool* busy)>;
  void setLocalCheck(LocalClean check) { localClean_ = std::move(check); }
  // Whether reads of an open file never wait on another process or the network (the reader reads
  // a document whole only then); the kernel's file system type by default.
  using ReadsLocally = std::function<bool(int fd)>;
  void setReadsLocally(ReadsLocally test) { readsLocally_ = std::move(test); }
  // The file systems' clock as the checks read it before they look at a file: plat::fileStampNow
  // by default. Set before events come.
  using StampNow = std::function<void(i64& sec, i64& nsec)>;
  void setStampClock(StampNow clock) { stampNow_ = std::move(clock); }

 private:
  TestedName testedName(int fd);
  TestedName testedPath(const std::string& path);
  // Events of the daemon itself, of the suite's programs, or while checking is off.
  bool leftAlone(pid_t pid);
  bool ownProcess(pid_t pid);
  int bootDriveOf(int fd);
  Verdict decideProgram(const plat::AccessEvent& e, const WatchConfig& c, const Look& seen,
                        const Early& early);
  // seen: the file's status, and whether its first bytes are already known to be a document's.
  Verdict decideDocument(const plat::AccessEvent& e, const WatchConfig& c, const Look& seen,
                         const Early& early);
  Verdict decideBoot(int index, const WatchConfig& c);
  // The reader's own decision on a document it may read without waiting (small, on a local kernel
  // file system, the local check ready): true when it was answered clean here, its ignore mark
  // set. Otherwise a worker decides; look.checkedHere tells it the check ran and found something.
  bool cleanHere(const plat::AccessEvent& e, const WatchConfig& c, Look& look, AccessSource& marks);
  // onAnswer: the verdict an answer gives, for early (none: nobody is told early).
  u32 askFile(u32 mode, const std::string& name, int fd, u32 kinds, u8* answer, pid_t pid,
              bool afterWrite = false, const Early& early = nullptr,
              std::function<Verdict(const u8*)> onAnswer = nullptr);

  WatchCore& core_;
  BrokerCalls broker_;
  const OwnProcesses* own_;
  LocalClean localClean_;
  ReadsLocally readsLocally_;
  StampNow stampNow_;
  void stampNow(i64& sec, i64& nsec) const;
  NowMs now_;
  const pid_t self_;

  std::mutex drivesLock_;
  std::shared_ptr<const std::vector<plat::Drive>> drives_;
  std::shared_ptr<const std::vector<u64>> memoryDevices_;  // of the drives on memory file systems

  // Whether the first bytes of the file on device are not a compound document's; false also when
  // they cannot be read without waiting. document: set when they were read and are a document's.
  bool headNotDocument(int fd, u64 device, bool& document);
  // Whether an open needs no question: no regular file, too short, known clean or no document by
  // its first bytes. document: as headNotDocument's.
  bool cleanOpen(const plat::AccessEvent& e, const struct stat& st, bool& document);

  // Files the monitor checked and found clean, by identity: their opens need no question until
  // they change or the verdicts are forgotten. seen must be what fstat gave after the file
  // systems' clock read stampSec/Nsec.
  bool knownClean(const FileKey& key);
  // Whether a file seen as key after the file systems' clock read stampSec/Nsec was last changed
  // long enough before that another change would stamp it apart: only then does an unchanged key
  // mean unchanged content, and only then may a verdict by content outlive its answer.
  static bool settled(const FileKey& key, i64 stampSec, i64 stampNsec);
  // looked: the caller has just found fd unchanged.
  void rememberClean(int fd, const FileKey& seen, i64 stampSec, i64 stampNsec, bool looked = false);
  struct FileKeyHash {
    size_t operator()(const FileKey& k) const {
      return std::hash<u64>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device ^
                              static_cast<u64>(k.ctimeNsec) << 20 ^ k.size);
    }
  };

  // The last document asked about, by identity: a replaced file is another file.
  std::mutex documentLock_;
  std::unordered_set<FileKey, FileKeyHash> clean_;
  bool haveDocument_ = false;
  FileKey document_;
  u64 documentAskedMs_ = 0;
  bool documentRefused_ = false;
  bool documentSettled_ = false;  // as settled() said of it when it was asked about

  struct BootState {
    BootDrive drive;
    u64 nextReadMs = 0;
    bool remembered = false;
    std::array<u8, 512> memory{};
  };
  std::mutex bootLock_;
  BootState boot_[2];
};

}  // namespace qnwatch
