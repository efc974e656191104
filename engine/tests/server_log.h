// The server's binary log as QnLogDump prints it, for tests that look for a line in it.
#pragma once
#include <algorithm>
#include <string>

#include "core/tests/scratch_dir.h"
#include "platform/win/spawn.h"

namespace servertest {

// The dump of the log at logPath (through outPath); empty when QnLogDump could not run.
inline std::string serverLogDump(const std::string& bin, const std::string& logPath,
                                 const std::string& outPath) {
  pid_t pid = -1;
  if (plat::spawnProcess({bin + "/QnLogDump", logPath}, {}, pid, outPath)) return "";
  u32 code = ~0u;
  plat::waitProcess(pid, 60000, code);
  return qntest::readFile(outPath);
}

// Whether the dump holds text; the dump wraps long lines, so white space does not count.
inline bool dumpHas(std::string dump, std::string text) {
  auto bare = [](std::string& t) {
    std::erase_if(t, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
  };
  bare(dump);
  bare(text);
  return dump.find(text) != std::string::npos;
}

}  // namespace servertest
