// The client libraries' speed: MSG_OBJECT_RESULT bodies through sclAddMessage, the ring and the
// program's callback (messages per second), and synchronous request round trips over the local
// endpoint and TCP as a ratio to a raw client's round trip through the same server.
#include <arpa/inet.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "client/sync/qnsynclink.h"
#include "core/tests/free_port.h"
#include "engine/comm/comm_host.h"
#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/test_accounts.h"
#include "protocol/message_ids.h"

using namespace qn;
using Clock = std::chrono::steady_clock;

namespace {

// Least length of one perSecond measurement; main takes four of them, so the table needs about 6
// s.
constexpr auto kRunTime = std::chrono::milliseconds(1500);
std::atomic<u64> g_delivered{0};

u32 countingCallback(void*, u32) {
  g_delivered++;
  return 0;
}

// Calls op back to back and divides by a fresh clock reading taken after the loop, so the last
// call's overrun counts too: 3000 calls in 1.6 s give 1875 per second.
template <class Op>
double perSecond(Op op) {
  u64 n = 0;
  auto t0 = Clock::now();
  while (Clock::now() - t0 < kRunTime) {
    op();
    ++n;
  }
  return double(n) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Logs in first and takes the login's answer off the callback server, since the timed request must
// carry the session it names. Each timed step then waits for its answer before the next send, so
// one request is under way at a time.
double rawRoundTrips(bool tcp) {
  rawclient::CallbackServer cb(tcp);
  plat::rpc::Binding b(rawclient::serverSpec(tcp));
  rawclient::send(b, rawclient::loginRecord("Administrator", "", cb.address));
  MessageRecord answer{};
  cb.next(answer);
  MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 1), 0);
  r.body.setSession(answer.body.session());
  return perSecond([&] {
    rawclient::send(b, r);
    MessageRecord got;
    cb.next(got);
  });
}

// A null address means the local endpoint. A failed login returns 0, which main prints as a ratio
// of 0.00.
double syncRoundTrips(const u32* address) {
  u32 session = sclLogin(address, "Administrator", nullptr, "", nullptr);
  if (!session) return 0;
  double rate = perSecond([&] {
    MessageBody info = MessageBody::request(MSG_LOGIN_INFO, 32);
    sclSendMessage(session, &info);
  });
  sclLogout(session);
  return rate;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qnsyncbenchXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);

  if (sclInitClient(countingCallback, SCL_NO_SERVER_START, 5000) != 0) return 1;
  MessageBody result = MessageBody::request(MSG_OBJECT_RESULT, 380, 0);
  result.setText(kResultObjectName, kResultObjectNameSize, "/srv/share/a.com");
  constexpr u64 kMessages = 100000;
  auto t0 = Clock::now();
  // The clock stops when the callback has counted all the bodies, not when the last one is queued,
  // so the rate includes emptying the ring: 0.5 s would give 200000 messages/s.
  for (u64 i = 0; i < kMessages; ++i) sclAddMessage(result.bytes);
  while (g_delivered < kMessages) std::this_thread::yield();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("ring: %llu MSG_OBJECT_RESULT bodies in %.3f s: %.0f messages/s\n",
              static_cast<unsigned long long>(kMessages), s, double(kMessages) / s);

  comm::FakeHost host;
  host.flagWord = comm::kFlagUseIPProtocol;
  auto transport = engine::makeRpcTransport();
  comm::CommServer server(host, *transport);
  if (!servertest::writeTestAccounts(dir)) return 1;
  security::SecurityConfig cfg;
  cfg.store.folder = dir;
  // The lambda holds server by reference, so server is declared first and outlives sec.
  security::SecurityServer sec(
      cfg, [&](u32 h, u8* id) { return server.identity(h, id); }, [] { return false; });
  sec.start();
  comm::ClassHandlerTable t;
  t[0] = [&](MessageRecord& r) { return server.handleCommunication(r); };
  server.setHandlers(t);
  server.setLoginCheck([&](u8* b, bool own, bool remote, const std::string& peer) {
    return sec.checkLogin(b, own, remote, peer);
  });
  // Handlers and login check are in place before either endpoint opens.
  if (server.start() != 0 || server.startTcp() != 0) return 1;

  const u32 remote = inet_addr("127.0.0.2");
  std::printf("%6s %16s %16s %8s\n", "", "raw round trips/s", "sync round trips/s", "ratio");
  for (bool tcp : {false, true}) {
    double raw = rawRoundTrips(tcp);
    double sync = syncRoundTrips(tcp ? &remote : nullptr);
    std::printf("%6s %16.0f %16.0f %8.2f\n", tcp ? "tcp" : "local", raw, sync, sync / raw);
  }
  sclFreeClient(false);
  // Stopped explicitly because the login check refers to sec, which is destroyed before server
  // when main returns.
  server.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
