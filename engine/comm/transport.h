// What the communication server needs of the message transport: the listening side that hands in
// records together with the identity of the connection they came on, and the callback side that
// delivers records to a client's callback address. The RPC runtime implements it for QnEngine;
// tests use a fake.
#pragma once
#include <functional>
#include <vector>

#include "protocol/peer_address.h"

namespace qn::comm {

// Who sent a record, as the transport saw it; never taken from the record itself.
struct CallerIdentity {
  enum class Kind { Internal, Local, Tcp };
  Kind kind = Kind::Internal;
  u64 connection = 0;     // unique per transport connection while it lives
  u32 uid = 0xFFFFFFFFu;  // peer uid of a local connection
  u32 ipv4 = 0;  // peer address of a TCP connection, network order read as a little-endian word
  i32 pid = -1;  // process of a local connection
  // Primary and supplementary groups of a local connection's peer.
  u32 gid = 0xFFFFFFFFu;
  std::vector<u32> groups;
};

inline constexpr u32 kAnyCallbackOwner = 0xFFFFFFFFu;

class Transport {
 public:
  // Called on the transport's own threads, any number at once; answers the status the sender's
  // call returns.
  using Sink = std::function<u32(const u8* data, u32 size, const CallerIdentity& caller)>;
  // Called once when a connection that carried records ends, on a transport thread.
  using Closed = std::function<void(const CallerIdentity& caller)>;
  // The end of one delivery: the client's status, 34505 when the client could not be reached or
  // did not answer in time, 34510 when the call failed otherwise.
  using Delivered = std::function<void(u32 status)>;

  virtual ~Transport() = default;
  // Starts taking calls on the local endpoint; returns when ready (0) or with the error.
  virtual u32 listen(Sink sink, Closed closed) = 0;
  // Adds the TCP endpoint; 0 or the error.
  virtual u32 listenTcp() = 0;
  // Stops taking calls; no sink call is running or starts after it returns.
  virtual void stopListening() = 0;

  // Binding to a client's callback address; key 0 is never handed out. A local callback endpoint
  // is named after owner and is used only when the process behind it runs as owner: nothing is
  // delivered to an endpoint another user put in its place. kAnyCallbackOwner for a TCP peer.
  virtual u32 bind(const PeerAddress& peer, u32 owner, u32& key) = 0;
  // Drops the binding and the records still queued for it.
  virtual void unbind(u32 key) = 0;
  // Queues the 1600-byte record for the client of key. Records of one key reach the client in the
  // order they were posted; a slow client delays only its own. 0: done runs later on a transport
  // thread (unless the key is unbound first). Else nothing was queued and done never runs: 87 for
  // an unknown key, 34505 when the client already has too many records waiting.
  virtual u32 post(u32 key, const u8* record, Delivered done) = 0;
  // Runs `posts`, whose records may then reach their clients together (fewer writes) when it
  // returns; `posts` must not wait for a delivery.
  virtual void together(const std::function<void()>& posts) { posts(); }
  // Ends deliveries: completions under way finish, queued records are dropped, later posts fail.
  virtual void stopDelivering() = 0;
  // A login made on the caller's connection was accepted: the connection is no longer cut for
  // want of one.
  virtual void loggedIn(const CallerIdentity& caller) { (void)caller; }
};

}  // namespace qn::comm
