// The daemon's own check of a document, for a resident task whose local profile allows it: the
// engines the server hosts, over the definitions file the server loaded (read from its folder and
// loaded as the server loads it, again whenever the profile or the file changes), the task's engine
// mask and flags, and the same opening of the object the server's scan makes. Where the task asks
// for the executables' pack, the unpacking module's identification runs on the bytes read, as the
// server's scan runs it before it scans a file; what the pack would take is left to the server. It
// only ever says "clean"; anything else (a finding, an error, a doubt) leaves the question to the
// server.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/QnWatchSys/core/local_profile.h"
#include "engine/engines/engine_table.h"

class ObjectAccess;

namespace qnwatch {

// Documents larger than this are asked about: the check reads the whole document before it
// answers, as the server's scan of a small file does.
inline constexpr u64 kLocalReadLimit = 1u << 20;

// One per process: the engines it sets up are the process's own.
class LocalCheck {
 public:
  // setup: the engines over a definitions file (the server's own set unless a test gives others).
  // packFolder: the folder the server loads the unpacking module from (none: a task with a pack is
  // always asked about).
  using Setup = std::function<EngineSetup(const std::string& definitions)>;
  explicit LocalCheck(Setup setup, const std::string& packFolder = {});
  ~LocalCheck();
  LocalCheck(const LocalCheck&) = delete;
  LocalCheck& operator=(const LocalCheck&) = delete;

  // Whether the document open as fd (st: fstat of it before the check; name: its path now) was
  // scanned as the task's scan would scan it and nothing was found. Any thread. mayWait false (the
  // thread answering the daemon's own opens): no lock is waited for and nothing is loaded (a load
  // opens the definitions, an open only that thread can let go), and the definitions are looked
  // up only where the last load found their path on local kernel file systems; what would need
  // more gives false with *busy set, to be checked where waiting is allowed.
  bool clean(const LocalProfile& profile, int fd, const struct stat& st, const std::string& name,
             bool mayWait = true, bool* busy = nullptr);

 private:
  struct Identity {
    u64 device = 0, inode = 0, size = 0;
    i64 mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Identity&) const = default;
  };
  // A file loaded from a protected place: what the last load that worked holds, and the last load
  // tried (not tried again until the path or the file changes).
  struct Held {
    bool loaded = false;
    std::string path;
    Identity identity;
    bool localPath = false;  // the path lay on local kernel file systems at the load
    bool tried = false;
    std::string triedPath;
    Identity triedIdentity;
    bool holds(const std::string& p, const Identity& now) const {
      return loaded && path == p && identity == now;
    }
    // Usable where nothing may wait: loaded, and its path looked up on local file systems only.
    bool heldLocally(const std::string& p) const { return loaded && localPath && path == p; }
    bool triedAlready(const std::string& p, const Identity& now) const {
      return tried && triedPath == p && triedIdentity == now;
    }
    void trying(const std::string& p, const Identity& now);
    void took(const std::string& p, const Identity& now);
  };
  static Identity identityOf(const struct stat& st);
  // The definitions file as it is now, when only root (or this process's user) can change it.
  static bool protectedIdentity(const std::string& path, Identity& out);
  // Whether the folder of the definitions file is one only they can change: looked at before each
  // load (a file replaced later changes its identity, and is loaded again only after this look).
  static bool protectedFolder(const std::string& path);
  bool readyFor(const LocalProfile& profile, const Identity& now) const;
  bool packsReadyFor(const Identity& module) const;
  // Under the exclusive lock.
  void loadLocked(const std::string& path, const Identity& now);
  void stopLocked();
  void loadPacksLocked(const Identity& now);
  void closePacksLocked();
  // Whether the pack the task asks for would take the object just read (or it cannot be told).
  bool packedOrUnknown(const ObjectAccess& access, int fd, const struct stat& st, u32 flagsFile);
  u32 takeSession(u32 mask);
  void giveSession(u32 mask, u32 number);

  Setup setup_;
  // Shared by checks, exclusive while the engines are set up again.
  std::shared_mutex lock_;
  Held definitions_;
  u32 version_ = 0;  // of the definitions held
  u32 engines_ = 0;  // slots set up over them, by bit
  // The unpacking module, loaded as the definitions are and used for identification only.
  struct Packs;
  std::string packModule_;
  std::unique_ptr<Packs> packs_;
  std::mutex sessionsLock_;
  std::vector<std::pair<u32, u32>> sessions_;  // idle engine sessions: mask, number
};

}  // namespace qnwatch
