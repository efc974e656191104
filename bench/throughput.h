// Timing helper for the speed programs: best of several runs, in bytes per second.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qnbench {

// `bytes` is the amount one fn call handles, not the total. The fastest run counts, as
// interruptions only slow a run.
template <typename Fn>
double bestThroughput(size_t bytes, int runs, Fn&& fn) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    double rate = static_cast<double>(bytes) / d.count();
    if (rate > best) best = rate;
  }
  return best;
}

// The fixed seed gives the same bytes on each run. Bits 16 to 23 are taken because this
// generator's low bits repeat quickly.
inline std::vector<uint8_t> sampleData(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (auto& b : v) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  return v;
}

// 900 against 1000 MiB/s is ratio 0.90: SHORT for a goal of 0.95.
inline void report(const char* what, const char* peer, double ours, double theirs, double goal) {
  double ratio = ours / theirs;
  std::printf("%s: ours %.0f MiB/s, %s %.0f MiB/s, ratio %.2f (goal >= %.2f) %s\n", what,
              ours / (1 << 20), peer, theirs / (1 << 20), ratio, goal,
              ratio >= goal ? "ok" : "SHORT");
}

}  // namespace qnbench
