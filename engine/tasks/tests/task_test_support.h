// Test helpers of the tasks server: a temp folder, file contents, and a host whose sessions,
// messages and record words are plain fields.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/checksums.h"
#include "core/tests/poll_until.h"
#include "engine/tasks/tasks_host.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"

namespace tasktest {

// Gives the tasks tests scratch files, a text hash and a fake of the server around the tasks code.
// FakeHost answers session questions from a map that tests fill through addSession, and
// fillIdentity turns such an entry into the identity block. Bodies that are sent, distributed or
// delayed all pass through push, which files them under one mutex and wakes the waiting calls. The
// calls that hand these lists out also empty them, while the trail and the count of sent bodies
// keep growing.
struct TempDir {
  std::filesystem::path path;
  // Process id and counter keep folders apart between processes and within one. A folder left
  // behind by an earlier process with the same id is removed first, so a test starts with an empty
  // one.
  explicit TempDir(const char* prefix) {
    static int counter = 0;
    path =
        std::filesystem::temp_directory_path() /
        (std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // the data can be read back as soon as the call returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

inline std::string hashString(const std::string& text) {
  u8 d[16];
  aGenerateHash128(text.data(), static_cast<u32>(text.size()), d);
  char out[33];
  aConvertHash128toString(d, out);
  return out;
}

struct Session {
  std::string user, group;
  u32 owner = 0, groupRights = 0, others = 0, account = 0;
  u32 linked = 0;
  bool remote = false;
  std::optional<plat::FsIdentity> fs;  // none: the server's own rights
};

// A 192-byte identity block as the security server fills it.
inline void fillIdentity(const Session& s, u8* id) {
  using namespace qn::tasks;
  std::memset(id, 0, kIdentitySize);
  // Names are cut at 31 bytes, and the zero left by the memset behind them ends the string.
  std::memcpy(id + kIdUser, s.user.data(), std::min<size_t>(s.user.size(), 31));
  std::memcpy(id + kIdGroup, s.group.data(), std::min<size_t>(s.group.size(), 31));
  // The owner hash runs over user and group joined without a separator, both in lower case and not
  // cut: user Ann in group Ops gives annops, and the group hash takes ops.
  std::string both = plat::asciiLower(s.user) + plat::asciiLower(s.group);
  std::string grp = plat::asciiLower(s.group);
  aGenerateHash128(both.data(), static_cast<u32>(both.size()), id + kIdOwnerHash);
  aGenerateHash128(grp.data(), static_cast<u32>(grp.size()), id + kIdGroupHash);
  plat::storeLe32(id + kIdRightsOwner, s.owner);
  plat::storeLe32(id + kIdRightsGroup, s.groupRights);
  plat::storeLe32(id + kIdRightsOthers, s.others);
  plat::storeLe32(id + kIdAccountFlags, s.account);
}

class FakeHost : public qn::tasks::TasksHost {
 public:
  std::map<u32, Session> sessions;
  u32 flagWord = 0, handleCounter = 0x1000, own = 0, resTask = 0, resOwner = 0;

  bool identity(u32 s, u8* out) override {
    std::lock_guard l(m_);
    auto it = sessions.find(s);
    if (it == sessions.end()) return false;
    fillIdentity(it->second, out);
    return true;
  }
  bool sameUser(u32 a, u32 b, bool withLinked) override {
    std::lock_guard l(m_);
    // Equal handles match even when the map has no such session; otherwise both must be present.
    // The link counts in one direction: it is a's link that must name b.
    if (a == b) return true;
    auto ia = sessions.find(a), ib = sessions.find(b);
    if (ia == sessions.end() || ib == sessions.end()) return false;
    auto same = [](const Session& x, const Session& y) {
      return plat::asciiIEquals(x.user, y.user) && plat::asciiIEquals(x.group, y.group);
    };
    return same(ia->second, ib->second) || (withLinked && ia->second.linked == b);
  }
  u32 linkedSession(u32 s) override {
    std::lock_guard l(m_);
    auto it = sessions.find(s);
    return it == sessions.end() ? 0 : it->second.linked;
  }
  bool isRemoteSession(u32 s) override {
    std::lock_guard l(m_);
    auto it = sessions.find(s);
    return it != sessions.end() && it->second.remote;
  }
  std::optional<plat::FsIdentity> fsIdentity(u32 s) override {
    std::lock_guard l(m_);
    auto it = sessions.find(s);
    return it == sessions.end() ? std::nullopt : it->second.fs;
  }
  u32 ownSession() override { return own; }
  void sendToSession(const MessageBody& b) override { push(sent_, b); }
  void distribute(const MessageBody& b) override { push(distributed_, b); }
  // The delay is ignored: the body is recorded at once, so a test need not sit it out.
  void postDelayed(const MessageBody& b, u32) override { push(delayed_, b); }
  u32 flags() override { return __atomic_load_n(&flagWord, __ATOMIC_SEQ_CST); }
  void changeFlags(u32 set, u32 clear) override {
    // Setting comes before clearing, so a bit in both masks ends up clear: from 1, set 6 and clear
    // 3 give 7 and then 4. Each step is atomic, but another thread can read the word between them.
    __atomic_or_fetch(&flagWord, set, __ATOMIC_SEQ_CST);
    __atomic_and_fetch(&flagWord, ~clear, __ATOMIC_SEQ_CST);
  }
  u32 newHandle() override { return ++handleCounter; }
  u32 addrLocal() override { return 0x0100007F; }
  u32 computerId() override { return 0xC0FFEE; }
  void residentTask(u32& task, u32& owner) override {
    std::lock_guard l(m_);
    task = resTask;
    owner = resOwner;
  }
  void setResidentTask(u32 task, u32 owner) override {
    std::lock_guard l(m_);
    resTask = task;
    resOwner = owner;
  }
  // Waits until the monitor took the task's run (the job marks it from its own thread).
  bool residentTaskBecomes(u32 task) {
    return qn::test::pollUntil(
        [&] {
          std::lock_guard l(m_);
          return resTask == task;
        },
        qn::test::kWaitDeadline);
  }

  std::vector<MessageBody> sent() { return take(sent_); }
  std::vector<MessageBody> distributed() { return take(distributed_); }
  std::vector<MessageBody> delayed() { return take(delayed_); }
  // Everything sent to a session or distributed, in the order it went out (true: distributed).
  std::vector<std::pair<bool, MessageBody>> trail() {
    std::lock_guard l(m_);
    return trail_;
  }
  // Waits until a delayed body was posted (a run ended); false after the deadline.
  bool waitDelayed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    // Bodies not yet taken count too, so call delayed() first to wait for a fresh one.
    return cv_.wait_for(l, limit, [this] { return !delayed_.empty(); });
  }
  // Waits until n bodies were sent to sessions in all.
  bool waitSent(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    // The total is not lowered by sent(): after three bodies were taken, waiting for two more
    // means n = 5.
    return cv_.wait_for(l, limit, [&] { return sentTotal_ >= n; });
  }
  void addSession(u32 handle, Session s) {
    std::lock_guard l(m_);
    sessions[handle] = std::move(s);
  }

 private:
  void push(std::vector<MessageBody>& v, const MessageBody& b) {
    std::lock_guard l(m_);
    v.push_back(b);
    if (&v == &sent_) ++sentTotal_;
    // The list's address tells the kind; delayed bodies stay out of the trail.
    if (&v != &delayed_) trail_.emplace_back(&v == &distributed_, b);
    cv_.notify_all();
  }
  std::vector<MessageBody> take(std::vector<MessageBody>& v) {
    std::lock_guard l(m_);
    return std::exchange(v, {});
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<MessageBody> sent_, distributed_, delayed_;
  std::vector<std::pair<bool, MessageBody>> trail_;
  size_t sentTotal_ = 0;
};

}  // namespace tasktest
