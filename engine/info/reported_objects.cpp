/*
 * Keeps, per session, a map from the text sent in messages to the finding it names, with a queue
 * of the same texts in order of arrival. note() fills both and bounds them; find() and moreIn()
 * read the map, and fileChanged() and forget() alter it. One mutex guards all of it, and a growing
 * serial tells a current queue pair from a stale one.
 */
#include "engine/info/reported_objects.h"

#include "core/files.h"
#include "engine/info/plain_file.h"
#include "engine/scan/scan_object.h"
#include "protocol/object_name.h"

namespace qn::info {
namespace {

// The file on disk behind a name: the file itself, the outermost container of a member, or none
// for a virtual object.
std::string fileOf(const qn::ObjectName& object) {
  if (object.name.empty() || virtualKind(object.name.c_str()) != VirtualKind::None) return {};
  return object.path();
}

}  // namespace

std::string ReportedObject::text() const {
  // A member's name is longer than its container's: "/a.zip\x.com" with file "/a.zip" passes 6 as
  // the start of the member part, anything else passes -1.
  const bool member = !file.empty() && name.size() > file.size();
  return qn::objectNameText(name, member ? static_cast<i32>(file.size()) : -1);
}

std::string ReportedObjects::note(u32 session, u32 task, std::string_view name,
                                  const FileIdentity& identity) {
  if (name.empty()) return {};
  const qn::ObjectName parsed = qn::parseObjectNameText(name);
  ReportedObject object{task, parsed.name, fileOf(parsed), identity};
  // A member's identity is its container's, and the scan saw only the extracted copy.
  if (!object.file.empty() && (object.file != object.name || !identity.known))
    object.identity = currentIdentity(object.file);
  // Taken only now, so that look-ups don't wait while currentIdentity() goes to the disk.
  std::lock_guard lock(mutex_);
  // The sweep runs only when a session not yet in the map reports something. alive_ is called with
  // mutex_ held, so it must not call back into this register.
  if (!sessions_.count(session) && alive_) {
    std::erase_if(sessions_, [this](const auto& s) { return !alive_(s.first); });
  }
  Texts& n = sessions_[session];
  const u64 serial = ++serial_;
  std::string text = objectNameForField(name, serial);
  n.byText[text] = {std::move(object), serial};
  n.order.emplace_back(text, serial);
  // A pair evicts its entry only if the serials agree. If "/v" was noted as 1 and again as 2,
  // popping ("/v", 1) leaves the entry, which now counts from its later report.
  while (n.byText.size() > kPerSession && !n.order.empty()) {
    auto [old, at] = std::move(n.order.front());
    n.order.pop_front();
    auto it = n.byText.find(old);
    if (it != n.byText.end() && it->second.serial == at) n.byText.erase(it);
  }
  // Pairs left behind by names seen again keep the queue from growing past twice the names.
  if (n.order.size() > 2 * kPerSession) {
    std::erase_if(n.order, [&n](const auto& p) {
      auto it = n.byText.find(p.first);
      return it == n.byText.end() || it->second.serial != p.second;
    });
  }
  return text;
}

bool ReportedObjects::find(u32 session, std::string_view text, ReportedObject& out) const {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return false;
  auto it = s->second.byText.find(std::string(text));
  if (it == s->second.byText.end()) return false;
  // Handed out as a copy, so the caller can use it after the lock is gone.
  out = it->second.object;
  return true;
}

void ReportedObjects::fileChanged(u32 session, const std::string& file, const FileIdentity& was,
                                  const FileIdentity& now) {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return;
  // Findings made when the file had another identity than `was` keep theirs and don't become
  // current through this change.
  for (auto& [text, entry] : s->second.byText)
    if (entry.object.file == file && entry.object.identity == was) entry.object.identity = now;
}

bool ReportedObjects::moreIn(u32 session, const std::string& file, std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return false;
  for (const auto& [other, entry] : s->second.byText)
    if (entry.object.file == file && other != text) return true;
  return false;
}

void ReportedObjects::forget(u32 session, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(session);
  // The queue pair stays behind as a stale one for note() to drop. The session itself stays too,
  // so keepsFor() is still true after its last finding is gone.
  if (s != sessions_.end()) s->second.byText.erase(std::string(text));
}

bool ReportedObjects::keepsFor(u32 session) const {
  std::lock_guard lock(mutex_);
  return sessions_.count(session) != 0;
}

void ReportedObjects::setSessionAlive(std::function<bool(u32)> alive) {
  std::lock_guard lock(mutex_);
  alive_ = std::move(alive);
}

void ReportedObjects::clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  // serial_ is not reset, so numbers given out before are not issued again.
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
