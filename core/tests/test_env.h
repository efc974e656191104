// Per-test isolation for tests of QnCore's shared state: a fresh runtime directory (named objects)
// and data folder (settings file), with the process's folders resolved again.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/startup.h"

namespace qn_test {

class IsolatedCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_coreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/rw");
    setenv("QUARN32_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    for (const char* v : {"Quarn32_ROPath", "Quarn32_LOGPath", "Quarn32_DBFPath"}) unsetenv(v);
    setenv("Quarn32_RWPath", (dir_ + "/rw").c_str(), 1);
    qn::reloadProcessFolders();
  }
  void TearDown() override {
    while (globalServerCfg) qncoreClose(false);
    unsetenv("QUARN32_RUNTIME_DIR");
    unsetenv("Quarn32_RWPath");
    qn::reloadProcessFolders();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

}  // namespace qn_test
