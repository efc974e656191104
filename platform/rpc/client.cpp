#include "platform/rpc/client.h"

#include <poll.h>

#include <algorithm>
#include <charconv>

#include "platform/rpc/epm.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/win/runtime_dir.h"

namespace plat::rpc {
namespace {

u32 statusOfIo(IoResult r) {
  return r == IoResult::Timeout                       ? kRpcCallTimeout
         : r == IoResult::Eof || r == IoResult::Error ? kRpcCallFailed
                                                      : kRpcProtocolError;
}

}  // namespace

u32 statusOfFault(u32 s) {
  switch (s) {
    case kNcaOpRangeError:
      return kRpcProcnumOutOfRange;
    case kNcaUnknownInterface:
      return kRpcUnknownIf;
    case kNcaProtoError:
      return kRpcProtocolError;
    default:
      return s;
  }
}

bool parseStringBinding(std::string_view text, BindingSpec& out) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view proto = text.substr(0, colon), rest = text.substr(colon + 1);
  if (proto == "ncalrpc") {
    out.transport = Transport::Local;
  } else if (proto == "ncacn_ip_tcp") {
    out.transport = Transport::Tcp;
  } else {
    return false;
  }
  size_t open = rest.find('[');
  out.host = std::string(rest.substr(0, open));
  out.endpoint.clear();
  if (open != std::string_view::npos) {
    size_t close = rest.rfind(']');
    if (close == std::string_view::npos || close < open || close != rest.size() - 1) return false;
    out.endpoint = std::string(rest.substr(open + 1, close - open - 1));
  }
  if (out.transport == Transport::Local) return out.host.empty() && !out.endpoint.empty();
  if (out.host.empty()) return false;
  if (!out.endpoint.empty()) {
    unsigned port = 0;
    auto [p, ec] =
        std::from_chars(out.endpoint.data(), out.endpoint.data() + out.endpoint.size(), port);
    if (ec != std::errc() || p != out.endpoint.data() + out.endpoint.size() || port == 0 ||
        port > 65535) {
      return false;
    }
  }
  return true;
}

std::string composeStringBinding(Transport transport, std::string_view host,
                                 std::string_view endpoint) {
  std::string s = transport == Transport::Local ? "ncalrpc:" : "ncacn_ip_tcp:";
  if (transport == Transport::Tcp) s += host;
  if (!endpoint.empty()) {
    s += '[';
    s += endpoint;
    s += ']';
  }
  return s;
}

Binding::Binding(BindingSpec spec, ClientOptions options) : spec_(std::move(spec)), opt_(options) {
  if (opt_.maxFrag < kMinFragSize) opt_.maxFrag = kMinFragSize;
  if (spec_.transport == Transport::Tcp && !spec_.endpoint.empty()) {
    port_ = static_cast<u16>(std::stoul(spec_.endpoint));
  }
}

Binding::~Binding() = default;

void Binding::close() {
  std::lock_guard<std::mutex> lock(mu_);
  fd_.reset();
}

u32 Binding::connectLocked(const SyntaxId& iface) {
  if (fd_.valid()) {
    // A local peer that has gone refuses the call's first write at once, before it could have
    // seen any of it (call() then connects anew): no look is needed first. Over TCP the first
    // write goes out whatever became of the peer, so a cached connection it has closed (or that
    // holds stray bytes) is not reused.
    if (spec_.transport == Transport::Local) return kRpcOk;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return kRpcOk;
    fd_.reset();
  }
  // Connecting serves nothing, and a slow peer would hold up the calls that come on a leased
  // connection meanwhile: they go back to their threads first.
  if (ServeLease* lease = ServeLease::current()) lease->end();
  reader_ = PduReader();
  contexts_.clear();
  Deadline d = deadlineIn(opt_.connectTimeoutMs);
  int err;
  if (spec_.transport == Transport::Local) {
    std::string path;
    if (!localEndpointPath(spec_.endpoint, path)) return kRpcInvalidEndpointFormat;
    // A runtime directory that is not ours may hold someone else's endpoint: not called.
    if (plat::checkRuntimeDirectory() != 0) return kRpcServerUnavailable;
    err = connectLocal(path, d, fd_, spec_.peerUid);
  } else {
    if (port_ == 0) {
      u16 epm = opt_.epmPort ? opt_.epmPort : endpointMapperPort();
      u32 rc = lookupTcpPort(spec_.host, epm, iface, opt_, port_);
      if (rc) return rc;
    }
    err = connectTcp(spec_.host, port_, d, fd_);
  }
  return err ? kRpcServerUnavailable : kRpcOk;
}

// Reads the next PDU of this call; frames of other calls are a protocol error.
u32 Binding::exchangeLocked(u32 callId, std::vector<u8>& frame) {
  for (;;) {
    const Deadline until =
        watch_ ? std::min(deadline_, deadlineIn(std::max(watch_->everyMs, 1))) : deadline_;
    const u32 rc = receiveLocked(callId, frame, until);
    if (rc != kRpcCallTimeout || until >= deadline_) return rc;
    // What has come of the answer so far stays with the reader.
    if (!watch_->peerAlive()) return kRpcCallFailed;
  }
}

u32 Binding::receiveLocked(u32 callId, std::vector<u8>& frame, Deadline until) {
  // A thread that holds a lease serves the leased connections while it waits, so the calls that
  // come on them meanwhile do not wait for this answer.
  bool whole = false;
  if (ServeLease* lease = ServeLease::current(); lease && !reader_.hasBuffered()) {
    for (;;) {
      ServeLease::Woken w = lease->wait(fd_.get(), until);
      if (w == ServeLease::Woken::Timeout) return statusOfIo(IoResult::Timeout);
      if (w == ServeLease::Woken::Readable) {
        reader_.markReadable();
        break;
      }
      // A peer answers a call right after the calls it made back to us while serving it, so
      // the answer has usually come by now: one receive instead of another poll first.
      bool mayReceive = true;
      IoResult r = reader_.readArrived(fd_.get(), opt_.maxFrag, mayReceive, frame);
      if (r == IoResult::Ok) {
        whole = true;
        break;
      }
      if (r != IoResult::Timeout) return statusOfIo(r);
      if (reader_.hasBuffered()) break;  // the answer has begun: the rest follows at once
    }
  }
  if (!whole) {
    int left = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    IoResult r = reader_.read(fd_.get(), opt_.maxFrag, until, left, frame);
    if (r != IoResult::Ok) return statusOfIo(r);
  }
  PduHeader h;
  decodeHeader(frame, h);
  if (h.version != 5 || h.callId != callId) return kRpcProtocolError;
  return kRpcOk;
}

u32 Binding::contextLocked(const SyntaxId& iface, u16& contextId) {
  auto it = std::find(contexts_.begin(), contexts_.end(), iface);
  if (it != contexts_.end()) {
    contextId = static_cast<u16>(it - contexts_.begin());
    return kRpcOk;
  }
  bool alter = !contexts_.empty();
  BindPdu b;
  b.maxXmit = b.maxRecv = opt_.maxFrag;
  contextId = static_cast<u16>(contexts_.size());
  b.contexts.push_back({contextId, iface, {ndrSyntax()}});
  u32 callId = nextCallId_++;
  auto frame = encodeBind(alter ? PType::AlterContext : PType::Bind, callId, b);
  if (IoResult w = writeAll(fd_.get(), frame, deadline_); w != IoResult::Ok) {
    refusedFirstWrite_ = w == IoResult::Eof;
    return kRpcServerUnavailable;
  }
  u32 rc = exchangeLocked(callId, frame);
  if (rc) return rc == kRpcCallFailed ? kRpcServerUnavailable : rc;
  PduHeader h;
  decodeHeader(frame, h);
  if (h.type == PType::BindNak) return kRpcServerUnavailable;
  BindAckPdu ack;
  if (h.type != (alter ? PType::AlterContextResp : PType::BindAck) || !decodeBindAck(frame, ack) ||
      ack.results.size() != 1) {
    return kRpcProtocolError;
  }
  const ContextResult& r = ack.results[0];
  if (r.result != kAcceptance) {
    return r.reason == kTransferSyntaxesNotSupported ? kRpcUnsupportedTransSyn : kRpcUnknownIf;
  }
  if (!alter) xmitFrag_ = std::clamp<u16>(ack.maxRecv, kMinFragSize, opt_.maxFrag);
  contexts_.push_back(iface);
  return kRpcOk;
}

u32 Binding::call(const SyntaxId& iface, u16 opnum, std::span<const u8> in, std::vector<u8>& out,
                  const CallWatch* watch) {
  std::lock_guard<std::mutex> lock(mu_);
  watch_ = watch && watch->peerAlive ? watch : nullptr;
  const bool reused = fd_.valid();
  u32 rc = callLocked(iface, opnum, in, out);
  // The cached connection's peer had gone before the call began: a new connection gets it.
  if (rc != kRpcOk && reused && refusedFirstWrite_) rc = callLocked(iface, opnum, in, out);
  watch_ = nullptr;
  return rc;
}

u32 Binding::callLocked(const SyntaxId& iface, u16 opnum, std::span<const u8> in,
                        std::vector<u8>& out) {
  refusedFirstWrite_ = false;
  out.clear();
  deadline_ = deadlineIn(opt_.connectTimeoutMs + opt_.callTimeoutMs);
  u32 rc = connectLocked(iface);
  if (rc) return rc;
  u16 contextId = 0;
  deadline_ = deadlineIn(opt_.callTimeoutMs);
  rc = contextLocked(iface, contextId);
  if (rc) {
    fd_.reset();
    return rc;
  }
  u32 callId = nextCallId_++;
  size_t chunk = ((xmitFrag_ - kRequestHeaderSize) / 8) * 8;
  size_t off = 0;
  do {
    size_t n = std::min(chunk, in.size() - off);
    RequestPdu q;
    q.allocHint = static_cast<u32>(in.size() - off);
    q.contextId = contextId;
    q.opnum = opnum;
    q.stub = in.subspan(off, n);
    u8 flags =
        static_cast<u8>((off == 0 ? kFirstFrag : 0) | (off + n == in.size() ? kLastFrag : 0));
    IoResult w = writeAll(fd_.get(), encodeRequest(callId, flags, q), deadline_);
    if (w != IoResult::Ok) {
      fd_.reset();
      // The request is carried out only once its last fragment has come whole.
      refusedFirstWrite_ = off == 0 && w == IoResult::Eof;
      return off == 0 && w != IoResult::Timeout ? kRpcCallFailedDne : statusOfIo(w);
    }
    off += n;
  } while (off < in.size());

  std::vector<u8> frame;
  for (bool first = true;; first = false) {
    rc = exchangeLocked(callId, frame);
    if (rc) break;
    PduHeader h;
    decodeHeader(frame, h);
    if (h.type == PType::Fault) {
      FaultPdu f;
      rc = decodeFault(frame, f) ? statusOfFault(f.status) : kRpcProtocolError;
      if (rc == kRpcProtocolError) break;
      return rc;  // the connection stays usable
    }
    ResponsePdu p;
    if (h.type != PType::Response || !decodeResponse(frame, p) ||
        first != ((h.flags & kFirstFrag) != 0) ||
        p.stub.size() > opt_.maxResponseSize - out.size()) {
      rc = kRpcProtocolError;
      break;
    }
    out.insert(out.end(), p.stub.begin(), p.stub.end());
    if (h.flags & kLastFrag) return kRpcOk;
  }
  fd_.reset();
  out.clear();
  return rc;
}

u32 lookupTcpPort(const std::string& host, u16 epmPort, const SyntaxId& iface,
                  const ClientOptions& options, u16& port) {
  Binding epm({Transport::Tcp, host, std::to_string(epmPort)}, options);
  TcpTower asked{iface, ndrSyntax(), 0, 0};
  std::vector<u8> out;
  u32 rc =
      epm.call(epmInterface(), kEptMapOpnum, encodeEptMapRequest(encodeTcpTower(asked), 1), out);
  if (rc) return isPeerUnreachable(rc) ? kRpcServerUnavailable : rc;
  std::vector<std::vector<u8>> towers;
  u32 status = 0;
  if (!decodeEptMapResponse(out, false, towers, status)) return kRpcProtocolError;
  for (const auto& t : towers) {
    TcpTower found;
    if (status == 0 && decodeTcpTower(t, found) && found.port) {
      port = found.port;
      return kRpcOk;
    }
  }
  return kRpcEndpointNotRegistered;
}

}  // namespace plat::rpc
