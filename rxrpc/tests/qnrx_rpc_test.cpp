// QnrxRpc against a fake monitor served in this process: the stubs of the eleven procedures, the
// exports over the local endpoint and over TCP, failures without a binding or a server, and calls
// racing a rebinding.
#include "rxrpc/qnrx_rpc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "outside/Qnrx32/qnrx32.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "rxrpc/qnrx_stubs.h"
#include "rxrpc/tests/served_monitor.h"

namespace qnrx::rpc {
namespace {

// Sets only the fields that travel for op. The round trip compares all three, and one left off the
// wire would come back as its default. ProviderStop, for example, gets provider 7 and value 3,
// GetVersion nothing.
Request sampleRequest(u16 op) {
  Request r;
  if (op >= kGetProviderData) r.provider = 7;
  if (op == kProviderStop) r.value = 3;
  if (op == kSetProviderConfig) r.block = {1, 2, 3, 4, 5};
  return r;
}

// The status differs for each procedure, 100 for GetVersion up to 110 for GetProviderIcons, so an
// answer from the wrong opnum shows up in the result alone.
Reply sampleReply(u16 op) {
  Reply r;
  r.status = 100 + op;
  if (op == kGetVersion) r.first = 0x00010002;
  if (op == kGetProviderList || op == kGetProviderInfoList) r.first = 2;
  if (op == kGetProviderList || op == kGetProviderInfoList || op == kGetProviderData ||
      op == kGetProviderConfig || op == kGetProviderTask || op == kGetProviderIcons)
    r.block = {9, 8, 7};
  if (op == kGetProviderIcons) r.block2 = {6, 5, 4, 3, 2};
  return r;
}

TEST(QnrxStubs, EveryProcedureRoundTripsAndBadStubsAreRefused) {
  for (u16 op = 0; op < kProcedureCount; ++op) {
    const Request in = sampleRequest(op);
    Request gotIn;
    ASSERT_TRUE(decodeRequest(op, encodeRequest(op, in), false, gotIn)) << op;
    EXPECT_EQ(gotIn.provider, in.provider) << op;
    EXPECT_EQ(gotIn.value, in.value) << op;
    EXPECT_EQ(gotIn.block, in.block) << op;
    const Reply out = sampleReply(op);
    const std::vector<u8> wire = encodeReply(op, out);
    Reply got;
    ASSERT_TRUE(decodeReply(op, wire, false, got)) << op;
    EXPECT_EQ(got.status, out.status) << op;
    EXPECT_EQ(got.first, out.first) << op;
    EXPECT_EQ(got.block, out.block) << op;
    EXPECT_EQ(got.block2, out.block2) << op;
    // Every cut of a stub that has fields is refused.
    for (size_t cut = 0; cut < wire.size(); ++cut)
      EXPECT_FALSE(decodeReply(op, std::span<const u8>(wire.data(), cut), false, got)) << op;
  }
  // The first opnum past the last procedure must be refused. The temporary Request lives until the
  // end of the full expression, long enough for the decoder to write to.
  EXPECT_FALSE(decodeRequest(kProcedureCount, {}, false, *std::make_unique<Request>()));

  // SetProviderConfig's request: provider, size, conformant count, bytes.
  const std::vector<u8> good = encodeRequest(kSetProviderConfig, sampleRequest(kSetProviderConfig));
  // Each case overwrites one byte of the valid 17-byte stub: provider at 0, size at 4, count at 8,
  // the five bytes from 12. Numbers are little-endian, so a 4 at offset 4 turns size 5 into 4
  // while the count stays 5.
  struct Case {
    const char* what;
    size_t at;
    u8 value;
  } cases[] = {
      {"size other than the count", 4, 4},
      {"count other than the size", 8, 6},
      {"count beyond the bound", 10, 0x20},
      {"count beyond the stub", 8, 200},
  };
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    // Both numbers become 0x00200000, twice kMaxBlockSize. Since they agree, the comparison of
    // size with count cannot be what refuses this stub.
    if (c.at == 10) bad[4] = 0, bad[6] = 0x20, bad[8] = 0;  // size and count both 2 MiB
    Request r;
    EXPECT_FALSE(decodeRequest(kSetProviderConfig, bad, false, r)) << c.what;
  }
  // A returned block whose size disagrees with its count, or a size with a null pointer.
  std::vector<u8> wire = encodeReply(kGetProviderData, sampleReply(kGetProviderData));
  Reply r;
  // The reply starts with the block's size, 3 in the sample. Raising it to 4 leaves the count and
  // the bytes at 3.
  wire[0] = 4;
  EXPECT_FALSE(decodeReply(kGetProviderData, wire, false, r));
  const std::vector<u8> nullWithSize = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(decodeReply(kGetProviderData, nullWithSize, false, r));
}

// A fake monitor: answers sampleReply, keeps the last request of each procedure and its peer.
class Monitor : public testing::ServedMonitor {
 protected:
  // The binding belongs to the process and would outlive the test, while the next one may expect
  // to start without any. This runs before the base class stops the server.
  ~Monitor() override { QnrxRpcDestroyBinding(); }
  void serve(bool tcp = false) {
    ServedMonitor::serve(
        [this](u16 op, const Request& in, Reply& out) {
          // The answer function runs on RPC threads while the test's own thread reads through
          // seen().
          std::lock_guard<std::mutex> lock(mu_);
          seen_[op] = in;
          ++calls_;
          out = sampleReply(op);
        },
        tcp);
  }
  Request seen(u16 op) {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_[op];
  }

  std::mutex mu_;
  Request seen_[kProcedureCount];
  // Counts calls that reached the answer function. One refused by the interface object leaves it
  // unchanged, which the TCP test relies on.
  int calls_ = 0;
};

// Copies the block an export returned and gives it back with QnrxFree, so the caller must not use
// the pointer again. The size has to be the one returned with that block.
std::vector<u8> taken(u8* block, u32 size) {
  std::vector<u8> v(block, block + size);
  QnrxFree(block);
  return v;
}

TEST_F(Monitor, EveryProcedureOverTheLocalEndpointBoundInCapitals) {
  serve();
  // Only the local endpoint is served here. If the capitals kept the name from counting as local,
  // the binding would go over TCP and the calls below would fail.
  ASSERT_EQ(QnrxRpcCreateBinding("LOCALHOST"), 1u);
  const std::vector<u8> block = {9, 8, 7};
  u32 version = 0, size = 0, size2 = 0, count = 0;
  u8 *b = nullptr, *b2 = nullptr;

  EXPECT_EQ(QnrxRpcGetVersion(&version), 100u);
  EXPECT_EQ(version, 0x00010002u);
  EXPECT_EQ(QnrxRpcGetProviderList(&size, &b, &count), 101u);
  EXPECT_EQ(taken(b, size), block);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(QnrxRpcGetProviderInfoList(&size, &b, &count), 102u);
  EXPECT_EQ(taken(b, size), block);
  EXPECT_EQ(QnrxRpcGetProviderData(7, &size, &b), 103u);
  EXPECT_EQ(taken(b, size), block);
  EXPECT_EQ(QnrxRpcProviderStop(7, 3), 104u);
  EXPECT_EQ(seen(kProviderStop).value, 3u);
  EXPECT_EQ(QnrxRpcProviderPause(7), 105u);
  EXPECT_EQ(QnrxRpcProviderResume(7), 106u);
  EXPECT_EQ(QnrxRpcGetProviderConfig(7, &size, &b), 107u);
  EXPECT_EQ(taken(b, size), block);
  const u8 config[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(QnrxRpcSetProviderConfig(7, sizeof config, config), 108u);
  EXPECT_EQ(seen(kSetProviderConfig).block, std::vector<u8>(config, config + 5));
  EXPECT_EQ(QnrxRpcGetProviderTask(7, &size, &b), 109u);
  EXPECT_EQ(taken(b, size), block);
  EXPECT_EQ(QnrxRpcGetProviderIcons(7, &size, &b, &size2, &b2), 110u);
  EXPECT_EQ(taken(b, size), block);
  EXPECT_EQ(taken(b2, size2), (std::vector<u8>{6, 5, 4, 3, 2}));
  // Starts at GetProviderData, the first procedure whose request carries a provider.
  for (u16 op = kGetProviderData; op < kProcedureCount; ++op) EXPECT_EQ(seen(op).provider, 7u);
}

// Each export once, with throw-away outputs; answers its result.
std::vector<std::pair<const char*, std::function<u32()>>> everyExport() {
  // Static, because the lambdas outlive this function and capture nothing. The blocks are not
  // freed here; both loops over this list expect every call to fail.
  static u32 w, x, y;
  static u8 *p, *q;
  static const u8 data[1] = {1};
  return {
      {"GetVersion", [] { return QnrxRpcGetVersion(&w); }},
      {"GetProviderList", [] { return QnrxRpcGetProviderList(&w, &p, &x); }},
      {"GetProviderInfoList", [] { return QnrxRpcGetProviderInfoList(&w, &p, &x); }},
      {"GetProviderData", [] { return QnrxRpcGetProviderData(1, &w, &p); }},
      {"ProviderStop", [] { return QnrxRpcProviderStop(1, 0); }},
      {"ProviderPause", [] { return QnrxRpcProviderPause(1); }},
      {"ProviderResume", [] { return QnrxRpcProviderResume(1); }},
      {"GetProviderConfig", [] { return QnrxRpcGetProviderConfig(1, &w, &p); }},
      {"SetProviderConfig", [] { return QnrxRpcSetProviderConfig(1, 1, data); }},
      {"GetProviderTask", [] { return QnrxRpcGetProviderTask(1, &w, &p); }},
      {"GetProviderIcons", [] { return QnrxRpcGetProviderIcons(1, &w, &p, &y, &q); }},
  };
}

TEST_F(Monitor, CallsWithoutABindingOrWithoutAServerFail) {
  for (auto& [name, call] : everyExport()) EXPECT_EQ(call(), QNRX_RPC_FAILED) << name;
  // Answers 0 when there was no binding to drop, and 1 further down, where there is one.
  EXPECT_EQ(QnrxRpcDestroyBinding(), 0u);
  EXPECT_EQ(QnrxRpcCreateBinding(nullptr), 0u);
  EXPECT_EQ(QnrxRpcCreateBinding(""), 0u);
  EXPECT_EQ(QnrxRpcCreateBinding("host[135]"), 0u);  // no room for an endpoint in a host name
  // Binding succeeds although nobody serves the endpoint yet. The missing server shows only when a
  // call is made.
  ASSERT_EQ(QnrxRpcCreateBinding("localhost"), 1u);
  for (auto& [name, call] : everyExport()) EXPECT_EQ(call(), QNRX_RPC_FAILED) << name;
  u32 version = 0;
  EXPECT_EQ(QnrxRpcGetVersion(nullptr), QNRX_RPC_FAILED);
  // The server starts after the binding was made, and the next call must get through without
  // binding again.
  serve();
  EXPECT_EQ(QnrxRpcGetVersion(&version), 100u);
  EXPECT_EQ(QnrxRpcDestroyBinding(), 1u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), QNRX_RPC_FAILED);
}

TEST_F(Monitor, OverTcpOnlyReadingIsServed) {
  serve(true);
  // The loopback address is bound over TCP, not to the local endpoint. The port is found through
  // the mapper that serve(true) started and made the process use.
  ASSERT_EQ(QnrxRpcCreateBinding("127.0.0.1"), 1u);
  u32 version = 0, size = 0;
  u8* b = nullptr;
  EXPECT_EQ(QnrxRpcGetVersion(&version), 100u);
  EXPECT_EQ(QnrxRpcGetProviderConfig(7, &size, &b), 107u);
  QnrxFree(b);
  const int before = calls_;
  const u8 config[] = {1};
  // Status 5 is an answer from the interface object, unlike QNRX_RPC_FAILED, so the connection
  // itself worked.
  EXPECT_EQ(QnrxRpcProviderStop(7, 0), 5u);
  EXPECT_EQ(QnrxRpcProviderPause(7), 5u);
  EXPECT_EQ(QnrxRpcProviderResume(7), 5u);
  EXPECT_EQ(QnrxRpcSetProviderConfig(7, 1, config), 5u);
  EXPECT_EQ(calls_, before);  // refused before the monitor saw them
}

TEST_F(Monitor, CallsRacingARebindingOrADestroy) {
  serve();
  ASSERT_EQ(QnrxRpcCreateBinding("localhost"), 1u);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      u32 version = 0;
      while (!done) {
        // A call that meets a rebinding may be answered or may fail as a whole. Any other result
        // means that it ran on a half-changed binding.
        const u32 rc = QnrxRpcGetVersion(&version);
        if (rc == 100u)
          ++answered;
        else if (rc == QNRX_RPC_FAILED)
          ++failed;
        else
          ADD_FAILURE() << rc;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Even rounds bind and odd ones destroy, so the last round, 199, leaves no binding. That is
    // why one is made again after the loop.
    if (i % 2)
      QnrxRpcDestroyBinding();
    else
      QnrxRpcCreateBinding("localhost");
  }
  QnrxRpcCreateBinding("localhost");
  // Keep racing until the callers were answered through a live binding too.
  for (int i = 0; i < 2000 && answered == 0; ++i) std::this_thread::yield();
  // Must be set before the joins, since the callers loop until they see it.
  done = true;
  for (auto& t : callers) t.join();
  u32 version = 0;
  EXPECT_EQ(QnrxRpcGetVersion(&version), 100u);
}

}  // namespace
}  // namespace qnrx::rpc
