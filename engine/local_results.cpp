/*
 * Routes message bodies to takers inside the process by session number; count_ mirrors the map's
 * size so that delivery skips the lock while there are no takers.
 */
#include "engine/local_results.h"

#include <mutex>

namespace qn::engine {

void LocalResults::take(u32 session, Taker taker) {
  // Waits for running deliveries to finish, so a taker must not call take() itself.
  std::unique_lock lock(lock_);
  if (taker)
    takers_[session] = std::move(taker);
  else
    takers_.erase(session);
  count_ = takers_.size();
}

bool LocalResults::deliver(const MessageBody& body) {
  if (count_.load(std::memory_order_relaxed) == 0) return false;
  // Held while the taker runs, so that a taker let go of is never called afterwards.
  std::shared_lock lock(lock_);
  const auto it = takers_.find(body.session());
  if (it == takers_.end()) return false;
  it->second(body);
  return true;
}

std::span<const MessageBody> LocalResults::deliverAll(std::span<const MessageBody> bodies,
                                                      std::vector<MessageBody>& rest) {
  // Here rest is left untouched; otherwise the returned span points into it.
  if (count_.load(std::memory_order_relaxed) == 0) return bodies;
  rest.clear();
  for (const MessageBody& body : bodies)
    if (!deliver(body)) rest.push_back(body);
  return rest;
}

LocalResults& localResults() {
  static LocalResults instance;
  return instance;
}

}  // namespace qn::engine
