// Results for sessions served inside this process (the resident monitor the server loaded): their
// object results go straight to the session's taker instead of out through the communication
// server and back in through the link the session came by.
#pragma once
#include <atomic>
#include <functional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "protocol/message.h"

namespace qn::engine {

class LocalResults {
 public:
  using Taker = std::function<void(const MessageBody&)>;
  // From now on session's results go to taker; null: to its client again. Returns once no result
  // is being handed to the taker it replaces.
  void take(u32 session, Taker taker);
  // Whether body went to the taker of its session.
  bool deliver(const MessageBody& body);
  // The bodies that went to no taker, in their order.
  std::span<const MessageBody> deliverAll(std::span<const MessageBody> bodies,
                                          std::vector<MessageBody>& rest);

 private:
  std::atomic<size_t> count_{0};
  std::shared_mutex lock_;
  std::unordered_map<u32, Taker> takers_;
};

LocalResults& localResults();

}  // namespace qn::engine
