// Logins per second and request/answer round trips per second through the communication server
// on the RPC runtime (local endpoint), with 1, 8 and 64 concurrent clients, each as a ratio to the
// runtime's raw DeliverMessage round trip with as many clients.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"

using namespace qn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(1500);

// Runs op on n threads for kRunTime; answers operations per second.
template <class Setup>
double measure(int n, Setup setup) {
  std::atomic<u64> done{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      auto op = setup(i);
      ready++;
      while (!go) std::this_thread::yield();
      u64 k = 0;
      while (!stop) {
        op();
        ++k;
      }
      done += k;
    });
  }
  while (ready < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& t : threads) t.join();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return double(done) / s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qnbenchXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);

  comm::FakeHost host;
  auto transport = engine::makeRpcTransport();
  comm::CommServer server(host, *transport);
  security::SecurityConfig cfg;
  cfg.store.folder = dir;
  security::SecurityServer sec(
      cfg, [&](u32 s, u8* id) { return server.identity(s, id); }, [] { return false; });
  sec.start();
  comm::ClassHandlerTable t;
  t[0] = [&](MessageRecord& r) { return server.handleCommunication(r); };
  server.setHandlers(t);
  server.setLoginCheck([&](u8* b, bool own) { return sec.checkLogin(b, own); });
  if (server.start() != 0) return 1;

  // Raw runtime: a callback endpoint answering DeliverMessage at once.
  std::vector<std::unique_ptr<rawclient::CallbackServer>> raw;

  plat::rpc::BindingSpec serverSpec;
  serverSpec.endpoint = kServerLocalEndpoint;

  std::printf("%8s %14s %14s %14s %10s %10s\n", "clients", "raw calls/s", "round trips/s",
              "logins/s", "rt ratio", "login ratio");
  for (int n : {1, 8, 64}) {
    double rawRate = measure(n, [&](int) {
      auto cb = std::make_shared<rawclient::CallbackServer>(false);
      plat::rpc::BindingSpec spec;
      spec.endpoint = cb->address.localEndpointName();
      auto b = std::make_shared<plat::rpc::Binding>(spec);
      MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32), 0);
      return [cb, b, r] {
        qn::msgrpc::callDeliverMessage(*b, qn::msgrpc::ClientCallbackInterface(),
                                       {r.data(), kMessageRecordSize});
        MessageRecord got;
        cb->next(got);
      };
    });
    double rtRate = measure(n, [&](int) {
      auto cb = std::make_shared<rawclient::CallbackServer>(false);
      auto b = std::make_shared<plat::rpc::Binding>(serverSpec);
      rawclient::send(*b, rawclient::loginRecord("Administrator", "", cb->address));
      MessageRecord answer;
      cb->next(answer);
      MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 1), 0);
      r.body.setSession(answer.body.session());
      return [cb, b, r] {
        rawclient::send(*b, r);
        MessageRecord got;
        cb->next(got);
      };
    });
    double loginRate = measure(n, [&](int) {
      auto cb = std::make_shared<rawclient::CallbackServer>(false);
      auto b = std::make_shared<plat::rpc::Binding>(serverSpec);
      MessageRecord login = rawclient::loginRecord("Administrator", "", cb->address);
      return [cb, b, login] {
        rawclient::send(*b, login);
        MessageRecord answer;
        cb->next(answer);
        MessageRecord out = MessageRecord::wrap(MessageBody::request(MSG_LOGOUT, 32), 0);
        out.body.setSession(answer.body.session());
        rawclient::send(*b, out);
      };
    });
    std::printf("%8d %14.0f %14.0f %14.0f %10.2f %10.2f\n", n, rawRate, rtRate, loginRate,
                rtRate / rawRate, loginRate / rawRate);
  }
  server.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
