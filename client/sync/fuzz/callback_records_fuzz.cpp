// Records delivered to a client's callback endpoint, through QnLink and QnSyncLink to the program's
// callback: the caller check, the login answer's session, the synchronous queue, and what a
// program reads of a result or login answer (sclInitResult, sclCreateFriendFileName,
// sclObtainOSString). The client is logged in once to an in-process test server, so deliveries
// from that server are trusted.
//
// Input: byte 0 chooses the caller (bits 0-1: the server, another local process, a loopback TCP
// peer, a foreign TCP peer) and fixes fields (bit 2: the logged-in session, bit 3: a tag of a
// waiting call's range); the rest is the record as delivered. A login answer always names the
// connection's handle: an unknown one only makes the delivery wait for a connection to appear.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/link/link_internal.h"
#include "client/link/tests/e2e/test_server.h"
#include "client/sync/qnsynclink.h"
#include "protocol/message_ids.h"

namespace {

std::atomic<u32> g_sink{0};
// Records the program was handed; each input waits for its own, so that the queue's allocations
// are done within the input (the leak check runs whenever an input leaves memory allocated).
std::mutex g_mutex;
std::condition_variable g_handed;
u64 g_count = 0;

// What a program does with the records it is handed.
u32 programCallback(void* payload, u32) {
  const auto& body = *static_cast<const MessageBody*>(payload);
  char text[260] = {};
  if (body.id() == MSG_OBJECT_RESULT) {
    FoundItem item;
    if (sclInitResult(&item, &body) == 0) {
      std::memcpy(text, item.name, std::min(sizeof text, sizeof item.name));
      text[sizeof text - 1] = 0;
      sclCreateFriendFileName(text, "server");
    }
  } else if (body.id() == MSG_LOGIN || body.id() == MSG_LOGIN_EX) {
    OSVERSIONINFOA os;
    std::memcpy(&os, body.bytes + kLoginAnswerOsVersion, sizeof os);
    sclObtainOSString(&os, text);
  }
  g_sink += static_cast<u8>(text[0]) + body.id();
  {
    std::lock_guard lock(g_mutex);
    ++g_count;
  }
  g_handed.notify_all();
  return 0;
}

struct Client {
  Client() {
    root = linktest::TestServer::makeRoot();
    if (root.empty() || !server.startServer(root)) std::abort();
    if (sclInitClient(programCallback, SCL_NO_SERVER_START, 1000) != 0) std::abort();
    MessageBody answer{};
    session = sclLogin(nullptr, "joe", nullptr, "pw", answer.bytes);
    if (!session) std::abort();
    handle = answer.handle();
  }
  linktest::TestServer server;
  std::string root;
  u32 session = 0;
  u32 handle = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Client& client = *new Client;  // never ended: its server's threads run to the exit
  if (size < 1) return 0;
  const u8 sel = data[0];
  ++data, --size;

  MessageRecord record{};
  std::memcpy(record.data(), data, std::min<size_t>(size, kMessageRecordSize));
  record.clearServerOnlyFlags();
  if (sel & 4) record.body.setSession(client.session);
  if (sel & 8) record.body.setTag(1 + record.body.tag() % 0xEFFF);
  const u32 id = record.body.id();
  if (id == MSG_LOGIN || id == MSG_LOGIN_EX) {
    record.body.setHandle(client.handle);
    // The connection keeps the session it was given; a new one would leave later inputs without.
    record.body.setSession(client.session);
  }

  plat::rpc::PeerIdentity caller;
  switch (sel & 3) {
    case 0:
      caller.pid = ::getpid();
      break;
    case 1:
      caller.pid = ::getpid() + 1;
      break;
    case 2:
      caller.transport = plat::rpc::Transport::Tcp;
      caller.peerAddress = htonl(0x7F000001);
      break;
    default:
      caller.transport = plat::rpc::Transport::Tcp;
      caller.peerAddress = htonl(0x0A000001);
      break;
  }
  u32 delivered = static_cast<u32>(std::min<size_t>(size, kMessageRecordSize));
  // Only the delivered bytes reach the client: the fields fixed above must lie within them.
  const bool fixed = (sel & 0xC) || id == MSG_LOGIN || id == MSG_LOGIN_EX;
  if (fixed) delivered = std::max(delivered, kMessageHeaderSize + kBodyTag + 4);
  u64 before;
  {
    std::lock_guard lock(g_mutex);
    before = g_count;
  }
  if (qn::link::deliverToCallback(record, delivered, caller) == 0) {
    std::unique_lock lock(g_mutex);
    g_handed.wait_for(lock, std::chrono::seconds(30), [&] { return g_count > before; });
  }
  return 0;
}
