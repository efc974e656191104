// Pipelined calls to many peers from a few threads. A channel keeps one connection to one peer
// for one interface and writes its calls in the order they were posted without waiting for the
// answers, which the pipeline's threads read as they come. A slow or dead peer holds only its own
// channel: its calls wait in its queue and end at their deadline, while other channels go on.
//
// Threads: post() writes on the caller's thread when the connection is ready and nothing waits
// before the call, and first reads the answers that have come meanwhile, so a peer that answers
// wakes no thread of ours. Connecting, binding, the rest of a partial write, a peer that hangs up,
// and the answers and deadlines of channels nobody posts to (every 250 ms) are left to the
// pipeline's threads (epoll). Completions run on those threads or on a posting thread inside
// post(), never under a lock of the pipeline, so they may post, open and close channels; a caller
// of post() must hold no lock that a completion takes.
#pragma once
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

struct PipelineOptions {
  ClientOptions rpc;     // connect and call time-outs, fragment size, largest answer, epm port
  u32 maxQueued = 1024;  // calls waiting or in flight per channel
  unsigned threads = 2;  // epoll threads; channels are spread over them
};

// The end of one call: 0 and the answer's stub; a fault's status; or the failure as
// Binding::call names it (kRpcServerUnavailable, kRpcCallFailed, kRpcCallFailedDne,
// kRpcCallTimeout, kRpcProtocolError, ...). A failure ends every call of the channel; the next
// post opens a new connection.
using CallDone = std::function<void(u32 status, std::span<const u8> out)>;

class PipelineChannel;
using ChannelRef = std::shared_ptr<PipelineChannel>;

class CallPipeline {
 public:
  explicit CallPipeline(PipelineOptions options = {});
  ~CallPipeline();  // stop()
  CallPipeline(const CallPipeline&) = delete;
  CallPipeline& operator=(const CallPipeline&) = delete;

  // A channel to peer for iface; nothing is connected before the first post.
  ChannelRef open(const BindingSpec& peer, const SyntaxId& iface);
  // Drops the connection; calls not yet ended are dropped without their completion. A completion
  // already under way may still be running. Idempotent.
  void close(const ChannelRef& channel);
  // Queues a call: 0; kRpcInvalidBinding for a closed channel or a stopped pipeline;
  // kRpcServerTooBusy when the channel already holds maxQueued calls. done runs exactly once
  // for a queued call unless the channel is closed or the pipeline stopped first; it may run
  // during a later post() on the same channel.
  u32 post(const ChannelRef& channel, u16 opnum, std::vector<u8> stub, CallDone done);
  // Calls of the channel waiting or in flight.
  size_t pending(const ChannelRef& channel) const;

  // Ends the threads after the completions under way; queued calls are dropped, later posts
  // refused. Idempotent.
  void stop();

  // While one lives on a thread, that thread's posts to a ready connection are written when the
  // outermost ends, many calls in one write, rather than each at once. Its holder must not wait
  // for the answers of the calls it posts meanwhile.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace plat::rpc
