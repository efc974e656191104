#include "tools/resident/resident_notes.h"

#include <chrono>
#include <cstring>

#include "outside/shared/qnshared.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "tools/resident/resident_args.h"

namespace qn::resident {
namespace {

constexpr u32 kText = 260;
// MSG_TASK_CHANGED: the state flags, the task handle and the name in the state block.
constexpr u32 kChangedFlags = 36, kChangedHandle = 32, kChangedName = 44, kChangedNameSize = 260;
constexpr u32 kKnownName = 36, kKnownAddress = 32;

}  // namespace

void Event::set() {
  {
    std::lock_guard<std::mutex> l(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> l(mu_);
  set_ = false;
}

bool Event::isSet() {
  std::lock_guard<std::mutex> l(mu_);
  return set_;
}

bool Event::wait(u32 ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return set_; });
}

ResidentNotes::ResidentNotes(const std::string& server) : serverText(server) {
  serverIsAddress = !server.empty() && resident::serverAddress(server, serverAddress);
}

void ResidentNotes::note(const MessageBody& b) {
  if (b.id() == MSG_LOCAL_SERVER_KNOWN) {
    const std::string_view name = b.text(kKnownName, kText);
    const bool ours = serverIsAddress ? std::memcmp(b.bytes + kKnownAddress, serverAddress, 4) == 0
                                      : plat::asciiIEquals(name, serverText);
    if (b.status() != 0 || ours) serverKnown.set();
  } else if (b.id() == MSG_TASK_CHANGED && b.status() == plat::kErrNoMoreItems &&
             b.tag() == kListTag) {
    listEnded.set();  // the end of this program's own listing, not of another one
  } else if (b.id() == MSG_TASK_CHANGED && b.status() == 0) {
    // Only noted here: the properties are asked for from the main thread, so this thread never
    // waits for an answer it may have to deliver itself.
    Listed t{std::string(b.text(kChangedName, kChangedNameSize)), b.u32At(kChangedFlags)};
    std::lock_guard<std::mutex> l(mu_);
    tasks_[b.u32At(kChangedHandle)] = std::move(t);
  }
}

std::map<u32, Listed> ResidentNotes::tasks() {
  std::lock_guard<std::mutex> l(mu_);
  return tasks_;
}

}  // namespace qn::resident
