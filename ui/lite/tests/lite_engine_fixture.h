// QnLite's tests against a private QnEngine: the root, the server logged in to as the
// administrator by the stored autologin, and the EICAR test text. The test process holds one
// reference of QnSyncLink and QnShared, which TearDown gives back before the server is stopped.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/tests/engine_autologin.h"

namespace litetest {

inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
}

class LiteEngineTest : public ::testing::Test {
 protected:
  void startEngine(const char* prefix) {
    root_ = servertest::makeServerRoot(prefix, "");
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  pid_t server_ = -1;
};

}  // namespace litetest
