// Helpers of the fuzz targets: a private scratch folder per process that is gone when the process
// ends, and an input read as words or as a stream of small values.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qnfuzz {

// One folder per process, made at first use (in memory where /dev/shm exists) and removed with
// everything in it when the process exits, so that a long campaign leaves nothing behind.
inline const std::filesystem::path& scratch() {
  // Never destroyed, so the handler that removes the folder at exit still finds its name.
  static const std::filesystem::path* dir = [] {
    std::error_code ec;
    const std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/qn_fuzzXXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    auto* made = new std::filesystem::path(tmpl);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return *dir;
}

// Empties the scratch folder between inputs.
inline void clearScratch() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

inline void writeFile(const std::filesystem::path& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// A target that makes its own seeds (qn_fuzz SELF_SEEDS) is run once at build time with
// QN_FUZZ_SEEDS naming the folder: its LLVMFuzzerInitialize calls makeSeeds, which runs write and
// ends the process. Elsewhere makeSeeds returns at once.
template <typename Write>
void makeSeeds(Write write) {
  const char* folder = std::getenv("QN_FUZZ_SEEDS");
  if (!folder || !*folder) return;
  write(std::filesystem::path(folder));
  std::exit(0);
}

// The input as words ended by zero bytes (a command line as the program gets it).
inline std::vector<std::string> words(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      out.emplace_back();
    else
      out.back().push_back(static_cast<char>(data[i]));
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// Reads small values off the front of an input; zeros once it is used up.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t u16() { return byte() | static_cast<uint32_t>(byte()) << 8; }
  uint32_t u32() { return u16() | u16() << 16; }
  // Up to want bytes.
  std::string bytes(size_t want) {
    const size_t k = want < n ? want : n;
    std::string out(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return out;
  }
  std::string rest() { return bytes(n); }
};

}  // namespace qnfuzz
