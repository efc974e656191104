// A communication-server host over plain fields, for tests.
#pragma once
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/comm/comm_host.h"

namespace qn::comm {

// Answers the communication server's host calls from public fields that a test presets or
// inspects. Handles are drawn under the mutex, which a test must also hold to queue more while
// other threads run; crc16 has no such guard, so it is set before they start.
class FakeHost : public CommHost {
 public:
  u32 newHandle() override {
    std::lock_guard l(m);
    if (!handles.empty()) {
      u32 h = handles.front();
      handles.pop_front();
      return h;
    }
    // Reached only with no queued handle; raising first makes a new host's first number 1, not 0.
    return ++counter;
  }
  u16 computerCrc16() override { return crc16; }
  u32 computerId() override { return 0xC0FFEE; }
  u32 flags() override { return flagWord.load(); }
  void changeFlags(u32 set, u32 clear) override {
    u32 f = flagWord.load();
    // A failed exchange reloads f, so another thread's change is kept. Clear wins over set: 5 with
    // set 2 and clear 3 gives 4.
    while (!flagWord.compare_exchange_weak(f, (f | set) & ~clear)) {
    }
  }
  void addClientCount(int d) override {
    // An unmatched decrease leaves the count at 0.
    if (d < 0 && clientCount == 0) return;
    clientCount += d;
  }
  void resetClientCount() override { clientCount = 0; }
  u32 residentContext() override { return 77; }
  void setLocalSession(u32 h) override { localSession = h; }
  u32 addrLocal() override { return 0x0A00000A; }
  u32 hostAddress(char* name, u32, u32& ip) override {
    // The caller's buffer needs 9 bytes, terminator included.
    std::strcpy(name, "testhost");
    ip = 0x0A00000A;
    return 0;
  }
  void setHostAddress(const char*, u32) override {}
  u32 definitionsTime() override { return 1234; }
  void osVersion(u8* out) override { std::memset(out, 0, 148); }
  void postQuit() override { quit = true; }
  // The calendar clock, unless a test sets its own.
  u32 now() override { return clock ? clock.load() : CommHost::now(); }

  std::mutex m;
  std::deque<u32> handles;
  u32 counter = 0;
  u16 crc16 = 0x1234;
  std::atomic<u32> flagWord{0};
  std::atomic<int> clientCount{0};
  std::atomic<u32> localSession{0};
  std::atomic<bool> quit{false};
  std::atomic<u32> clock{0};
};

}  // namespace qn::comm
