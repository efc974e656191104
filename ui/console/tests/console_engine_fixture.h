// A private QnEngine for the console's tests, logged in as the administrator, with polling and
// file helpers.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/tests/poll_until.h"
#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"


namespace consoletest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline u32 keepLists(void* body, u32) {
  comProcessMessage(body, nullptr);
  return 0;
}

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until pred holds, for at most a minute.
template <class Pred>
bool eventually(Pred pred) {
  return qn::test::pollUntil(pred, 60s, 50ms);
}

// The same while serving the UI thread's posted events (the server client's notices).
inline bool serveUntil(const std::function<bool()>& pred) {
  return qn::test::pollUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        return pred();
      },
      60s, 5ms);
}

inline const std::string kEicar = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
                                  "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class ConsoleTaskEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnctask", serverLines_);
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    comRelease(0);
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  // A new task of the session with the properties; its record once QnShared lists it under its
  // name (with a reference: give it back with comRefTask(record, -1)), or null.
  _STask* makeTask(u32 session,
                   std::initializer_list<std::pair<const char*, std::string>> properties) {
    const u32 handle = sclNewTask(session, 0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(sclLockTask(session, handle, 1, 0), 0u);
    std::string name;
    for (const auto& [key, value] : properties) {
      EXPECT_EQ(sclSetProperty(session, handle, key, value.c_str()), 0u) << key;
      if (std::string(key) == "TaskName") name = value;
    }
    EXPECT_EQ(sclLockTask(session, handle, 0, 0), 0u);
    _STask* record = nullptr;
    const bool listed = eventually([&] {
      comRefTask(record, -1);
      record = comFindTask(handle, session);
      return record != nullptr && record->name == name;
    });
    EXPECT_TRUE(listed);
    return listed ? record : nullptr;
  }

  // Lines of the server's settings file; a test that reaches the server over TCP as a second
  // computer sets "UseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n" before SetUp.
  std::string serverLines_;
  fs::path root_;
  pid_t server_ = -1;
};

}  // namespace consoletest
