#include "engine/info/reported_objects.h"

#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::info {

void ReportedObjects::noteResult(const MessageBody& body) {
  if (body.id() != MSG_OBJECT_RESULT) return;
  if (body.status() != RC_VIRUS_FOUND && body.status() != RC_CHANGED) return;
  add(body.session(), body.handle(), body.text(kResultObjectName, kResultObjectNameSize));
}

void ReportedObjects::add(u32 session, u32 task, std::string_view name) {
  if (name.empty()) return;
  std::lock_guard lock(mutex_);
  if (!sessions_.count(session) && alive_) {
    std::erase_if(sessions_, [this](const auto& s) { return !alive_(s.first); });
  }
  Names& n = sessions_[session];
  const u64 serial = ++serial_;
  n.byName[std::string(name)] = {task, serial};
  n.order.emplace_back(std::string(name), serial);
  while (n.byName.size() > kPerSession && !n.order.empty()) {
    auto [old, at] = std::move(n.order.front());
    n.order.pop_front();
    auto it = n.byName.find(old);
    if (it != n.byName.end() && it->second.serial == at) n.byName.erase(it);
  }
  // Pairs left behind by names seen again keep the queue from growing past twice the names.
  if (n.order.size() > 2 * kPerSession) {
    std::erase_if(n.order, [&n](const auto& p) {
      auto it = n.byName.find(p.first);
      return it == n.byName.end() || it->second.serial != p.second;
    });
  }
}

bool ReportedObjects::find(u32 session, std::string_view name, u32& task) const {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return false;
  auto it = s->second.byName.find(std::string(name));
  if (it == s->second.byName.end()) return false;
  task = it->second.task;
  return true;
}

void ReportedObjects::forget(u32 session, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  if (s != sessions_.end()) s->second.byName.erase(std::string(name));
}

void ReportedObjects::setSessionAlive(std::function<bool(u32)> alive) {
  std::lock_guard lock(mutex_);
  alive_ = std::move(alive);
}

void ReportedObjects::clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  alive_ = nullptr;
}

size_t ReportedObjects::sessionCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

ReportedObjects& reportedObjects() {
  static ReportedObjects r;
  return r;
}

}  // namespace qn::info
