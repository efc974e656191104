// Message records from the wire through the communication server: session lookup, login bodies
// with their peer addresses, logouts (delayed too), distributions and every class reached through
// the dispatcher, on four connections (two local, a remote and a loopback TCP one) of a fake
// transport whose clients answer or are unreachable. Each input runs against a fresh server and
// users store in the process's scratch folder (emptied for every input, removed at the end), so a
// finding replays alone.
//
// A record from the wire is either refused or reaches its handler with the body it was sent with:
// every body a handler gets without server flags is one the input sent (zero-filled to its size).
//
// Input: a list of operations, each led by a byte.
//   0 conn flags len(2) bytes...  a record from connection conn; flags steer the session word to
//                                 a known session, make it a login of a known account from the
//                                 connection's own address, or leave it as it came
//   1 conn                        the connection ends (a later record comes on a new one)
//   2 conn                        the connection's client stops answering its callback
//   3                             waits until every queued delivery has ended
//   4 n                           the server's clock moves on n seconds (delayed logouts)
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/comm/tests/fake_transport.h"
#include "engine/security/security_server.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "protocol/login_body.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

using namespace qn::comm;
namespace fs = std::filesystem;

constexpr int kConnections = 4;
constexpr u32 kRemoteIp = 0x0501A8C0;    // 192.168.1.5
constexpr u32 kLoopbackIp = 0x0100007F;  // 127.0.0.1

// The test transport, with the sessions its login answers name taken out as they come.
class WireTransport final : public FakeTransport {
 public:
  void silence(u32 address) {
    std::lock_guard l(m);
    for (const auto& [key, peer] : peers)
      if (peer == address) answer[key] = RC_PEER_UNREACHABLE;
  }
  u32 session(u8 pick) {
    std::lock_guard l(m);
    for (auto& [address, records] : byAddress) {
      for (const MessageRecord& r : records) {
        const u32 id = r.body.id();
        if ((id == MSG_LOGIN || id == MSG_LOGIN_EX) && r.body.status() == 0 &&
            sessions_.size() < 64)
          sessions_.push_back(r.body.session());
      }
      records.clear();
    }
    return sessions_.empty() ? pick : sessions_[pick % sessions_.size()];
  }

 private:
  std::vector<u32> sessions_;
};

// Bodies sent from the wire in this input, as the handlers must see them.
std::mutex gSentLock;
std::set<std::string> gSent;

void noteSent(const MessageRecord& r) {
  std::lock_guard l(gSentLock);
  gSent.emplace(reinterpret_cast<const char*>(r.body.bytes), kMessageBodySize);
}

void checkArrived(const MessageRecord& r) {
  // The server's own records: flagged, or of the ids the wire may never carry.
  const u32 id = r.body.id();
  if ((r.flags() & kServerOnlyRecordFlags) || id == MSG_TASK_SAVE || id == MSG_STOP_CLIENTS ||
      id == MSG_SESSION_CLOSED || id == MSG_SECURITY_SAVE)
    return;
  std::lock_guard l(gSentLock);
  if (!gSent.count(std::string(reinterpret_cast<const char*>(r.body.bytes), kMessageBodySize)))
    std::abort();
}

// Stands in for the other servers: answers, tells every session, writes to another session,
// posts for later, or throws, as the record's words say.
u32 otherClass(CommServer& comm, MessageRecord& r) {
  checkArrived(r);
  const u32 id = r.body.id();
  if (id == MSG_SESSION_CLOSED || id == MSG_TASK_SAVE || id == MSG_SECURITY_SAVE) return 0;
  switch (r.body.u32At(40) & 7) {
    case 1: {
      MessageBody d = MessageBody::request(MSG_DISTRIBUTE, 32);
      d.setParam(r.body.u32At(44));
      comm.postServerMessage(d, MSGF_NO_REPLY);
      break;
    }
    case 2: {
      MessageBody o = r.body;
      o.setSession(r.body.u32At(44));
      comm.postServerMessage(o, MSGF_OUTGOING);
      break;
    }
    case 3:
      comm.postDelayedMessage(r.body, r.body.u32At(44) & 0x10 ? MSGF_OUTGOING : 0,
                              r.body.u32At(48) % 3);
      break;
    case 4:
      throw std::runtime_error("handler failed");
    default:
      break;
  }
  r.body.setU32(52, r.body.u32At(52) + 1);
  return r.body.u32At(56);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnfuzz::clearScratch();
  fs::create_directories(qnfuzz::scratch() / "users");
  {
    std::lock_guard l(gSentLock);
    gSent.clear();
  }
  FakeHost host;
  host.clock = 1000000;
  WireTransport transport;
  std::unique_ptr<CommServer> comm;
  qn::security::SecurityConfig cfg;
  cfg.store.folder = (qnfuzz::scratch() / "users").string();
  cfg.store.specialUserPassword = "sp";
  qn::security::SecurityServer security(
      cfg, [&comm](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
  comm = std::make_unique<CommServer>(host, transport);
  if (security.start() != 0) return 0;
  ClassHandlerTable t;
  t[0] = [&](MessageRecord& r) { return comm->handleCommunication(r); };
  for (int c : {1, 2, 3, 4}) t[c] = [&](MessageRecord& r) { return otherClass(*comm, r); };
  t[5] = [&](MessageRecord& r) { return security.handle(r.data()); };
  comm->setHandlers(t);
  comm->setLoginCheck([&](u8* b, bool own, bool remote, const std::string& peer) {
    return security.checkLogin(b, own, remote, peer);
  });
  if (comm->start() != 0) return 0;

  static const char* const kUsers[] = {"Administrator", "Anonymous", "SpecialUser", "nobody"};
  u32 generation[kConnections] = {};
  auto caller = [&](int c) {
    const u64 conn = 1 + c + kConnections * u64(generation[c]);
    if (c < 2) return CallerIdentity{CallerIdentity::Kind::Local, conn, 1000, 0};
    return CallerIdentity{CallerIdentity::Kind::Tcp, conn, 0, c == 2 ? kRemoteIp : kLoopbackIp};
  };
  auto address = [](int c) { return c < 2 ? 101u + c : (c == 2 ? kRemoteIp : kLoopbackIp); };

  qnfuzz::Reader in{data, size};
  for (int ops = 0; !in.empty() && ops < 64; ++ops) {
    const u8 op = in.byte() % 5;
    const int c = in.byte() % kConnections;
    switch (op) {
      case 0: {
        const u8 flags = in.byte();
        u32 len = in.byte();
        len |= u32(in.byte()) << 8;
        len %= kMessageRecordSize + 1;
        MessageRecord r{};
        const std::string bytes = in.bytes(len);
        std::memcpy(r.data(), bytes.data(), bytes.size());
        const size_t got = bytes.size();
        if (flags & 1) r.body.setSession(transport.session(in.byte()));
        if (flags & 2) {
          // A login of a known account, mostly from the caller's own address.
          MessageBody fuzzed = r.body;
          LoginBody lb(r.body);
          lb.init(flags & 4, fuzzed.param(), fuzzed.handle(), fuzzed.tag());
          lb.setUserName(kUsers[(flags >> 3) & 3]);
          const u32 a = address(c);
          lb.setPeerAddress(flags & 0x20 ? PeerAddress::tcp(fuzzed.u32At(208), 0)
                            : c < 2      ? PeerAddress::local(a)
                                         : PeerAddress::tcp(a, 0));
          if (flags & 0x40) qn::security::passwordDigest("sp", r.body.bytes + kLoginPasswordDigest);
        }
        noteSent(r);
        transport.sink(r.data(), (flags & 0x80) ? static_cast<u32>(got) : kMessageRecordSize,
                       caller(c));
        break;
      }
      case 1:
        transport.closed(caller(c));
        ++generation[c];
        break;
      case 2:
        transport.silence(address(c));
        break;
      case 3:
        transport.idle(std::chrono::seconds(5));
        break;
      case 4:
        host.clock = host.clock + in.byte() % 90;
        break;
    }
  }
  transport.idle(std::chrono::seconds(5));
  comm->stop();
  comm.reset();
  security.stop();
  return 0;
}
