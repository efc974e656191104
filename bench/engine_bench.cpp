// Scans files with the signature engine through the engine table and reports the speed.
//   QnEngineBench <definitions> <whole|windowed> <path>...
// A path is a file or a folder (its regular files, recursively). Prints one line of key=value
// pairs: definitions load time, files, bytes, seconds, MB/s, files/s and detections.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scan_driver.h"
#include "engine/engines/signature_engine.h"
#include "protocol/result_codes.h"

// Lists the files first, then times two stages apart: starting the engine table, and one pass on
// this thread that opens and scans each file in a single session. Listing falls outside both
// timings, but opening a file counts in the second. Files that fail to open or scan are only
// counted, so the exit code stays 0.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <definitions> <whole|windowed> <path>...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  const u32 flags = mode == "whole" ? kScanWholeObject : 0;

  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path().string());
    } else {
      files.push_back(p.string());
    }
  }

  using Clock = std::chrono::steady_clock;
  EngineSetup setup = signatureEngineSetup(argv[1]);
  u32 initResult = 0;
  // Set before the start, because this callback is where the load result is picked up.
  setup.initLog = [&](const char*, u32 rc) { initResult = rc; };
  EngineTable table;
  const auto t0 = Clock::now();
  table.EnginesStart(setup);
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // A result of 0 does not prove a load, since it is also the value left when the callback never
  // ran; the engine must be present too.
  if (initResult != 0 || !table.hasEngine(kEngineStandard)) {
    std::fprintf(stderr, "definitions not loaded: %u\n", initResult);
    return 1;
  }
  u32 session = 0;
  table.EngineSessionOpen(&session, 1u << kEngineStandard);

  u64 bytes = 0, found = 0, errors = 0;
  const auto t1 = Clock::now();
  for (const std::string& f : files) {
    scandriver::MappedObject object;
    if (object.open(f) != 0) {
      ++errors;
      continue;
    }
    // Added before the scan, so a file whose scan then fails still counts its bytes.
    bytes += object.view().size();
    ScanResultBlock result;
    const u32 rc = table.EnginesScanObject(object.view(), &result, session, flags);
    if (rc == RC_VIRUS_FOUND) {
      ++found;
    } else if (rc != 0) {
      ++errors;
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t1).count();
  table.EngineSessionClose(session);
  table.EnginesStop();
  // MB means 10^6 bytes: 50,000,000 bytes in 0.5 s print as 100.0. The file count and files/s
  // include files that did not open.
  std::printf(
      "load_ms=%.1f files=%zu bytes=%llu seconds=%.3f mb_per_s=%.1f files_per_s=%.1f "
      "found=%llu errors=%llu\n",
      loadMs, files.size(), static_cast<unsigned long long>(bytes), secs,
      secs > 0 ? bytes / secs / 1e6 : 0.0, secs > 0 ? files.size() / secs : 0.0,
      static_cast<unsigned long long>(found), static_cast<unsigned long long>(errors));
  return 0;
}
