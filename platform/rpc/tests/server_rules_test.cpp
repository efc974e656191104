// The server against a raw peer: negotiation results and refusals that a well-behaved client never
// provokes.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/rpc/pdu.h"
#include "platform/rpc/socket.h"
#include "rpc_test_util.h"

namespace {

using namespace plat::rpc;
using namespace std::chrono_literals;
using Bytes = std::vector<u8>;

class RawPeer : public ::testing::Test {
 public:
  void start(ServerConfig cfg = {}) {
    server_ = std::make_unique<Server>(cfg);
    ASSERT_EQ(server_->registerInterface(rpctest::echoInterface()), 0u);
    ASSERT_EQ(server_->listenLocal("raw"), 0u);
  }
  Fd connect() {
    std::string path;
    EXPECT_TRUE(localEndpointPath("raw", path));
    Fd fd;
    EXPECT_EQ(connectLocal(path, deadlineIn(5000), fd), 0);
    return fd;
  }
  static void send(const Fd& fd, const Bytes& b) {
    ASSERT_EQ(writeAll(fd.get(), b, deadlineIn(5000)), IoResult::Ok);
  }
  // The next PDU, or an empty frame when the server closed the connection (a close with unread
  // data arrives as a reset).
  Bytes next(const Fd& fd) {
    Bytes frame;
    IoResult r = reader_.read(fd.get(), 65535, deadlineIn(10000), 10000, frame);
    EXPECT_TRUE(r == IoResult::Ok || r == IoResult::Eof || r == IoResult::Error)
        << static_cast<int>(r);
    if (r != IoResult::Ok) frame.clear();
    return frame;
  }
  static PduHeader header(const Bytes& f) {
    PduHeader h;
    decodeHeader(f, h);
    return h;
  }
  Bytes bindFrame(u16 maxRecv = 5840) {
    BindPdu b;
    b.maxRecv = maxRecv;
    b.contexts.push_back({0, rpctest::echoSyntax(), {ndrSyntax()}});
    return encodeBind(PType::Bind, 1, b);
  }
  Bytes request(u32 callId, u8 flags, const Bytes& stub, u16 opnum = 0, u16 ctx = 0) {
    RequestPdu q;
    q.contextId = ctx;
    q.opnum = opnum;
    q.stub = stub;
    return encodeRequest(callId, flags, q);
  }

  rpctest::RuntimeDir dir_;
  std::unique_ptr<Server> server_;
  PduReader reader_;
};

TEST_F(RawPeer, PresentationContextResults) {
  start();
  Fd fd = connect();
  BindPdu b;
  b.maxXmit = 900;  // below the minimum: the answer never goes below 1432
  b.maxRecv = 900;
  const SyntaxId negotiate{Uuid::of("6cb71c2c-9812-4540-0300-000000000000"), 1, 0};
  SyntaxId newerMinor = rpctest::echoSyntax();
  newerMinor.minor = 1;
  b.contexts = {
      {0, rpctest::echoSyntax(), {ndr64Syntax()}},
      {1, rpctest::echoSyntax(), {ndr64Syntax(), ndrSyntax()}},
      {2, rpctest::echoSyntax(), {negotiate}},
      {3, {Uuid::of("00000000-0000-0000-0000-000000000001"), 1, 0}, {ndrSyntax()}},
      {4, newerMinor, {ndrSyntax()}},
  };
  send(fd, encodeBind(PType::Bind, 7, b));
  Bytes f = next(fd);
  ASSERT_EQ(header(f).type, PType::BindAck);
  EXPECT_EQ(header(f).callId, 7u);
  BindAckPdu ack;
  ASSERT_TRUE(decodeBindAck(f, ack));
  EXPECT_EQ(ack.maxXmit, kMinFragSize);
  EXPECT_EQ(ack.secondaryAddress, "raw");
  EXPECT_NE(ack.assocGroup, 0u);
  ASSERT_EQ(ack.results.size(), 5u);
  EXPECT_EQ(ack.results[0].result, kProviderRejection);  // NDR64 alone is refused
  EXPECT_EQ(ack.results[0].reason, kTransferSyntaxesNotSupported);
  EXPECT_EQ(ack.results[1].result, kAcceptance);  // NDR chosen among the offers
  EXPECT_EQ(ack.results[1].transfer, ndrSyntax());
  EXPECT_EQ(ack.results[2].result, kNegotiateAck);
  EXPECT_EQ(ack.results[2].reason, 2);  // keep the connection on an orphaned call
  EXPECT_TRUE(ack.results[2].transfer.uuid.isNil());
  EXPECT_EQ(ack.results[3].reason, kAbstractSyntaxNotSupported);
  EXPECT_EQ(ack.results[4].reason, kAbstractSyntaxNotSupported);  // minor above ours

  // Calls on a refused context fault as an unknown interface; the accepted one works.
  send(fd, request(8, kFirstFrag | kLastFrag, {1, 2}, 0, 0));
  f = next(fd);
  FaultPdu fault;
  ASSERT_TRUE(decodeFault(f, fault));
  EXPECT_EQ(fault.status, kNcaUnknownInterface);
  EXPECT_TRUE(header(f).flags & kDidNotExecute);
  send(fd, request(9, kFirstFrag | kLastFrag, {1, 2}, 5, 1));
  ASSERT_TRUE(decodeFault(next(fd), fault));
  EXPECT_EQ(fault.status, kNcaOpRangeError);
  send(fd, request(10, kFirstFrag | kLastFrag, {1, 2}, 0, 1));
  EXPECT_EQ(header(next(fd)).type, PType::Response);

  // alter_context adds a context; a second bind is refused, and the association stays.
  BindPdu alter;
  alter.contexts = {{5, rpctest::echoSyntax(), {ndrSyntax()}}};
  send(fd, encodeBind(PType::AlterContext, 11, alter));
  f = next(fd);
  ASSERT_EQ(header(f).type, PType::AlterContextResp);
  ASSERT_TRUE(decodeBindAck(f, ack));
  EXPECT_EQ(ack.results[0].result, kAcceptance);
  send(fd, bindFrame());
  f = next(fd);
  ASSERT_EQ(header(f).type, PType::BindNak);
  send(fd, request(12, kFirstFrag | kLastFrag, {1, 2}, 0, 5));
  EXPECT_EQ(header(next(fd)).type, PType::Response);
}

TEST_F(RawPeer, RefusalsCloseOrNak) {
  ServerConfig cfg;
  cfg.maxFrag = kMinFragSize;
  cfg.maxCallSize = 4000;
  cfg.receiveTimeoutMs = 300;
  start(cfg);

  struct Case {
    const char* what;
    std::function<Bytes(RawPeer&)> frames;
    PType answer;  // Fault/BindNak, or Shutdown for "closed without answer"
    u32 status;
  } cases[] = {
      {"version 4",
       [](RawPeer& p) {
         Bytes b = p.bindFrame();
         b[0] = 4;
         return b;
       },
       PType::BindNak, kNakProtocolVersionNotSupported},
      {"request before bind", [](RawPeer& p) { return p.request(1, kFirstFrag | kLastFrag, {1}); },
       PType::Fault, kNcaUnknownInterface},
      {"fragment longer than the maximum",
       [](RawPeer& p) {
         Bytes b = p.bindFrame();
         b[8] = 0x00;
         b[9] = 0x10;  // 4096 > 1432
         return b;
       },
       PType::Shutdown, 0},
      {"fragment length below the header",
       [](RawPeer& p) {
         Bytes b = p.bindFrame();
         b[8] = 8;
         b[9] = 0;
         return b;
       },
       PType::Shutdown, 0},
      {"request larger than the call limit",
       [](RawPeer& p) {
         Bytes all = p.bindFrame();
         for (u8 i = 0; i < 4; ++i) {
           Bytes part = p.request(2, i == 0 ? kFirstFrag : 0, Bytes(1400, i));
           all.insert(all.end(), part.begin(), part.end());
         }
         return all;
       },
       PType::Shutdown, 0},
      {"second first fragment inside a call",
       [](RawPeer& p) {
         Bytes all = p.bindFrame();
         for (u32 id : {2u, 3u}) {
           Bytes part = p.request(id, kFirstFrag, Bytes(8, 1));
           all.insert(all.end(), part.begin(), part.end());
         }
         return all;
       },
       PType::Shutdown, 0},
      {"fragment of another call",
       [](RawPeer& p) {
         Bytes all = p.bindFrame();
         Bytes a = p.request(2, kFirstFrag, Bytes(8, 1)), b = p.request(3, kLastFrag, Bytes(8, 1));
         all.insert(all.end(), a.begin(), a.end());
         all.insert(all.end(), b.begin(), b.end());
         return all;
       },
       PType::Shutdown, 0},
      {"a server-to-client PDU",
       [](RawPeer& p) {
         Bytes all = p.bindFrame();
         FaultPdu f;
         Bytes x = encodeFault(2, 3, f);
         all.insert(all.end(), x.begin(), x.end());
         return all;
       },
       PType::Shutdown, 0},
      {"truncated PDU, then silence",
       [](RawPeer& p) {
         Bytes b = p.bindFrame();
         b.resize(30);
         return b;
       },
       PType::Shutdown, 0},
  };
  for (auto& c : cases) {
    reader_ = PduReader();
    Fd fd = connect();
    Bytes frames = c.frames(*this);
    send(fd, frames);
    Bytes f = next(fd);
    if (!f.empty() && header(f).type == PType::BindAck) f = next(fd);
    if (c.answer == PType::Shutdown) {
      EXPECT_TRUE(f.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(f.empty()) << c.what;
    EXPECT_EQ(header(f).type, c.answer) << c.what;
    if (c.answer == PType::Fault) {
      FaultPdu fault;
      ASSERT_TRUE(decodeFault(f, fault)) << c.what;
      EXPECT_EQ(fault.status, c.status) << c.what;
    } else {
      u16 reason = 0;
      ASSERT_TRUE(decodeBindNak(f, reason)) << c.what;
      EXPECT_EQ(reason, c.status) << c.what;
    }
  }
}

TEST_F(RawPeer, AnswersAreFragmentedToTheNegotiatedSize) {
  start();
  Fd fd = connect();
  send(fd, bindFrame(kMinFragSize));
  ASSERT_EQ(header(next(fd)).type, PType::BindAck);
  // A 5000-byte request in the smallest fragments, answered in fragments of at most 1432 bytes
  // whose bodies keep 8-byte alignment.
  Bytes stub(5000);
  for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<u8>(i);
  const size_t chunk = kMinFragSize - kRequestHeaderSize;
  for (size_t off = 0; off < stub.size(); off += chunk) {
    size_t n = std::min(chunk, stub.size() - off);
    u8 flags =
        static_cast<u8>((off == 0 ? kFirstFrag : 0) | (off + n == stub.size() ? kLastFrag : 0));
    send(fd, request(4, flags, Bytes(stub.begin() + off, stub.begin() + off + n)));
  }
  Bytes echoed;
  for (bool first = true;; first = false) {
    Bytes f = next(fd);
    ASSERT_FALSE(f.empty());
    PduHeader h = header(f);
    ASSERT_EQ(h.type, PType::Response);
    EXPECT_LE(f.size(), kMinFragSize);
    EXPECT_EQ(first, (h.flags & kFirstFrag) != 0);
    ResponsePdu r;
    ASSERT_TRUE(decodeResponse(f, r));
    EXPECT_EQ(r.allocHint, stub.size() - echoed.size());
    echoed.insert(echoed.end(), r.stub.begin(), r.stub.end());
    if (h.flags & kLastFrag) break;
    EXPECT_EQ(r.stub.size() % 8, 0u);
  }
  EXPECT_EQ(echoed, stub);
}

// Calls written together are answered in order, the answers of those that wholly came going out
// before the server waits for the rest of an unfinished one, or ends the connection for a PDU it
// refuses; on a plain and on a leasable connection.
TEST_F(RawPeer, CallsWrittenTogetherAreAnsweredBeforeTheServerWaitsOrEnds) {
  for (const bool leasable : {false, true}) {
    SCOPED_TRACE(leasable ? "leasable" : "plain");
    ServerConfig cfg;
    cfg.leasable = leasable;
    reader_ = PduReader();
    start(cfg);
    Fd fd = connect();
    send(fd, bindFrame());
    ASSERT_EQ(header(next(fd)).type, PType::BindAck);
    auto answer = [&](u32 callId, const Bytes& stub) {
      Bytes f = next(fd);
      ASSERT_FALSE(f.empty()) << callId;
      EXPECT_EQ(header(f).callId, callId);
      ResponsePdu r;
      ASSERT_TRUE(decodeResponse(f, r));
      EXPECT_EQ(Bytes(r.stub.begin(), r.stub.end()), stub);
    };
    Bytes together;
    for (u32 call = 10; call < 14; ++call) {
      const Bytes f = request(call, kFirstFrag | kLastFrag, Bytes(8, static_cast<u8>(call)));
      together.insert(together.end(), f.begin(), f.end());
    }
    const Bytes begun = request(14, kFirstFrag, Bytes(8, 14));
    together.insert(together.end(), begun.begin(), begun.end());
    send(fd, together);
    for (u32 call = 10; call < 14; ++call) answer(call, Bytes(8, static_cast<u8>(call)));
    send(fd, request(14, kLastFrag, Bytes(8, 15)));
    Bytes both(8, 14);
    both.insert(both.end(), 8, 15);
    answer(14, both);

    Bytes refused = request(16, kFirstFrag | kLastFrag, {});
    refused[0] = 4;  // a version the server does not speak: the connection ends
    together = request(15, kFirstFrag | kLastFrag, Bytes(8, 15));
    together.insert(together.end(), refused.begin(), refused.end());
    send(fd, together);
    answer(15, Bytes(8, 15));
    EXPECT_TRUE(next(fd).empty());
    server_.reset();
  }
}

// True when the peer ends the connection within limit (nothing else comes first).
bool closedWithin(const Fd& fd, std::chrono::milliseconds limit) {
  PduReader r;
  std::vector<u8> frame;
  IoResult res = r.read(fd.get(), 65535, deadlineIn(static_cast<int>(limit.count())), 1000, frame);
  return res == IoResult::Eof || res == IoResult::Error;
}

Fd connectTcpFrom(const char* source, u16 port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST_F(RawPeer, IdleConnectionsAreCutAndOnePeerGetsOnlyItsShare) {
  ServerConfig cfg;
  cfg.maxConnections = 6;
  cfg.maxConnectionsPerPeer = 3;
  cfg.idleTimeoutMs = 400;
  start(cfg);
  u16 port = 0;
  ASSERT_EQ(server_->listenTcp(0, &port, false), 0u);

  // One TCP peer holds its share with connections that send nothing; more of its own are closed
  // at once, while another peer is served.
  std::vector<Fd> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connectTcpFrom("127.0.0.2", port));
  Fd extra = connectTcpFrom("127.0.0.2", port);
  EXPECT_TRUE(closedWithin(extra, 2000ms));
  Fd other = connectTcpFrom("127.0.0.1", port);
  send(other, bindFrame());
  EXPECT_EQ(header(next(other)).type, PType::BindAck);
  reader_ = PduReader();

  // A call begun and left unfinished is cut after the idle time like a silent connection; a
  // bound connection between calls is left alone.
  Fd bound = connect(), stalled = connect();
  send(bound, bindFrame());
  ASSERT_EQ(header(next(bound)).type, PType::BindAck);
  reader_ = PduReader();
  send(stalled, bindFrame());
  ASSERT_EQ(header(next(stalled)).type, PType::BindAck);
  reader_ = PduReader();
  send(stalled, request(2, kFirstFrag, Bytes(100, 1)));
  EXPECT_TRUE(closedWithin(stalled, 5000ms));
  for (auto& fd : idle) EXPECT_TRUE(closedWithin(fd, 5000ms));
  send(bound, request(3, kFirstFrag | kLastFrag, Bytes(8, 2)));
  EXPECT_EQ(header(next(bound)).type, PType::Response);
}

TEST_F(RawPeer, UnfinishedCallsShareOneByteLimit) {
  ServerConfig cfg;
  cfg.maxCallSize = 8000;
  cfg.maxPendingBytes = 10000;
  start(cfg);
  Fd a = connect(), b = connect();
  u64 held = 0;
  for (Fd* fd : {&a, &b}) {
    send(*fd, bindFrame());
    ASSERT_EQ(header(next(*fd)).type, PType::BindAck);
    reader_ = PduReader();
    send(*fd, request(2, kFirstFrag, Bytes(5000, 7)));
    // Taken before the next connection sends, so the one to cross the limit is known.
    held += 5000;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (server_->pendingBytes() < held && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server_->pendingBytes(), held);
  }
  // Both halves fit the limit together; one byte more does not, and its connection goes.
  send(b, request(2, 0, Bytes(8, 7)));
  EXPECT_TRUE(closedWithin(b, 5000ms));
  // Its bytes are given back: the other call completes.
  send(a, request(2, kLastFrag, Bytes(8, 7)));
  Bytes echoed;
  for (;;) {
    Bytes f = next(a);
    ASSERT_EQ(header(f).type, PType::Response);
    ResponsePdu r;
    ASSERT_TRUE(decodeResponse(f, r));
    echoed.insert(echoed.end(), r.stub.begin(), r.stub.end());
    if (header(f).flags & kLastFrag) break;
  }
  EXPECT_EQ(echoed.size(), 5008u);
}

TEST_F(RawPeer, OutOfDescriptorsConnectionsAreClosedNotLeftWaiting) {
  start();
  std::vector<Fd> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::string path;
  ASSERT_TRUE(localEndpointPath("raw", path));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  // No descriptor is left for the server's accept: the lowest free number becomes the limit.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool allClosed = true;
  for (auto& c : clients) {
    if (::connect(c.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) continue;
    pollfd p{c.get(), POLLIN, 0};
    allClosed = allClosed && ::poll(&p, 1, 5000) == 1;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(allClosed);
  // With descriptors back the server serves again.
  Fd fd = connect();
  send(fd, bindFrame());
  EXPECT_EQ(header(next(fd)).type, PType::BindAck);
}

}  // namespace
