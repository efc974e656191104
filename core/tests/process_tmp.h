// The suite's temporary folder is worked out once per process, so all tests of one process share
// one TMP: a fresh folder, removed when the process ends.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qntest {

inline std::string processTmp() {
  static char dir[] = "/tmp/qn_proctmpXXXXXX";
  static const bool made = [] {
    if (!::mkdtemp(dir)) return false;
    ::setenv("TMP", dir, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  return made ? dir : "/tmp";
}

}  // namespace qntest
