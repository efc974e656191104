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
    cv.wait(lock);
  }
  void advance(u64 ms) { now_ += ms; }

 private:
  std::atomic<u64> now_{0};
};

// Moves the clock by stepMs at a time until the call ends (at most 20 s of real time); the
// number of milliseconds it took on the fake clock, or -1 when it never ended.
template <class T>
long long runClockUntilDone(FakeClock& clock, qnrx::Broker& broker, std::future<T>& call,
                            u64 stepMs) {
  const u64 start = clock.nowMs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (call.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    clock.advance(stepMs);
    broker.clockMoved();
  }
  return static_cast<long long>(clock.nowMs() - start);
}

}  // namespace qnrx_test
