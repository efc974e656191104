// What the server reported to each session: the objects found infected or changed, by name, with
// the task whose scan found them. File actions act only on these, so a client can change nothing
// but what its own scans showed it. Sessions that ended are dropped as new ones arrive; a session
// keeps its latest kPerSession names.
//
// Threads: results arrive on the jobs' run threads, look-ups come from the dispatcher thread.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "protocol/message.h"

namespace qn::info {

class ReportedObjects {
 public:
  static constexpr size_t kPerSession = 65536;

  // Looks at a body on its way to a client: a MSG_OBJECT_RESULT with 34520 or 34521 is kept.
  void noteResult(const MessageBody& body);
  void add(u32 session, u32 task, std::string_view name);
  // The task that reported `name` to `session`; false when nothing of that name was.
  bool find(u32 session, std::string_view name, u32& task) const;
  void forget(u32 session, std::string_view name);
  // Tells which sessions still exist (the communication server's); empty: all do.
  void setSessionAlive(std::function<bool(u32 session)> alive);
  // Forgets everything, the session test included.
  void clear();
  size_t sessionCount() const;

 private:
  struct Entry {
    u32 task;
    u64 serial;
  };
  struct Names {
    std::unordered_map<std::string, Entry> byName;
    std::deque<std::pair<std::string, u64>> order;  // oldest first; stale pairs are skipped
  };

  mutable std::mutex mutex_;
  std::unordered_map<u32, Names> sessions_;
  std::function<bool(u32)> alive_;
  u64 serial_ = 0;
};

// The server's register.
ReportedObjects& reportedObjects();

}  // namespace qn::info
