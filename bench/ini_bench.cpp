// Rounds of 10,000 reads of a 200-key Quarn32.ini, plain and ciphered, with the parse cache and
// with a parse on every read. Prints reads per second and the ratio; exits 1 when the cached path
// is less than 20 times faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ini.h"
#include "platform/win/profile.h"

namespace {

constexpr int kKeys = 200;
constexpr int kReads = 10000;
constexpr int kRounds = 7;  // the best of several rounds, so other load on the machine matters less

double oneRound(const std::string& file, bool ciphered) {
  char out[300];
  u32 total = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) {
    std::string key = "Key" + std::to_string(i % kKeys);
    total += qn::iniGetString(file, ciphered, "Server", key.c_str(), "", out, sizeof out);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (total == 0) std::abort();  // the reads must find their values
  return kReads / s;
}

double readsPerSecond(const std::string& file, bool ciphered) {
  double best = 0;
  for (int r = 0; r < kRounds; ++r) best = std::max(best, oneRound(file, ciphered));
  return best;
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-ini-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  std::string file = tmpl + "/Quarn32.ini";
  {
    std::ofstream f(file, std::ios::binary);
    f << "[Encryption]\r\nEnabled=0\r\n[Server]\r\n";
    for (int i = 0; i < kKeys; ++i) f << "Key" << i << "=value number " << i << " of the set\r\n";
  }
  int status = 0;
  for (bool ciphered : {false, true}) {
    if (ciphered && qn::iniConvert(file, true) != 0) return 2;
    plat::setProfileCacheEnabled(true);
    readsPerSecond(file, ciphered);  // warm up
    double cached = readsPerSecond(file, ciphered);
    plat::setProfileCacheEnabled(false);
    double parsed = readsPerSecond(file, ciphered);
    double ratio = cached / parsed;
    std::printf("%-8s cached %10.0f reads/s  parsed each time %9.0f reads/s  ratio %.1fx%s\n",
                ciphered ? "ciphered" : "plain", cached, parsed, ratio,
                ratio >= 20 ? "" : "  (below 20x)");
    if (ratio < 20) status = 1;
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
