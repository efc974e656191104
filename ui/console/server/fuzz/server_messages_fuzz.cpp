// Server messages as a server (or a hostile peer) may send them, handed to the server message
// client's dispatcher for a played computer. The input is cut into bodies, each led by one byte:
// its low four bits choose the message (so every handler is reached), bit 7 puts the played
// computer's session into the body. Every body is a whole 1584-byte heap body (a short input is
// zero-filled), so a read past a field's end is caught; names without an end must stay inside
// their field. No server is reached: task calls and logins fail at once.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/fuzz/offline_hosts.h"
#include "ui/console/server/server_client.h"

namespace {

constexpr u32 kSession = 0x4E000001;
constexpr u32 kMessages[] = {MSG_LOGOUT,          MSG_STOP_CLIENTS,      MSG_TASK_CHANGED,
                             MSG_OBJECT_RESULT,   MSG_TASK_STATISTICS,   MSG_FILE_ACTION,
                             MSG_CONFIG_CHANGED,  MSG_LOCAL_TASK_NOTICE, MSG_LOCAL_FREE_CHANNEL,
                             MSG_LOCAL_SERVER_CLOSED};

class NoServer : public TaskServer {
 public:
  u32 getProperty(u32, u32, const char*, char*, u32*) override { return 1722; }
  u32 setProperty(u32, u32, const char*, const char*) override { return 1722; }
  u32 addProperty(u32, u32, const char*, const char*) override { return 1722; }
  u32 lockTask(u32, u32, u32, u32) override { return 1722; }
  u32 newTask(u32, u32) override { return 0; }
  u32 createSpecialTask(u32, u32, u32) override { return 1722; }
  u32 deleteTask(u32, u32) override { return 1722; }
  u32 execPrepare(u32, u32) override { return 1722; }
  u32 execClean(u32, u32) override { return 1722; }
  u32 execStart(u32, u32, u32) override { return 1722; }
  u32 execStop(u32, u32) override { return 1722; }
  u32 execPause(u32, u32) override { return 1722; }
  u32 execContinue(u32, u32) override { return 1722; }
  u32 resultsClose(u32, u32) override { return 1722; }
};

class NoLogins : public ServerClientHost {
 public:
  u32 login(u32*, _SComputer*, bool, u32*, void*) override { return 1722; }
  u32 logout(_SComputer*) override { return 0; }
  void stopServer(_SComputer*) override {}
  u32 listTasks(u32) override { return 0; }
  bool definitionsOld(u32) override { return false; }
  bool tcpipInitialized() override { return true; }
  bool isThisComputer(u32) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  consolefuzz::app();
  static consolefuzz::QuietTasks quiet;
  static NoServer server;
  static _SComputer* played = qn::shared::addServer(0x0200000A, 0, "PLAYED");
  CConsoleTask::SetHost(&quiet);
  CConsoleTask::SetServer(&server);
  comLockServers(1);
  played->connection = kSession;
  comLockServers(0);
  NoLogins logins;
  consolefuzz::OfflineResults results;
  {
    MainWindowRelay relay;
    CServerClient client(&relay, &logins);
    g_pServerClient = &client;
    client.SetResultsHost(&results);
    client.SetListingTimeout(std::chrono::milliseconds(1));
    constexpr size_t kChunk = 1 + kMessageBodySize;
    for (size_t at = 0; at < size; at += kChunk) {
      const size_t n = std::min(kChunk, size - at);
      const u8 op = data[at];
      auto* bytes = new u8[kMessageBodySize]();
      if (n > 1) std::memcpy(bytes, data + at + 1, n - 1);
      const u32 id = kMessages[(op & 0xF) % std::size(kMessages)];
      std::memcpy(bytes, &id, 4);
      if (op & 0x80) std::memcpy(bytes + 20, &kSession, 4);
      client.OnServerMessage(bytes);
      delete[] bytes;
      QCoreApplication::sendPostedEvents();
    }
    client.Destroy();
    QCoreApplication::sendPostedEvents();
  }
  // The played computer's records go with its session.
  MessageBody gone = MessageBody::request(MSG_LOGOUT, 32);
  gone.setSession(kSession);
  comProcessMessage(gone.bytes, nullptr);
  CConsoleTask::SetServer(nullptr);
  CConsoleTask::SetHost(nullptr);
  return 0;
}
