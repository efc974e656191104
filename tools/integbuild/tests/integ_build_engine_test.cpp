// QnIntegBuild's build against a running QnEngine with the integrity module: the integrity task
// (its areas narrowed to a test folder) walks the files, every new one is checked by the feed task
// and accepted, the database holds their fingerprints, and the build is marked done.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "core/ini.h"
#include "engine/plugin_api/integdb_api.h"
#include "engine/tests/server_root.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "tools/integbuild/integ_build.h"
#include "tools/integbuild/library_host.h"
#include "tools/integbuild/tests/recording_view.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The real host, with the task's areas narrowed to one folder.
class FolderHost : public LibraryIntegBuildHost {
 public:
  explicit FolderHost(std::string folder) : LibraryIntegBuildHost(nullptr), folder_(folder) {}
  u32 CreateSpecialTask(u32 session, u32 task, u32 type) override {
    if (u32 rc = LibraryIntegBuildHost::CreateSpecialTask(session, task, type)) return rc;
    return ChangeTaskAreasUNC(session, task, {folder_}, 0);
  }

 private:
  std::string folder_;
};

TEST(IntegBuildEngine, BuildsTheDatabaseOfAFolder) {
  const fs::path root = servertest::makeServerRoot("qnintegbuild", "DbfEngine=QnIntegDb1\r\n");
  qn::reloadProcessFolders();
  const fs::path files = root / "files";
  fs::create_directories(files / "sub");
  // The integrity task takes programs only.
  for (int i = 0; i < 20; ++i)
    std::ofstream(files / (i % 2 ? "sub" : ".") / ("f" + std::to_string(i) + ".exe"))
        << "MZ" << std::string(100 + i, static_cast<char>('a' + i));
  pid_t server = 0;
  // A failed assertion must not leave the server running.
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  } reaper{server};
  ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server));

  // Files scanned while the database is still being maintained are not taken: such a first run
  // is followed by another.
  u32 accepted = 0;
  for (int attempt = 0; attempt < 5 && accepted < 20; ++attempt) {
    FolderHost host(files.string());
    RecordingView view;
    IntegBuildTask build(host, view);
    ASSERT_EQ(build.Start(""), 0u);
    ASSERT_TRUE(view.waitClosed());
    build.Stop();
    EXPECT_TRUE(view.errors.empty());
    accepted += build.counter(kBuildAccepted);
  }
  EXPECT_EQ(accepted, 20u);
  char done[8] = {};
  qnscfgGetProfileString("Client", "AC_CreateIntegrityDB", "", done, sizeof done);
  EXPECT_STREQ(done, "0");
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  server = -1;
  comFreeLibrary();
  sclFreeLibrary();

  // Every file has its accepted fingerprint in the database the server left.
  ASSERT_EQ(dbfInitialize(), 0u);
  u8 created = 9;
  ASSERT_EQ(dbfInitializeDatabase(&created), 0u);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(dbfGetSize(), 20u);
  u8 fp[kFingerprintSize];
  EXPECT_EQ(dbfGetRepairData((files / "sub" / "f1.exe").c_str(), fp), 0u);
  dbfCloseDatabase();
  dbfClose();
  fs::remove_all(root);
}

}  // namespace
