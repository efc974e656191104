/*
 * Decides from the machine hive and the disk whether the suite is present at a wanted version, and
 * starts a follow-up command when it is not. InstCheckMain checks its arguments first, then looks
 * up ROPath and tests the server program there, and only then compares versions. The parse
 * functions turn both version texts into arrays of four numbers, whose element-by-element order is
 * the version order.
 */
#include "setup/instcheck/inst_check.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace qn::instcheck {
namespace {

constexpr int kInstalled = 0;
constexpr int kNotInstalled = 9;
constexpr int kStartFailed = 98;
constexpr int kBadArguments = 99;
constexpr char kProductKey[] = "Software\\Orlex Software\\Quarn32";
constexpr char kServerProgram[] = "QnEngine";

// The X_OK test alone would also accept a folder that can be entered, hence S_ISREG.
bool isInstalledProgram(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<Version> parseVersion(std::string_view text) {
  Version v{};
  size_t i = 0, part = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return std::nullopt;
  for (;;) {
    if (part == 4 || i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    u32 n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The limit is tested after every digit, so n is at most 65535 before this line and 65535 *
      // 10 + 9 still fits 32 bits.
      n = n * 10 + static_cast<u32>(text[i++] - '0');
      if (n > 0xFFFF) return std::nullopt;
    }
    v[part++] = static_cast<u16>(n);
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return v;
    if (text[i] != '.' && text[i] != ',') return std::nullopt;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
  }
}

std::optional<Version> parseWantedVersion(std::string_view text) {
  auto v = parseVersion(text);
  if (v && text.find_first_of(".,") == std::string_view::npos) return Version{3, 0, (*v)[0], 0};
  return v;
}

int InstCheckMain(int argc, const char* const* argv) {
  if (argc < 2 || ::strcasecmp(argv[1], "Install") != 0) return kBadArguments;
  std::optional<Version> wanted;
  // An empty version argument leaves wanted unset, so a command can still follow without a version
  // test.
  if (argc > 2 && *argv[2]) {
    wanted = parseWantedVersion(argv[2]);
    if (!wanted) return kBadArguments;
  }
  int result = kNotInstalled;
  std::string ro;
  if (plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "ROPath", ro) == 0 && !ro.empty()) {
    if (ro.back() != '/') ro += '/';
    if (isInstalledProgram(ro + kServerProgram)) result = kInstalled;
  }
  if (result == kInstalled && wanted) {
    std::string text;
    plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "Version", text);
    auto have = parseVersion(text);
    // A version that cannot be read counts as older.
    if (!have || *have < *wanted) result = kNotInstalled;
  }
  if (result == kInstalled || argc < 4) return result;
  std::vector<std::string> command(argv + 3, argv + argc);
  plat::SpawnedProcess child;
  if (u32 rc = plat::spawnWithPidfd(command, child)) {
    std::fprintf(stderr, "QnInstCheck: %s could not be started (%u)\n", command[0].c_str(), rc);
    return kStartFailed;
  }
  // Only the handle is released: the command's end and its exit code are not awaited.
  plat::closeProcessHandle(child.pidfd);
  return kNotInstalled;
}

}  // namespace qn::instcheck
