// A broker clock that moves only when a test moves it, and a helper that moves it until a waiting
// call returns.
#pragma once
#include <atomic>
#include <chrono>
#include <future>

#include "Kernel/rxker/broker.h"

namespace qnrx_test {

class FakeClock : public qnrx::BrokerClock {
 public:
  u64 nowMs() override { return now_; }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, u64) override {
    ++waits_;
    cv.wait(lock);
  }
  void advance(u64 ms) { now_ += ms; }
  // How many waits have begun: one that begins after a step was taken has seen that step's time.
  u64 waits() const { return waits_; }

 private:
  std::atomic<u64> now_{0};
  std::atomic<u64> waits_{0};
};

// Moves the clock by stepMs at a time until the call ends (at most 20 s of real time); the
// number of milliseconds it took on the fake clock, or -1 when it never ended.
template <class T>
long long runClockUntilDone(FakeClock& clock, qnrx::Broker& broker, std::future<T>& call,
                            u64 stepMs) {
  const u64 start = clock.nowMs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool first = true;
  u64 seen = 0;
  auto stepped = std::chrono::steady_clock::now();
  while (call.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return -1;
    // After the first step, the next only once the call waits again, having seen the last one: a
    // call held up by a busy machine on its way in or out must not find the clock run far past
    // its deadline. A call that waits on anything else still sees the time move, a step a second.
    const u64 waits = clock.waits();
    if (!first && waits == seen && now - stepped < std::chrono::seconds(1)) continue;
    first = false;
    seen = waits;
    stepped = now;
    clock.advance(stepMs);
    broker.clockMoved();
  }
  return static_cast<long long>(clock.nowMs() - start);
}

}  // namespace qnrx_test
