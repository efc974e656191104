/*
 * Takes a list of found items through one action and counts how it went. runResults drives a
 * Worker over the list; each item is copied under the caller's lock, tested by eligible(),
 * confirmed through ResultsUi where the kind asks for it, handed to ResultsOps, and written back.
 * The job's state bits are shared with the window: a stop set by either side ends the loop before
 * the next item. When the worker is done, resultsOutcome turns the counts, the error and the stop
 * bit into a result and a notice.
 */
#include "ui/forms/results_job.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "protocol/result_codes.h"
#include "ui/forms/file_action.h"
#include "ui/forms/found_names.h"

namespace forms {

namespace {

std::atomic<std::recursive_mutex*> g_itemLock{nullptr};

// Holds the caller's item lock, when one is set, for its lifetime.
class ItemLock {
 public:
  // The pointer is read once and kept, so the destructor unlocks the same mutex even if
  // SetItemLock changes the global meanwhile.
  ItemLock() : lock_(g_itemLock.load()) {
    if (lock_) lock_->lock();
  }
  ~ItemLock() {
    if (lock_) lock_->unlock();
  }
  ItemLock(const ItemLock&) = delete;
  ItemLock& operator=(const ItemLock&) = delete;

 private:
  std::recursive_mutex* lock_;
};

constexpr u32 kOpMask = 0xF0000000u;
constexpr u32 kUnexpected = 0xFFFFFFFFu;
constexpr u32 kContainer = 0x10;       // the item is a folder or an archive: its members follow it
constexpr u32 kFeedFoundInside = 0x1;  // result byte 372: the virus is inside the scanned file
constexpr u32 kResultFoundInsideByte = 372;

// Zero means no operation is recorded on the item.
u32 operationOf(const FoundItem& item) { return item.flags >> FOUND_OP_SHIFT; }

bool bootRecord(const char* name) {
  return ::strcasecmp(name, "*BOOTA") == 0 || ::strcasecmp(name, "*BOOTB") == 0;
}

// The operation bits the collected members of a container get; 0 for accept (they are accepted
// one by one).
u32 markOf(u32 kind) {
  switch (kind) {
    case RESULTS_DELETE:
      return FOUND_OP_DELETE;
    case RESULTS_MOVE:
      return FOUND_OP_MOVE;
    case RESULTS_REPAIR:
      return FOUND_OP_REPAIR;
    case RESULTS_IGNORE:
      return FOUND_OP_IGNORE;
    default:
      return 0;
  }
}

// The name may fill its whole array without a terminator, so the length is bounded by the array.
std::string itemName(const FoundItem& item) {
  return std::string(item.name, ::strnlen(item.name, sizeof item.name));
}

class Worker {
 public:
  Worker(ResultsJob& job, ResultsOps& ops, ResultsUi& ui) : job_(job), ops_(ops), ui_(ui) {}

  void run() {
    const u32 n = job_.items.count;
    if (n == 0 || !job_.items.items) return;
    block_.kind = job_.kind;
    block_.action = job_.action;
    // The first entry's session serves the whole job; it is 0 when that entry is null.
    block_.session = job_.items.items[0] ? job_.items.items[0]->session : 0;
    ops_.server(block_.session, &block_.computer);
    // A rescan needs its feed task before any item; failing to get one ends the job with that
    // error and no item touched.
    if (job_.kind == RESULTS_SCAN) {
      if (u32 e = ops_.feedTask(block_.session, &feedTask_); e != 0) {
        job_.error = e;
        job_.state.fetch_or(kJobStop);
        return;
      }
    }
    block_.moveFolder = ops_.defaultMoveFolder();
    ui_.progress(0);
    int shown = 0;
    for (u32 i = 0; i < n && !stopped(); ++i) {
      const int percent = progressPercent(i, n);
      // Reports only when a new ten is reached, to spare the window: 200 items give 10, 20 and so
      // on up to 90, while 3 items give 33 and 66.
      if (percent / 10 > shown / 10) {
        shown = percent;
        ui_.progress(percent);
      }
      FoundItem* item = job_.items.items[i];
      if (!item) continue;
      process(item);
    }
  }

 private:
  bool stopped() const { return job_.state.load() & kJobStop; }

  // An item still at RC_VIRUS_FOUND is neither done nor failed; every other non-zero status is a
  // failure.
  void count(const FoundItem& item) {
    if (item.status == 0) {
      ++job_.done;
    } else if (item.status != RC_VIRUS_FOUND) {
      ++job_.failures;
    }
  }

  // The worker acts on a copy of each item, taken and put back under the caller's item lock, so
  // that the caller's readers never see a half-written item and nothing that waits (the server,
  // the questions) runs under that lock.
  template <class Act>
  void onCopy(FoundItem* item, Act act) {
    FoundItem work;
    {
      ItemLock hold;
      work = *item;
    }
    work.moveTarget = nullptr;  // a new target only; the item keeps its own until put back
    act(&work);
    ItemLock hold;
    // A target set by act replaces the item's old one, which is freed; without one the item's
    // present pointer is kept. Targets must therefore come from malloc, as free releases them.
    char* target = work.moveTarget;
    work.moveTarget = item->moveTarget;
    if (target) {
      std::free(work.moveTarget);
      work.moveTarget = target;
    }
    *item = work;
  }

  void process(FoundItem* item) {
    onCopy(item, [this](FoundItem* work) { processCopy(work); });
  }

  void processCopy(FoundItem* item) {
    // An item that needs no action counts as done, except in a rescan, where its present status
    // decides.
    if (!eligible(job_.kind, *item)) {
      if (job_.kind == RESULTS_SCAN) {
        count(*item);
      } else {
        ++job_.done;
      }
      return;
    }
    const bool asks =
        job_.kind == RESULTS_DELETE || job_.kind == RESULTS_MOVE || job_.kind == RESULTS_REPAIR;
    // An answer that sets FA_ALL is stored in block_.action, so the remaining items pass without a
    // question.
    if (asks && !(block_.action & FA_ALL)) {
      block_.name = ops_.displayName(item, block_.computer);
      // Raised before the question is posted, so that the window's timer does not show the
      // progress window over it.
      job_.state.fetch_or(kJobAsking);
      const bool go = ui_.ask(block_, item);
      job_.state.fetch_and(~kJobAsking);
      if (!go) {
        // A refusal ends the whole job, and this item is not counted.
        job_.state.fetch_or(kJobStop);
        return;
      }
    }
    switch (job_.kind) {
      case RESULTS_DELETE:
        ops_.deleteFile(item, deleteMode(block_.action));
        break;
      case RESULTS_MOVE: {
        const u32 mode = moveMode(block_.action);
        // The folder is expanded for each item because the last answer may have changed it.
        const std::string folder = ops_.expandPath(block_.moveFolder);
        ops_.moveFile(item, ui_.moveName(itemName(*item), folder, mode), mode);
        break;
      }
      case RESULTS_REPAIR:
        ops_.repair(block_.session, item, repairMode(block_.action));
        break;
      case RESULTS_ACCEPT:
        ops_.accept(item);
        break;
      case RESULTS_IGNORE:
        ops_.ignore(item);
        break;
      case RESULTS_SCAN:
        // scanAgain does its own counting; falling through would count the item twice.
        scanAgain(item);
        return;
      default:
        return;
    }
    // Members follow their container only after it succeeded, and only when the caller gave a
    // collector to find them.
    if ((item->flags & kContainer) && item->status == 0 && job_.collector) markMembers(*item);
    count(*item);
  }

  // One object can give several results, yet it adds at most one failure however many of them
  // failed.
  void scanAgain(FoundItem* item) {
    std::vector<MessageBody> results;
    const u32 e = ops_.scan(block_.session, feedTask_, itemName(*item), &results);
    if (e != 0) {
      ++job_.failures;
      return;
    }
    bool failed = false;
    for (const MessageBody& r : results) {
      if (stopped()) break;
      if (r.status() == RC_VIRUS_FOUND) {
        FoundItem* shown = item;
        // A virus inside the file gets an item of its own from the maker and is skipped if none is
        // made; otherwise the finding belongs to the scanned item, which is refilled.
        if (r.bytes[kResultFoundInsideByte] & kFeedFoundInside) {
          if (!job_.maker) continue;
          shown = job_.maker(&r, item->taskRecord, job_.userValue);
          if (!shown) continue;
        } else {
          ops_.ignore(item);
          // The task record and its valid bit belong to the existing item, so they are kept across
          // the refill.
          const u32* record = item->taskRecord;
          const u32 taskValid = item->flags & FOUND_TASK_VALID;
          ops_.refill(item, r);
          item->taskRecord = record;
          item->flags |= taskValid;
        }
        if (ui_.virusMessage(block_, *shown) == ERROR_QN_CANCELLED) {
          // Only sets the bit; the check at the top of the loop ends it before the next result.
          job_.state.fetch_or(kJobStop);
        }
      } else if (r.status() != 0) {
        failed = true;
      }
    }
    if (failed) {
      ++job_.failures;
    } else {
      count(*item);
    }
  }

  void markMembers(const FoundItem& container) {
    const std::string name = ops_.displayName(&container, block_.computer);
    std::vector<FoundItem*> members;
    job_.collector(&members, name.c_str(), 0);
    const u32 mark = markOf(job_.kind);
    for (FoundItem* m : members) {
      // The collector may return the container too; comparing names leaves it out.
      if (!m || m == &container || std::strncmp(m->name, container.name, sizeof m->name) == 0)
        continue;
      // Accept is carried out for each member. For the other kinds the members are only marked,
      // since the operation on the container has covered them.
      if (job_.kind == RESULTS_ACCEPT) {
        onCopy(m, [this](FoundItem* work) { ops_.accept(work); });
      } else if (mark) {
        ItemLock hold;
        m->status = 0;
        // Flags of 0x20000014 are cut to 0x14 before the new operation goes into the top bits.
        // With status 0 beside it, a deleted, moved or repaired member that also stands in the
        // job's list is no longer eligible and simply counts as done.
        m->flags = (m->flags & ~kOpMask) | (mark << FOUND_OP_SHIFT);
      }
    }
  }

  ResultsJob& job_;
  ResultsOps& ops_;
  ResultsUi& ui_;
  ActionBlock block_;
  u32 feedTask_ = 0;
};

}  // namespace

// The mutex stays the caller's and must outlive its use here; null turns locking off.
void SetItemLock(std::recursive_mutex* lock) { g_itemLock.store(lock); }

bool eligible(u32 kind, const FoundItem& item) {
  const u32 op = operationOf(item);
  // Open means that nothing was done yet or that the last attempt failed.
  const bool open = op == 0 || item.status != 0;
  switch (kind) {
    case RESULTS_DELETE:
    case RESULTS_MOVE:
      // A repaired item may still be deleted or moved, even though its repair succeeded.
      return open || op == FOUND_OP_REPAIR;
    case RESULTS_REPAIR: {
      if (!open) return false;
      // The extra zero byte terminates a name that fills its array, as bootRecord needs.
      char name[sizeof item.name + 1] = {};
      std::memcpy(name, item.name, sizeof item.name);
      // One condition is enough. In value316, 0x0800 passes the middle test and 0x2800 does not.
      return (item.flags & FOUND_CHANGED) ||
             ((item.value316 & 0x800) && !(item.value316 & 0x2000)) || (item.flags & 0x4) ||
             bootRecord(name);
    }
    case RESULTS_ACCEPT:
      return item.flags & FOUND_CHANGED;
    case RESULTS_IGNORE:
      return true;
    case RESULTS_SCAN:
      return !((item.flags & FOUND_CHANGED) && (item.value316 & 0x02));
    default:
      return false;
  }
}

int progressPercent(u32 index, u32 count) {
  if (count == 0) return 100;
  // The product is formed in 64 bits: index 50,000,000 times 100 would overflow 32. An index
  // beyond count is held at 100.
  return static_cast<int>(std::min<u64>(u64{index} * 100 / count, 100));
}

void runResults(ResultsJob& job, ResultsOps& ops, ResultsUi& ui) {
  try {
    Worker(job, ops, ui).run();
  } catch (...) {
    // An exception leaving the detached thread would end the program, so it becomes an error and a
    // stop.
    job.error = kUnexpected;
    job.state.fetch_or(kJobStop);
  }
}

ResultsOutcome resultsOutcome(const ResultsJob& job) {
  ResultsOutcome o;
  const bool stopped = job.state.load() & kJobStop;
  // An error outranks a stop. Failed items alone leave the result at 0 and appear only in the
  // notice.
  o.result = job.error ? job.error : stopped ? ERROR_QN_CANCELLED : 0;
  if (job.failures > 0 || job.error) {
    o.notice = 257;
    // Three failures give notice 257 with count 3; an error before the first item still gives
    // count 1.
    o.count = std::max<u32>(job.failures, 1);
  } else if (job.kind != RESULTS_SCAN && !stopped) {
    o.notice = 256;
    o.count = job.done;
  }
  return o;
}

// The real operations.

u32 ResultsOps::deleteFile(FoundItem* item, u32 mode) {
  return sclFileDelete(SCL_MODE_WAIT, item, mode);
}
u32 ResultsOps::moveFile(FoundItem* item, const std::string& target, u32 mode) {
  return sclFileMove(SCL_MODE_WAIT, item, target.c_str(), mode);
}
u32 ResultsOps::repair(u32 session, FoundItem* item, u32 mode) {
  comLockServers(1);
  _SComputer* server = comFindServerConn(session);
  comLockServers(0);
  return comFileRepair(0, server, nullptr, item, mode);
}
u32 ResultsOps::accept(FoundItem* item) { return sclFileAccept(SCL_MODE_WAIT, item); }
u32 ResultsOps::ignore(FoundItem* item) { return sclFileIgnore(SCL_MODE_WAIT, item); }
void ResultsOps::refill(FoundItem* item, const MessageBody& result) {
  sclInitResult(item, &result);
}

bool ResultsOps::server(u32 session, std::string* computer) {
  comLockServers(1);
  const bool known = comFindServerConn(session) != nullptr;
  comLockServers(0);
  // The computer name is filled in even when no connection is found.
  if (computer) *computer = serverComputer(session);
  return known;
}

u32 ResultsOps::feedTask(u32 session, u32* task) {
  comLockServers(1);
  _SComputer* c = comFindServerConn(session);
  const u32 e = comCreateFeedTask(c);
  // Read under the same lock as the creation, and task is written only on success.
  if (e == 0) *task = c->feedTask;
  comLockServers(0);
  return e;
}

u32 ResultsOps::scan(u32 session, u32 task, const std::string& object,
                     std::vector<MessageBody>* results) {
  return comTaskExecFeed(session, task, object.c_str(), results);
}

std::string ResultsOps::displayName(const FoundItem* item, const std::string& computer) {
  return friendlyName(*item, computer);
}

std::string ResultsOps::defaultMoveFolder() {
  char folder[260] = {};
  sclObtainDefaultMoveFolder(folder, sizeof folder);
  return folder;
}

std::string ResultsOps::expandPath(const std::string& path) {
  char out[260] = {};
  const u32 n = aExpandSymbolicPath(out, path.c_str());
  // An expansion that does not fit into 260 bytes is dropped and the path is returned as given.
  if (n >= sizeof out) return path;
  return out;
}

}  // namespace forms
