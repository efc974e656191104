// Test helpers: a fresh folder per test (removed at the end) and whole-file reads and writes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qntest {

// A derived fixture that overrides SetUp must call this one before it uses dir_.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("qn_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A missing file gives an empty vector, the same as an empty file.
inline std::vector<u8> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<u8> b(std::filesystem::exists(p) ? std::filesystem::file_size(p) : 0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on
// return.
inline void writeAll(const std::filesystem::path& p, const std::vector<u8>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace qntest
