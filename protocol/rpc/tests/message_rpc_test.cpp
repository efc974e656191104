/*
 * Checks the message stubs byte for byte, then whole calls between a real server and a CRpcClient
 * in one process. The stub tests need no server. The Endpoints fixture gives each test its own
 * runtime directory and a server listening locally and on TCP, whose handler keeps the last
 * delivery for the test to inspect. Its tests must call serve() before they bind, because the
 * ports are known just after that.
 */
#include "protocol/rpc/message_rpc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/rpc/rpc_status.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "protocol/rpc/rpc_client.h"

namespace {

using namespace qn::msgrpc;
namespace rpc = plat::rpc;

// Compares with literal bytes and not by a round trip, which would miss an error made alike in
// encoder and decoder.
TEST(MessageStubs, GoldenBytes) {
  // DeliverMessage with a 4-byte array: conformance, offset, actual count, bytes, two shorts.
  const u8 data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::vector<u8> deliver = {4, 0, 0,    0,    0,    0,    0, 0, 4, 0,
                                   0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 4, 0, 4, 0};
  EXPECT_EQ(encodeDeliverMessageRequest(data, 4), deliver);
  // A 3-byte array is padded to the shorts' alignment.
  const std::vector<u8> odd = {8, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0, 8, 0, 3, 0};
  // The maximum of 8 differs from the 3 bytes sent, so mixing up the two counts would show. The
  // data ends at offset 15 and one zero brings the shorts to 16.
  EXPECT_EQ(encodeDeliverMessageRequest(std::span<const u8>(data, 3), 8), odd);
  EXPECT_EQ(encodeCheckServerRequest(0x01020304, 5), (std::vector<u8>{4, 3, 2, 1, 5, 0, 0, 0}));
  EXPECT_EQ(encodeCheckServerResponse(1, 2, 0x87),
            (std::vector<u8>{1, 0, 0, 0, 2, 0, 0, 0, 0x87, 0, 0, 0}));
  // 34505 is 0x86C9, so its low byte C9 comes first.
  EXPECT_EQ(encodeStatusResponse(RC_PEER_UNREACHABLE), (std::vector<u8>{0xC9, 0x86, 0, 0}));

  DeliverMessageArgs a;
  // The padded form is decoded too, which fails unless the reader skips the padding byte before
  // the shorts.
  ASSERT_TRUE(decodeDeliverMessageRequest(odd, false, a));
  EXPECT_EQ(a.maxCount, 8);
  EXPECT_EQ(a.actualCount, 3);
  EXPECT_EQ(std::vector<u8>(a.data.begin(), a.data.end()), std::vector<u8>(data, data + 3));
  // The same call in big-endian integer representation.
  const std::vector<u8> be = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 0, 4, 0, 4};
  // Read as little-endian the first word would be 0x04000000, over the limit of 0x7FFF, so this
  // passes just when the byte order is honoured.
  ASSERT_TRUE(decodeDeliverMessageRequest(be, true, a));
  EXPECT_EQ(a.actualCount, 4);
}

TEST(MessageStubs, MalformedDeliverIsRefused) {
  // 32 bytes: the maximum at 0, the offset at 4, the actual count at 8, the data from 12 to 27 and
  // the shorts at 28 and 30. The positions in the table below rest on this layout.
  auto good = encodeDeliverMessageRequest(std::vector<u8>(16, 1), 16);
  struct Case {
    const char* what;
    size_t pos;
    u8 value;
  } cases[] = {
      {"max count differs from the short", 0, 17},
      {"offset not zero", 4, 1},
      {"actual count past the data", 8, 0xFF},
      {"actual above max", 8, 17},
      {"actual short differs", 30, 15},
      {"max short differs", 28, 15},
      {"max beyond a short", 3, 0x80},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so exactly one byte is wrong. With 0x80 at position 3, for
    // instance, the maximum becomes 0x80000010.
    auto bad = good;
    bad[c.pos] = c.value;
    DeliverMessageArgs a;
    EXPECT_FALSE(decodeDeliverMessageRequest(bad, false, a)) << c.what;
  }
  // Each shorter prefix, from 0 to 31 bytes, must fail, since the last short ends at the last
  // byte.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    DeliverMessageArgs a;
    EXPECT_FALSE(decodeDeliverMessageRequest(std::span<const u8>(good.data(), cut), false, a))
        << cut;
  }
}

// The server's threads write last_, lastCount_ and lastPeer_ while the test reads them, so both
// sides take mu_.
class Endpoints : public ::testing::Test {
 protected:
  Endpoints() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qnmsgXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~Endpoints() override {
    // Stopped before the directory goes, and before the members declared after server_, which the
    // handler uses and which are destroyed ahead of it.
    server_.stop();
    std::filesystem::remove_all(dir_);
  }

  // Serves both interfaces: deliveries are kept, CheckServer answers 3 and 0.
  void serve() {
    auto keep = [this](const MessageRecord& r, u32 n, const rpc::PeerIdentity& who) -> u32 {
      std::lock_guard<std::mutex> lock(mu_);
      last_ = r;
      lastCount_ = n;
      lastPeer_ = who;
      // A distinctive status, so a test can tell the handler's own answer from 0 or a mapped
      // failure.
      return 1234;
    };
    auto check = [](u32& a, u32& b, const rpc::PeerIdentity&) -> u32 {
      a = 3;
      b = 0;
      return 0;
    };
    ASSERT_EQ(server_.registerInterface(makeServerMessageInterface(keep, check)), 0u);
    ASSERT_EQ(server_.registerInterface(makeClientCallbackInterface(keep)), 0u);
    ASSERT_EQ(server_.listenLocal("[quarn32]"), 0u);
    // Uses the effective uid because Bind falls back to the same one when no owner is given.
    ASSERT_EQ(server_.listenLocal(PeerAddress::local(4321).localEndpointName(::geteuid())), 0u);
    // Port 0 lets the system pick a free port, which port_ then holds for the tests.
    ASSERT_EQ(server_.listenTcp(0, &port_, true), 0u);
    ASSERT_EQ(server_.serveEndpointMapper(0, &epmPort_, true), 0u);
  }

  std::string dir_;
  rpc::Server server_;
  u16 port_ = 0, epmPort_ = 0;
  std::mutex mu_;
  MessageRecord last_{};
  u32 lastCount_ = 0;
  rpc::PeerIdentity lastPeer_;
};

TEST_F(Endpoints, DeliverOverEveryBindingKind) {
  serve();
  CRpcClient::Options opt;
  // Needed by the last case below, whose port 0 makes the client ask the endpoint mapper, here on
  // a port of the test's own.
  opt.rpc.epmPort = epmPort_;
  CRpcClient cache(opt);
  struct Case {
    PeerAddress peer;
    bool toServer;
    const char* binding;
    rpc::Transport transport;
  } cases[] = {
      {PeerAddress::local(0), true, "ncalrpc:[[quarn32]]", rpc::Transport::Local},
      {PeerAddress::local(4321), false, "", rpc::Transport::Local},
      {PeerAddress::tcp(0x0100007F, port_), true, "", rpc::Transport::Tcp},
      {PeerAddress::tcp(0x0100007F, 0), false, "ncacn_ip_tcp:127.0.0.1", rpc::Transport::Tcp},
  };
  for (const auto& c : cases) {
    u32 key = 0;
    ASSERT_EQ(cache.Bind(c.peer, c.toServer, key), 0u);
    ASSERT_NE(key, 0u);
    if (*c.binding) {
      EXPECT_EQ(cache.StringBinding(key), c.binding);
    }
    // The key doubles as the tag, so the check below proves that the record kept is the one sent
    // in this round.
    MessageBody body = MessageBody::request(MSG_TASK_OP, 308, key);
    MessageRecord rec = MessageRecord::wrap(body, 0x0100007F);
    rec.setFlags(MSGF_ALL_SESSIONS | MSGF_NO_REPLY | 0x1);  // a peer may not set server flags
    EXPECT_EQ(cache.Deliver(key, rec.data(), kMessageRecordSize), 1234u);
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(lastCount_, kMessageRecordSize);
    // Of the three flags set, just 0x1 survives; the other two are cleared on the serving side
    // before the handler runs.
    EXPECT_EQ(last_.flags(), 0x1u);
    EXPECT_EQ(last_.body.tag(), key);
    EXPECT_EQ(lastPeer_.transport, c.transport);
    // Client and server share this process, so the identity seen by the transport must be the
    // test's own uid and pid.
    if (c.transport == rpc::Transport::Local) {
      EXPECT_EQ(lastPeer_.uid, static_cast<u32>(::getuid()));
      EXPECT_EQ(lastPeer_.pid, ::getpid());
    } else {
      EXPECT_EQ(lastPeer_.peerAddress, 0x0100007Fu);
    }
  }

  u32 key = 0;
  ASSERT_EQ(cache.Bind(PeerAddress::local(0), true, key), 0u);
  // Short deliveries arrive zero-padded; longer ones are refused before the handler.
  const u8 part[20] = {0x40, 6, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 0, 9, 9, 9, 9};
  // The four FF bytes set every flag and the four 9s are the body's id. The record ends there, so
  // param must read as zero.
  EXPECT_EQ(cache.Deliver(key, part, sizeof part), 1234u);
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(lastCount_, 20u);
    EXPECT_EQ(last_.flags(), 0xFFFFFFFFu & ~kServerOnlyRecordFlags);
    EXPECT_EQ(last_.body.id(), 0x09090909u);
    EXPECT_EQ(last_.body.param(), 0u);
  }
  std::vector<u8> big(kMessageRecordSize + 1);
  // 1601 bytes, one over the limit, so the client answers 87 without sending.
  EXPECT_EQ(cache.Deliver(key, big.data(), static_cast<u32>(big.size())), 87u);

  // Both start at 9, a value the handler does not give, so the 3 and 0 below must have come back
  // in the response.
  u32 a = 9, b = 9;
  EXPECT_EQ(cache.Check(key, a, b), 0u);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(b, 0u);
  // This cache numbers its keys from 1, so 999999 was not given out.
  EXPECT_EQ(cache.Deliver(999999, part, sizeof part), 87u);
  EXPECT_EQ(cache.Check(999999, a, b), 87u);
  cache.Unbind(key);
  cache.Unbind(key);  // unknown keys are ignored
  EXPECT_EQ(cache.Lookup(key), nullptr);
}

TEST_F(Endpoints, FailuresMapToPeerUnreachableOrException) {
  serve();
  std::atomic<bool> tcp{false};
  CRpcClient::Options opt;
  // Read at each Bind, so the same cache can refuse a network peer first and accept it once the
  // flag is set.
  opt.tcpipInitialized = [&] { return tcp.load(); };
  opt.newHandle = [] {
    // The first key is 0x50001, which shows below that the key came from this function and not
    // from the cache's own counter.
    static u32 n = 0x50000;
    return ++n;
  };
  CRpcClient cache(opt);
  u32 key = 0;
  EXPECT_EQ(cache.Bind(PeerAddress::tcp(0x0100007F, port_), true, key), 50u);
  EXPECT_EQ(key, 0u);
  tcp = true;
  ASSERT_EQ(cache.Bind(PeerAddress::tcp(0x0100007F, port_), true, key), 0u);
  EXPECT_GT(key, 0x50000u);

  MessageRecord rec = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32), 0);
  u32 gone = 0;
  // Binding succeeds with nobody listening; the missing peer shows up at the first call.
  ASSERT_EQ(cache.Bind(PeerAddress::local(1), false, gone), 0u);  // nobody serves "1"
  EXPECT_EQ(cache.Deliver(gone, rec.data(), kMessageRecordSize), RC_PEER_UNREACHABLE);

  // A malformed stub faults; the caller sees RC_EXCEPTION and the connection stays usable.
  auto binding = cache.Lookup(key);
  std::vector<u8> out;
  auto bad = encodeDeliverMessageRequest(std::vector<u8>(8), 8);
  // The array's maximum now says 9 while the short after it still says 8.
  bad[0] = 9;
  // Calls on the binding itself give the runtime's raw codes, before they are mapped to
  // RC_EXCEPTION.
  EXPECT_EQ(binding->call(ServerMessageInterface(), 0, bad, out), rpc::kRpcBadStubData);
  // The server interface has operations 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(binding->call(ServerMessageInterface(), 2, {}, out), rpc::kRpcProcnumOutOfRange);
  EXPECT_EQ(cache.Deliver(key, rec.data(), kMessageRecordSize), 1234u);

  server_.stop();
  // The key is still bound, so this is the loss of a peer that answered before, unlike the
  // endpoint above that was not served at all.
  EXPECT_EQ(cache.Deliver(key, rec.data(), kMessageRecordSize), RC_PEER_UNREACHABLE);
  u32 a = 0, b = 0;
  EXPECT_EQ(cache.Check(key, a, b), RC_PEER_UNREACHABLE);
}

}  // namespace
