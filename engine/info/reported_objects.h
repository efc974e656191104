// What the server reported to each session: the objects found infected or changed, each with its
// full name, the task whose scan found it, and the file on disk an action would change (the object
// itself, or the outermost container of a member) with that file's identity at the time of the
// finding. File actions act only on these, and only while the file is still the one reported, so a
// client can change nothing but what its own scans showed it. A name too long for a message's
// field travels as a shortened text carrying the number the register issued for it (see
// protocol/object_name.h); a request names the object by the very text it was sent.
//
// Sessions that ended are dropped as new ones arrive; a session keeps its latest kPerSession
// findings.
//
// Threads: findings arrive on the jobs' run threads, look-ups come from the dispatcher thread.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/scan/scan_object.h"
#include "protocol/message.h"

namespace qn::info {

struct ReportedObject {
  u32 task = 0;
  std::string name;       // the object's full name (a member's: file, '\\', member part)
  std::string file;       // the file an action changes; empty for a virtual object
  FileIdentity identity;  // of `file` when it was reported; unknown: it is not to be changed

  // The name as one text (qn::objectNameText): a member's part begins after `file`.
  std::string text() const;
};

class ReportedObjects {
 public:
  static constexpr size_t kPerSession = 65536;

  // Keeps a finding reported to `session` and returns the text that names it in messages: `name`
  // (the object's name as text, qn::objectNameText) itself, or the numbered stand-in of a long
  // one. `identity`, when known, is the plain
  // file's as the scan opened it; else the file (a member's container) is looked at now.
  std::string note(u32 session, u32 task, std::string_view name, const FileIdentity& identity);
  void add(u32 session, u32 task, std::string_view name) { note(session, task, name, {}); }
  // The finding `text` names for `session`; false when nothing was reported under it.
  bool find(u32 session, std::string_view text, ReportedObject& out) const;
  // After the server itself changed `file` (a repair, a member taken out of a container): the
  // session's findings in it that had identity `was` take the one it has now.
  void fileChanged(u32 session, const std::string& file, const FileIdentity& was,
                   const FileIdentity& now);
  // Whether `session` has a finding in `file` other than the one reported under `text`.
  bool moreIn(u32 session, const std::string& file, std::string_view text) const;
  void forget(u32 session, std::string_view text);
  // Whether findings reported to `session` are kept.
  bool keepsFor(u32 session) const;
  // Tells which sessions still exist (the communication server's); empty: all do.
  void setSessionAlive(std::function<bool(u32 session)> alive);
  // Forgets everything, the session test included.
  void clear();
  size_t sessionCount() const;

 private:
  struct Entry {
    ReportedObject object;
    u64 serial;
  };
  struct Texts {
    std::unordered_map<std::string, Entry> byText;
    std::deque<std::pair<std::string, u64>> order;  // oldest first; stale pairs are skipped
  };

  mutable std::mutex mutex_;
  std::unordered_map<u32, Texts> sessions_;
  std::function<bool(u32)> alive_;
  u64 serial_ = 0;
};

// The server's register.
ReportedObjects& reportedObjects();

}  // namespace qn::info
