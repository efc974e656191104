// Waits in tests for a condition another thread or process brings about: re-checks it every few
// milliseconds until it holds or the deadline passes.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace qn::test {

// A deadline for what another thread or process brings about in moments when all is well: ample
// for an instrumented build on a machine loaded with other tests, and reached only on a fault.
inline constexpr std::chrono::seconds kWaitDeadline{60};

inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace qn::test
