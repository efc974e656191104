// QnSyncLink against the QnEngine program in a private root: logins over both transports, an
// administrator's request, and a server killed under a logged-in client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "core/qdf.h"
#include "core/server_cfg.h"
#include "core/tests/poll_until.h"
#include "engine/security/users_store.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/server_root.h"
#include "platform/win/find_data.h"
#include "platform/win/named_object.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "protocol/virus_list.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::mutex g_m;
std::vector<MessageBody> g_seen;

u32 programCallback(void* body, u32) {
  std::lock_guard l(g_m);
  g_seen.push_back(*static_cast<MessageBody*>(body));
  return 0;
}

class SyncEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = servertest::makeServerRoot("qnsynceng", "UseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n");
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START, synctest::kRequestTimeoutMs), 0u);
  }
  void TearDown() override {
    sclFreeClient(false);
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
    fs::remove_all(root);
  }
  // Logs in as the administrator once the server is up (its event signalled, as clients wait
  // for it: a login can be answered before every sub-server has started); the session or 0.
  u32 login(const u32* address) {
    qn::test::pollUntil(
        [] {
          auto started = plat::NamedEvent::open(qn::kServerEventName);
          return started && started->wait(50) == plat::kWaitObject0;
        },
        synctest::kServerStartDeadline, 50ms);
    u32 session = 0;
    qn::test::pollUntil(
        [&] { return (session = sclLogin(address, "Administrator", nullptr, "", nullptr)) != 0; },
        synctest::kServerStartDeadline, 50ms);
    return session;
  }

  fs::path root;
  pid_t server = -1;
};

}  // namespace

TEST_F(SyncEngine, LoginsRequestsAndAKilledServer) {
  const u32 tcp = inet_addr("127.0.0.2");
  u32 local = login(nullptr);
  ASSERT_NE(local, 0u);
  u32 remote = login(&tcp);
  ASSERT_NE(remote, 0u);
  for (u32 session : {local, remote}) {
    u32 count = 0;
    EXPECT_EQ(sclSecurityGetSize(session, &count), 0u);
    EXPECT_GE(count, 3u);
  }
  EXPECT_EQ(sclLogin(nullptr, "Administrator", nullptr, "wrong", nullptr), 0u);
  EXPECT_EQ(plat::getLastError(), RC_BAD_LOGIN);
  // An enumeration the server refuses ends with its refusal, not with the call's time-out.
  std::vector<std::pair<std::string, std::string>> properties;
  EXPECT_EQ(sclEnumProperties(local, 0x7FFFFFF0u, &properties), plat::kErrInvalidParameter);
  EXPECT_TRUE(properties.empty());

  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  server = -1;
  u32 count = 0;
  // The link's watch may have noticed the loss and ended the session first; either way the call
  // fails at once rather than waiting out its time-out.
  const u32 rc = sclSecurityGetSize(local, &count);
  EXPECT_TRUE(rc == RC_PEER_UNREACHABLE || rc == plat::kErrInvalidParameter) << rc;
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        std::lock_guard l(g_m);
        return std::any_of(g_seen.begin(), g_seen.end(), [&](const MessageBody& b) {
          return b.id() == MSG_LOGOUT && b.session() == local;
        });
      },
      30s));
}

TEST_F(SyncEngine, InformationRequestsWithinRightsAndThePublishedVirusList) {
  u32 admin = login(nullptr);
  ASSERT_NE(admin, 0u);
  u32 guest = sclLogin(nullptr, "Anonymous", "Anonymous", "guest", nullptr);
  ASSERT_NE(guest, 0u);
  EXPECT_EQ(sclWriteProfileString(guest, "Client", "Probe", "1", "Quarn32.ini"), RC_ACCESS_DENIED);
  EXPECT_EQ(sclWriteProfileString(admin, "Client", "Probe", "2", "Quarn32.ini"), 0u);
  char value[32] = {};
  EXPECT_EQ(
      sclGetProfileString(guest, "Client", "Probe", value, sizeof value, nullptr, "Quarn32.ini"),
      0u);
  EXPECT_STREQ(value, "2");
  plat::FindData data{};
  EXPECT_EQ(sclFileInfo(guest, (root / "rw" / "Quarn32.ini").c_str(), &data), 0u);
  EXPECT_STREQ(data.fileName, "Quarn32.ini");

  // The list holds the definitions header; readers map it read-only.
  auto list = plat::SharedMapping::openReadOnly(kVirusListName);
  ASSERT_NE(list, nullptr);
  u8 header[QDF_HEADER_SIZE] = {};
  ASSERT_EQ(orxReadQDFHeader(header, sizeof header), 0u);
  VirusListView view;
  ASSERT_TRUE(view.parse(list->data(), list->size()));
  EXPECT_EQ(std::memcmp(list->data(), header, kVirusListCount), 0);
  EXPECT_LE(virusListSize(view.count()), list->size());

  // An ordered stop leaves only zeros to a reader that still maps the list.
  ::kill(server, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  server = -1;
  const u8* bytes = static_cast<const u8*>(list->data());
  for (size_t i = 0; i < list->size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(SyncEngine, FileActionsReachOnlyWhatTheServerReported) {
  u32 admin = login(nullptr);
  ASSERT_NE(admin, 0u);
  // A file no scan of this session reported: even an administrator's session cannot touch it.
  const fs::path victim = root / "rw" / "not-reported";
  std::ofstream(victim) << "keep";
  FoundItem item{};
  item.session = admin;
  item.flags = FOUND_VIRUS;
  std::strncpy(item.name, victim.c_str(), sizeof item.name - 1);
  EXPECT_EQ(sclFileDelete(SCL_MODE_WAIT, &item, 0x100), RC_ACCESS_DENIED);
  EXPECT_EQ(sclFileMove(SCL_MODE_WAIT, &item, (root / "rw" / "moved").c_str(), 0),
            RC_ACCESS_DENIED);
  std::free(item.moveTarget);
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(root / "rw" / "moved"));
}
