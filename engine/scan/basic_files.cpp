/*
 * Holds a scan's areas and its two lanes of objects in deques, all changed under the one lock
 * m_cs. An object is filled without the lock, then append tests it for repeats and exclusions and
 * pushes it into the ahead lane or the walk's queue; take empties the ahead lane first. Areas live
 * in a deque of their own, which getArea consumes from the front and resumeAt trims there.
 */
#include "engine/scan/basic_files.h"

#include <mutex>
#include <string_view>

#include "platform/win/drive_map.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

// "\\server" of a network name, or "" for any other name.
std::string serverPart(std::string_view name) {
  if (name.size() < 3 || name[0] != '\\' || name[1] != '\\') return {};
  const size_t end = name.find('\\', 2);
  // Without a further backslash, end is npos and substr keeps the whole name; "\\srv\share" gives
  // "\\srv".
  return std::string(name.substr(0, end));
}

// The drive key of a local name: "X:" for a drive-letter name, else the mount point that holds it.
std::string mountDriveOf(const std::vector<plat::MountEntry>& mounts, const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return plat::asciiUpper(path.substr(0, 2));
  const plat::MountEntry* m = plat::mountOfPath(mounts, path);
  return m ? m->mountPoint : std::string();
}

}  // namespace

u32 CBasicFiles::put(const char* name, const plat::FindData* findData, u32 session, u32 tag,
                     u32 packId, bool containerListed, bool queued, bool ahead) {
  ScanObject object;
  if (u32 rc = fill(object, name, findData, session, tag, packId, containerListed, queued))
    return rc;
  bool added = false;
  return append(std::move(object), ahead, added);
}

u32 CBasicFiles::fill(ScanObject& object, const char* name, const plat::FindData* findData,
                      u32 session, u32 tag, u32 packId, bool containerListed, bool queued) {
  return ScanObjectFill(&object, name, false, session, tag, containerListed, queued, findData,
                        packId);
}

// The repeat test and the push share one hold of the lock, so two threads cannot both queue the
// same disk. A disk or letter is noted before the exclusions are asked: if the first object is
// excluded it returns RC_NOT_SCANNED, and a repeat returns 0. Since both outcomes may leave
// nothing queued, callers need `added` to tell 0 from 0.
u32 CBasicFiles::append(ScanObject&& object, bool ahead, bool& added) {
  added = false;
  std::lock_guard lock(m_cs);
  if (!resident_) {
    u32 disk = 0;
    char letter = 0;
    if ((object.flags & kObjectMbr) && mbrDiskOf(object.name, disk)) {
      if (!mbrQueued_.insert(disk).second) return 0;
    } else if ((object.flags & kObjectBoot) && bootLetterOf(object.name, letter)) {
      // 'C' gives bit 2, mask 4; the shift relies on an upper-case letter.
      const u32 bit = 1u << (letter - 'A');
      if (bootQueued_ & bit) return 0;
      bootQueued_ |= bit;
    }
  }
  if (!(object.flags & kObjectContainerLast) && exclusions_ && !exclusions_->allowed(object.name))
    return RC_NOT_SCANNED;
  (ahead ? ahead_ : queue_).push_back(std::move(object));
  added = true;
  return 0;
}

// Skips the repeat and exclusion tests that append makes.
void CBasicFiles::putAhead(ScanObject&& object) {
  std::lock_guard lock(m_cs);
  ahead_.push_back(std::move(object));
}

u32 CBasicFiles::take(ScanObject* out) {
  std::lock_guard lock(m_cs);
  std::deque<ScanObject>& from = ahead_.empty() ? queue_ : ahead_;
  if (from.empty()) return plat::kErrNoMoreFiles;
  *out = std::move(from.front());
  from.pop_front();
  return 0;
}

size_t CBasicFiles::queued() {
  std::lock_guard lock(m_cs);
  return queue_.size() + ahead_.size();
}

size_t CBasicFiles::queuedAhead() {
  std::lock_guard lock(m_cs);
  return ahead_.size();
}

u32 CBasicFiles::addArea(const char* name, bool recursive, u32 session, u32 tag) {
  ScanObject area;
  if (u32 rc = ScanObjectFill(&area, name, recursive, session, tag, isStoreName(name), false,
                              nullptr, 0))
    return rc;
  std::lock_guard lock(m_cs);
  areas_.push_back(std::move(area));
  return 0;
}

u32 CBasicFiles::areaCount() {
  std::lock_guard lock(m_cs);
  return static_cast<u32>(areas_.size());
}

u32 CBasicFiles::getArea(int index, ScanObject* out) {
  std::lock_guard lock(m_cs);
  if (index == -1 && !areas_.empty()) {
    *out = std::move(areas_.front());
    areas_.pop_front();
    return 0;
  }
  // An index of -1 on an empty deque also ends here. The sign is tested first because the cast
  // would turn a negative index into a huge one.
  if (index < 0 || static_cast<size_t>(index) >= areas_.size()) return plat::kErrInvalidParameter;
  return ScanObjectCopy(out, areas_[static_cast<size_t>(index)]);
}

void CBasicFiles::resumeAt(const char* path, const DriveOf& driveOf) {
  if (!path) return;
  const std::string resume(path);
  // Declared outside the if because the lambda refers to it until the loop below is done.
  std::vector<plat::MountEntry> mounts;
  DriveOf drive = driveOf;
  if (!drive) {
    mounts = plat::currentMounts();
    drive = [&mounts](const std::string& p) { return mountDriveOf(mounts, p); };
  }
  const std::string server = serverPart(resume);
  const std::string resumeDrive = server.empty() ? drive(resume) : std::string();
  std::lock_guard lock(m_cs);
  while (!areas_.empty()) {
    const ScanObject& area = areas_.front();
    if (area.name && *area.name) {
      const std::string name(area.name);
      // Network and '*' names never match a local resume path. For a network one, the character
      // after the server part must be a backslash or the end, so "\\srv" does not match
      // "\\srv2\share".
      const bool same = server.empty()
                            ? name[0] != '\\' && name[0] != '*' && drive(name) == resumeDrive
                            : plat::asciiIStartsWith(name, server) &&
                                  (name.size() == server.size() || name[server.size()] == '\\');
      // The matching area stays at the front, so it is the next one getArea(-1) hands out.
      if (same) return;
    }
    areas_.pop_front();
  }
}
