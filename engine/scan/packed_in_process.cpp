#include "engine/scan/packed_in_process.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/checksums.h"
#include "core/files.h"
#include "engine/scan/scan_object.h"
#include "protocol/result_codes.h"

namespace {
u32 keyOf(const char* text, int length = -1) { return aGenerateCRCString(text, length); }
// How long a release is remembered: longer than any client takes to catch up with a scan.
constexpr auto kReleaseMemory = std::chrono::minutes(1);
}  // namespace

void CPackedInProcess::released(u32 key) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(released_, [&](const auto& r) { return now - r.second > kReleaseMemory; });
  released_[key] = now;
}

void CPackedInProcess::Add(const char* container) {
  if (!container) return;
  std::lock_guard lock(m_cs);
  keys_.insert(keyOf(container));
}

void CPackedInProcess::Remove(const char* container, const UnpackTask* task) {
  if (!container) return;
  std::lock_guard lock(m_cs);
  const u32 key = keyOf(container);
  if (keys_.erase(key)) released(key);
  const UnpackApi& unpack = unpackApi();
  if (task && unpack.qnunpackFileProcClose) unpack.qnunpackFileProcClose(*task, container);
}

void CPackedInProcess::RemoveAll(CPackedInProcess& job) {
  if (&job == this) {
    std::lock_guard lock(m_cs);
    keys_.clear();
    return;
  }
  std::vector<u32> theirs;
  {
    std::lock_guard lock(job.m_cs);
    theirs.assign(job.keys_.begin(), job.keys_.end());
  }
  std::lock_guard lock(m_cs);
  for (u32 key : theirs)
    if (keys_.erase(key)) released(key);
}

bool CPackedInProcess::ReleasedWithin(const char* container,
                                      std::chrono::steady_clock::duration within) {
  if (!container) return false;
  std::lock_guard lock(m_cs);
  const auto it = released_.find(keyOf(container));
  return it != released_.end() && std::chrono::steady_clock::now() - it->second <= within;
}

u32 CPackedInProcess::IsInUse(const char* name) {
  if (!name) return 87;
  u32 length = 0;
  const u32 rc = aFindRealBaseFile(name, &length);
  if (rc == 0) {
    // The set holds containers by their paths; the text doubles a path's own backslashes.
    const std::string file = qn::parseObjectNameText(name).path();
    std::lock_guard lock(m_cs);
    return keys_.count(keyOf(file.c_str())) ? RC_CONTAINER_IN_USE : 0;
  }
  std::lock_guard lock(m_cs);
  if (isStoreName(name)) {
    // A store's members carry the store's name and then their own parts: the store is in use
    // when the name or any part of it that ends before a backslash is in the set.
    std::string_view n(name);
    for (size_t at = n.find('\\'); at != std::string_view::npos; at = n.find('\\', at + 1))
      if (keys_.count(keyOf(name, static_cast<int>(at)))) return RC_CONTAINER_IN_USE;
    return keys_.count(keyOf(name)) ? RC_CONTAINER_IN_USE : 0;
  }
  return rc;
}

size_t CPackedInProcess::count() {
  std::lock_guard lock(m_cs);
  return keys_.size();
}

bool CPackedInProcess::holds(const char* container) {
  std::lock_guard lock(m_cs);
  return container && keys_.count(keyOf(container)) != 0;
}

CPackedInProcess& packedInProcess() {
  static CPackedInProcess instance;
  return instance;
}
