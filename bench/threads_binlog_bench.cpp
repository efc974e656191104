// Worker-thread round trips and binary-log throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/qncore.h"

namespace {

u32 returnsAtOnce(SThreadStart*) { return 0; }

// tBeginThread followed by tEndThread of a thread that returns at once.
void BM_ThreadRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    QNTHREAD h = tBeginThread(returnsAtOnce, THREAD_KIND_TEST_FILES, nullptr, 0, 0);
    QNTHREAD copy = h;
    tEndThread(&h, 5000);
    plat::waitThread(copy, plat::kInfinite);
    plat::closeThreadHandle(copy);
  }
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadRoundTrip)->UseRealTime();

CLogSession* gSession = nullptr;
std::string gDir;

// Records per second with the benchmark's thread count writing to one session.
void BM_BinLogRecords(benchmark::State& state) {
  if (state.thread_index() == 0) {
    char tmpl[] = "/tmp/qnbench.XXXXXX";
    gDir = ::mkdtemp(tmpl);
    gSession = alogStart((gDir + "/bench.log").c_str(), true);
    gSession->SetMaxSize(0);
  }
  const std::string text = "record text of a typical length: operation finished";
  for (auto _ : state) alogLogInfo(gSession, text.c_str());
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    alogStop(&gSession);
    std::filesystem::remove_all(gDir);
  }
}
BENCHMARK(BM_BinLogRecords)->Threads(8)->UseRealTime();

}  // namespace
