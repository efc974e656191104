// What the communication server needs of the message transport: the listening side that hands in
// records together with the identity of the connection they came on, and the callback side that
// delivers records to a client's callback address. The RPC runtime implements it for QnEngine;
// tests use a fake.
#pragma once
#include <functional>

#include "protocol/peer_address.h"

namespace qn::comm {

// Who sent a record, as the transport saw it; never taken from the record itself.
struct CallerIdentity {
  enum class Kind { Internal, Local, Tcp };
  Kind kind = Kind::Internal;
  u64 connection = 0;     // unique per transport connection while it lives
  u32 uid = 0xFFFFFFFFu;  // peer uid of a local connection
  u32 ipv4 = 0;  // peer address of a TCP connection, network order read as a little-endian word
};

class Transport {
 public:
  // Called on the transport's own threads, any number at once; answers the status the sender's
  // call returns.
  using Sink = std::function<u32(const u8* data, u32 size, const CallerIdentity& caller)>;

  virtual ~Transport() = default;
  // Starts taking calls on the local endpoint; returns when ready (0) or with the error.
  virtual u32 listen(Sink sink) = 0;
  // Adds the TCP endpoint; 0 or the error.
  virtual u32 listenTcp() = 0;
  // Stops taking calls; no sink call is running or starts after it returns.
  virtual void stopListening() = 0;

  // Binding to a client's callback address; key 0 is never handed out.
  virtual u32 bind(const PeerAddress& peer, u32& key) = 0;
  virtual void unbind(u32 key) = 0;
  // Calls the client's DeliverMessage with the 1600-byte record, giving up after timeoutMs.
  // Answers the client's status, 87 for an unknown key, or 34510 when the call failed.
  virtual u32 deliver(u32 key, const u8* record, u32 timeoutMs) = 0;
};

}  // namespace qn::comm
