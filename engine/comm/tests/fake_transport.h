// A message transport for tests of the communication server, with no sockets.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/comm/transport.h"
#include "protocol/message.h"

namespace qn::comm {

// Records what the server delivers to each callback binding; a client per binding key. Deliveries
// end on a thread of the fake, one key after the other in post order; a blocked key's records wait
// without holding up the other keys.
class FakeTransport : public Transport {
 public:
  FakeTransport() : worker([this] { run(); }) {}
  ~FakeTransport() override { stopDelivering(); }

  u32 listen(Sink s, Closed c) override {
    sink = std::move(s);
    closed = std::move(c);
    return 0;
  }
  u32 listenTcp() override { return 0; }
  void stopListening() override { sink = nullptr; }
  u32 bind(const PeerAddress& peer, u32 owner, u32& key) override {
    (void)owner;
    std::lock_guard l(m);
    key = ++lastKey;
    peers[key] = peer.address();
    return 0;
  }
  void unbind(u32 key) override {
    std::lock_guard l(m);
    peers.erase(key);
    queued.erase(key);
  }
  u32 post(u32 key, const u8* rec, Delivered done) override {
    std::lock_guard l(m);
    if (stopped || !peers.count(key)) return 87;
    MessageRecord r;
    std::memcpy(r.data(), rec, kMessageRecordSize);
    queued[key].push_back({r, std::move(done)});
    cv.notify_all();
    return 0;
  }
  void stopDelivering() override {
    {
      std::lock_guard l(m);
      stopped = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }
  // Waits for the next record delivered to the client with callback address addr.
  bool next(u32 addr, MessageRecord& out, std::chrono::milliseconds t = std::chrono::seconds(30)) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, t, [&] { return !byAddress[addr].empty(); })) return false;
    out = byAddress[addr].front();
    byAddress[addr].pop_front();
    return true;
  }
  size_t bindings() {
    std::lock_guard l(m);
    return peers.size();
  }
  // Until nothing is queued or being delivered; false when the time ran out first.
  bool idle(std::chrono::milliseconds t) {
    std::unique_lock l(m);
    return cv.wait_for(l, t, [&] {
      if (busy) return false;
      for (auto& [key, q] : queued)
        if (!q.empty() && !blocked.count(key)) return false;
      return true;
    });
  }
  size_t waiting(u32 key) {
    std::lock_guard l(m);
    return queued.count(key) ? queued[key].size() : 0;
  }
  void block(u32 key, bool on) {
    {
      std::lock_guard l(m);
      if (on)
        blocked.insert(key);
      else
        blocked.erase(key);
    }
    cv.notify_all();
  }

  Sink sink;
  Closed closed;
  std::mutex m;
  std::condition_variable cv;
  u32 lastKey = 0;
  std::map<u32, u32> peers;
  std::map<u32, std::deque<MessageRecord>> byAddress;
  std::map<u32, u32> answer;

 private:
  struct Job {
    MessageRecord rec;
    Delivered done;
  };
  void run() {
    std::unique_lock l(m);
    for (;;) {
      Job job;
      u32 status = 0;
      bool found = false;
      for (auto& [key, q] : queued) {
        if (q.empty() || blocked.count(key)) continue;
        job = std::move(q.front());
        q.pop_front();
        byAddress[peers[key]].push_back(job.rec);
        if (answer.count(key)) status = answer[key];
        found = true;
        break;
      }
      if (found) {
        busy = true;
        cv.notify_all();
        l.unlock();
        job.done(status);
        l.lock();
        busy = false;
        cv.notify_all();
        continue;
      }
      if (stopped) return;
      cv.wait(l);
    }
  }
  std::map<u32, std::deque<Job>> queued;
  std::set<u32> blocked;
  bool stopped = false;
  bool busy = false;
  std::thread worker;
};

}  // namespace qn::comm
