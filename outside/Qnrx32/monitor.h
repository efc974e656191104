// The resident monitor's logic: the resident task it runs for (joined to the session of the client
// that started it), the standard provider's configuration sent to the interception layer, the
// verdicts on the broker's questions (decided by feeding the file to the resident task), and the
// procedures of its RPC interface. The links to the scanning server and to the interception
// layer come in from outside, so tests drive it with fakes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/rxker/frame.h"
#include "outside/Qnrx32/desk.h"
#include "platform/win/win_error.h"
#include "protocol/qnrx_config_codec.h"
#include "rxrpc/qnrx_stubs.h"

namespace qnrx32 {

// The only provider this monitor has.
inline constexpr char kStandardProvider[] = "STANDARD";
inline constexpr u32 kStandardProviderId = 1;
inline constexpr u32 kMonitorVersion = 0x00010000;  // 1.0

// Provider states in the RPC blocks.
inline constexpr u32 kProviderStopped = 0, kProviderRunning = 1, kProviderPaused = 2;
// Provider info record: u32 id, u32 state, the name in 32 bytes.
inline constexpr u32 kProviderInfoSize = 40;

// What the server's result for a fed file says.
struct Finding {
  std::string virus;
  u32 value316 = 0, value320 = 0, value376 = 0;  // the result's words the file actions take
};

// File actions of the task on a found file.
enum class FileAction { kDelete, kMove, kRepair };

class ServerLink {
 public:
  virtual ~ServerLink() = default;
  // A session of this process with the identity of session, linked to it. 0 or the error.
  virtual u32 join(u32 session, u32& joined) = 0;
  virtual void leave(u32 joined) = 0;
  // A task property; a missing one reads empty. 0 or the error.
  virtual u32 property(u32 session, u32 task, const std::string& name, std::string& value) = 0;
  // Feeds name to the task: the status of its object result (0 clean, RC_VIRUS_FOUND, ...), or
  // the error of the feed; kErrWaitTimeout when no result came within timeoutMs.
  // found gets the virus's name and the result's words when the file is infected. fd: the file
  // open under that name (-1 none), for a server that can read it from there.
  virtual u32 feed(u32 session, u32 task, const std::string& name, u32 timeoutMs, Finding& found,
                   int fd) = 0;
  // A file action on a found file with the operation's flags (move: to target). 0 or the error.
  virtual u32 fileAction(u32 session, u32 task, const std::string& name, const Finding& found,
                         FileAction action, u32 flags, const std::string& target) = 0;
  // Objects the interception layer checked for the task itself, counted in the task's statistics
  // as its own scans of them. 0 or the error.
  virtual u32 count(u32 session, u32 task, u64 objects, u64 bytes) {
    (void)session, (void)task, (void)objects, (void)bytes;
    return plat::kErrNotSupported;
  }
};

class WatchLink {
 public:
  virtual ~WatchLink() = default;
  // One control code of the interception layer: its status, or kUnreachable.
  virtual u32 control(u32 code, const std::vector<u8>& block) = 0;
  // The same, for a code that answers a block.
  virtual u32 control(u32 code, const std::vector<u8>& block, std::vector<u8>& reply) {
    reply.clear();
    return control(code, block);
  }
  static constexpr u32 kUnreachable = 0xFFFFFFFFu;
};

struct MonitorSettings {
  u32 verdictWaitMs = 20000;
  // Drives to watch (bit 0 = A:).
  std::function<u32()> driveMask;
  // Folder for boot sectors handed to the task as files.
  std::string tempFolder = "/tmp";
  // The desktop users' side (none: nobody is asked, every question takes its default).
  Desk* desk = nullptr;
  // Where found files go when the task names no folder.
  std::string quarantine = "/tmp";
  // How long a question waits for the user.
  u32 promptTimeoutMs = 30000;
  // Every finding and what was done about it, one line each: the system log and the server's.
  std::function<void(const std::string& line)> journal;
  // The task's alert to its recipients (the NetAlert list).
  std::function<void(const std::vector<std::string>& recipients, const std::string& text)> alert;
  // What the server runs a task's scan with, for the local profile; null: no profile is sent and
  // the interception layer asks about every document.
  struct ServerScan {
    std::string definitionsPath;
    u32 definitionsVersion = 0;
    bool definitionsLoaded = false;
    u32 scanFlags = 0;         // the server's switches of every scan (turbo, no scanning)
    u32 minTestSize = 0;       // smaller files are not scanned
    u32 engines = 0;           // the engine slots set up, by bit (0: not known)
    bool notParanoid = false;  // a detection leaves a task's engine flags as they are
    // The profile's "Qnrx/NeverShowTags", which a task reads as it starts.
    bool neverShowTags = false;
  };
  std::function<ServerScan()> serverScan;
};

// Whether each list of a decoded block ends inside its field.
bool listsEndInFields(const qnrx::StandardConfigBlock& block);
// The block from the task's "QNRX_STANDARD_CONFIG_%u" pieces: exactly 5232 hex digits with every
// list ended in its field, else nothing.
std::optional<qnrx::StandardConfigBlock> readStandardConfig(
    const std::function<std::string(u32 piece)>& piece);

class ResidentMonitor {
 public:
  ResidentMonitor(ServerLink& server, WatchLink& watch, MonitorSettings settings);
  ~ResidentMonitor();

  // The server's calls. Each answers 0 or a Win32 error.
  u32 taskRun(u32 session, bool remote, u32 task, const std::string& name,
              const std::string& providers);
  u32 taskStop(u32 task);
  u32 taskPause(u32 task);
  u32 taskResume(u32 task);
  u32 providerStop(u32 provider, u8* pauseTask, u8 value);
  u32 providerPause(u32 provider, u8* pauseTask);
  u32 providerResume(u32 provider);
  // Ends the run, if any (the monitor stops), after the actions on found files still queued.
  void shutdown();

  // A question of the broker (the request frame and the file that came with it): the verdict word,
  // nonzero to refuse. clean, when given, tells whether the file was checked and nothing found.
  u32 decide(const qnrx::Frame& request, int fileFd, bool* clean = nullptr);
  // A notice of the broker: the reply (1 allow, 2 deny, 3 allow and no more for the process), the
  // user's, or the configured answer when nobody answers.
  u32 noticeReply(const qnrx::Frame& notice);
  // New virus definitions (remembered verdicts must go) or a layer that started again (it knows
  // nothing of the monitor): a running provider's configuration and start are sent again.
  void restartLayer();
  // The counts of documents the layer checked itself go to the running task's statistics.
  void collectCounts();

  // One procedure of the RPC interface.
  void serve(u16 opnum, const qnrx::rpc::Request& in, qnrx::rpc::Reply& out);

  u32 runningTask();

 private:
  struct Run {
    u32 task = 0, session = 0, joined = 0;
    std::string name;
    qnrx::StandardConfigBlock config{};
    u32 state = kProviderRunning;
    // The task's actions for found files ("VirusAction": boot, file, macro pairs), where it
    // moves them and whom it alerts.
    u32 virusAction[6] = {};
    std::string moveFolder;
    std::vector<std::string> netAlert;
    // The scan settings the task's run read as it started; known only when each property was
    // plain hexadecimal, as tasks write them.
    bool flagsKnown = false;
    u32 flagsScan = 0, flagsEngine = 0, flagsFile = 0;
    bool neverShowTags = false;
  };
  struct Caught {
    Run run;
    std::string name, program;
    Finding found;
    u32 user = qnrx::kNoUser;  // whom the finding concerns
  };
  // Sends the configuration and the start; 0 or the error.
  u32 startWatchLocked(const Run& run);
  void stopWatchLocked();
  void sendProfileLocked(const Run& run);
  void collectCountsLocked(const Run& run);
  void readTaskFlags(Run& run);
  u32 setState(u32 provider, u32 state, u8* pauseTask);
  u32 feed(const Run& run, const qnrx::Frame& request, const std::string& name, int fileFd,
           Finding& found);
  void readTaskActions(Run& run);
  void journal(const std::string& line);
  // The task's action on a file found after it was written; on the action thread.
  void act(const Caught& c);
  void actionLoop();

  ServerLink& server_;
  WatchLink& watch_;
  MonitorSettings settings_;
  std::mutex mu_;  // run_ and the calls to the interception layer
  std::optional<Run> run_;
  std::atomic<u32> asked_{0}, refused_{0};

  std::mutex actionsLock_;  // the queue of files found after a write
  std::condition_variable actionsCv_;
  std::deque<Caught> actions_;
  bool actionsEnding_ = false;
  std::thread actionThread_;
};

}  // namespace qnrx32
