// The hand-over between a scan job's walking thread and its scan threads, over the job's
// CBasicFiles. One lock and two conditions replace a queue event: the state a taker waits on (an
// object waits, the walk has ended, the queue was cancelled) is changed and tested under the same
// lock, so a put just before the end of the walk can never be missed by a taker that found the
// queue empty. A put waits while `limit` objects wait to be scanned, so the walk never runs far
// ahead of the scan and memory stays flat on any tree.
//
// Every taken object gets a sequence number and stays "in flight" until its taker calls
// finished(); waitEarlier() lets a container wait until every object taken before it (its members)
// has been scanned and reported.
//
// A scan thread that lists a container puts its members, then the container, into a lane taken
// before the walk's. It waits for room there only while another scan thread is left to take
// (a lister is never in flight, so no taker waits on it), and the queue is not done while a
// listing runs.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/scan/basic_files.h"

class JobQueue {
 public:
  JobQueue(CBasicFiles& files, size_t limit) : files_(files), limit_(limit ? limit : 1) {}

  // Waits for room (up to the end of `proceed`, polled every 250 ms, or a cancel), then puts the
  // object (filled before this queue's lock is taken, reading the file's data only when none is
  // given). CBasicFiles::put's result; 1223 when cancelled or `proceed` turned false first.
  u32 put(const char* name, const plat::FindData* findData, u32 session, u32 tag, u32 packId,
          bool containerListed, bool queued, const std::function<bool()>& proceed = nullptr);

  // Objects filled already (the walk's files of one folder), in their order, after one wait for
  // room as put waits, which may leave up to their count beyond the limit; takers are woken once
  // for them all. The first nonzero result of CBasicFiles::append, or as put; `objects` is empty
  // after.
  u32 putFilled(std::vector<ScanObject>& objects, const std::function<bool()>& proceed = nullptr);

  // A listed member, into the members' lane: waits for room only while a taker that is not
  // listing is left. As put.
  u32 putMember(const char* name, const plat::FindData* findData, u32 session, u32 tag, u32 packId,
                bool containerListed, bool queued, const std::function<bool()>& proceed = nullptr);
  // The listed container behind its members; never waits.
  void putContainer(ScanObject&& object);
  // A scan thread begins and ends taking, and listing a container.
  void takerJoins();
  void takerLeaves();
  void listingBegins();
  void listingEnds();

  // While held, only a taker that holds takes (one at a time): what it puts and lists is scanned
  // by it alone, in order. Released, the others take again.
  void holdTakers();
  void releaseTakers();

  enum class Take { Object, Empty, Done, Cancelled };
  // The first queued object, waiting up to timeoutMs for one: Object; Empty when none came in
  // time; Done when the walk has ended, no listing runs and nothing waits; Cancelled after
  // cancel(). The taken object's name becomes the last name. `done`, when not 0, is the
  // sequence of the taker's previous object, finished first under the same lock. holding: the
  // taker holds the others off (holdTakers).
  Take take(ScanObject& out, u32 timeoutMs, u64& sequence, u64 done = 0, bool holding = false);
  // The object of that sequence number has been scanned and reported.
  void finished(u64 sequence);
  // Waits until every object taken before `sequence` has finished.
  void waitEarlier(u64 sequence);

  // No more puts will come.
  void walkEnded();
  // Ends every wait: puts give 1223, takes Cancelled.
  void cancel();
  // Wakes waiting takers so they look at their own state again (pause, stop).
  void wake();

  // Name of the last object taken ("" before the first).
  std::string lastTaken();
  u64 puts();
  size_t waiting();

 private:
  void finishedLocked(u64 sequence);
  // Waits on `room` while `full`; kCancelled once `proceed` turns false or the job is cancelled.
  u32 waitForRoom(std::unique_lock<std::mutex>& lock, std::condition_variable& room,
                  const std::function<bool()>& full, const std::function<bool()>& proceed);
  // Whether the walk's lane has no room. While held, nobody but the holder (who may be the one
  // putting) would make room.
  bool walkLaneFull() const { return queued_ >= limit_ && !held_; }
  // Waits for room as above, then appends the filled object to the walk's lane or the members'
  // one.
  u32 putWhenRoom(std::unique_lock<std::mutex>& lock, std::condition_variable& room,
                  const std::function<bool()>& full, const std::function<bool()>& proceed,
                  ScanObject&& object, bool ahead);

  CBasicFiles& files_;
  const size_t limit_;
  std::mutex m_;
  std::condition_variable room_, aheadRoom_, object_, flight_;
  size_t queued_ = 0;  // objects in the queue, as of the last put or take
  size_t takers_ = 0, listers_ = 0;
  bool held_ = false;
  bool walkEnded_ = false;
  bool cancelled_ = false;
  u64 nextSequence_ = 1;
  u64 puts_ = 0;
  std::vector<u64> inFlight_;  // ascending: sequences are handed out in order
  std::string lastTaken_;
};
