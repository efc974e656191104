// Stands in for libFuzzer's main() in ordinary builds: replays every file named on the command line
// (folders are walked), then deterministic mutations of each (truncations, bit flips, length-word
// damage) and a batch of pseudo-random inputs. The sanitizers turn any fault into a failure.
// QN_FUZZ_REPLAY_MUTATIONS (default 200) sets the mutations per seed; the truncations and the
// random inputs scale with it, so a target whose every input is costly stays a short test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void runOne(const std::vector<uint8_t>& input) {
  // Copy into an exact-size heap block so ASan sees reads past the end.
  std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

int gMutations = 200;

void runMutations(const std::vector<uint8_t>& seed, std::mt19937& rng) {
  runOne(seed);
  const size_t cuts = gMutations < 64 ? static_cast<size_t>(gMutations) : 64;
  for (size_t cut = 0; cut < seed.size() && cuts > 0; cut += 1 + seed.size() / cuts) {
    runOne(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  for (int i = 0; i < gMutations && !seed.empty(); ++i) {
    std::vector<uint8_t> m(seed);
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      size_t pos = rng() % m.size();
      switch (rng() % 3) {
        case 0:
          m[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          m[pos] = 0xFF;
          break;
        default:
          m[pos] = 0x00;
          break;
      }
    }
    runOne(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (const char* m = std::getenv("QN_FUZZ_REPLAY_MUTATIONS")) gMutations = std::atoi(m);
  std::mt19937 rng(12345);
  size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file()) paths.push_back(e.path());
    } else {
      paths.emplace_back(argv[i]);
    }
    for (auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      runMutations(data, rng);
      ++files;
    }
  }
  const int randomInputs = 10 * gMutations;
  for (int i = 0; i < randomInputs; ++i) {
    std::vector<uint8_t> r(rng() % 4096);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    runOne(r);
  }
  std::printf("replayed %zu corpus files with %d mutations each and %d random inputs\n", files,
              gMutations, randomInputs);
  return 0;
}
