// CBasicFiles: a scan job's areas still to walk and its queue of objects waiting to be scanned.
// The walking thread adds areas and puts objects; the scan threads take them, first in first out,
// except that the members of a container a scan thread lists (and then the container itself) go
// ahead of what the walk queued, so they follow the container's place in the walk.
// Every call takes the object's lock for its change only; the object owns what it holds and a
// taken object moves to the caller.
#pragma once
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "core/object_locked.h"
#include "engine/scan/exclusions.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/scan_task.h"

class CBasicFiles : public CObjectLocked {
 public:
  // resident: the job serves a resident task (it keeps repeated system areas); exclusions: the
  // job's, or null (a fed task has none). Neither is owned.
  CBasicFiles(bool resident, CExc* exclusions) : resident_(resident), exclusions_(exclusions) {}

  // Fills an object for `name` (not recursive) and appends it to the queue. 0; the fill's error;
  // 34518 RC_NOT_SCANNED for an excluded name (unless it is a container whose members were queued
  // ahead of it). A second "*MBR<n>" of the same disk, or "*BOOT<c>" of the same drive letter,
  // is dropped (0) unless the task is resident. ahead: into the lane of listed members.
  u32 put(const char* name, const plat::FindData* findData, u32 session, u32 tag, u32 packId,
          bool containerListed, bool queued, bool ahead = false);
  // put in two steps: fill(), which takes no lock, then append(). append: put's result for the
  // filled object, with `added` telling whether it was appended.
  static u32 fill(ScanObject& object, const char* name, const plat::FindData* findData, u32 session,
                  u32 tag, u32 packId, bool containerListed, bool queued);
  u32 append(ScanObject&& object, bool ahead, bool& added);
  // Appends an object already filled (a listed container behind its members) to the members' lane.
  void putAhead(ScanObject&& object);
  // The first object of the members' lane, else the first queued by the walk, moved to `out`; 18
  // when both are empty.
  u32 take(ScanObject* out);
  // Objects waiting in both lanes; in the members' lane.
  size_t queued();
  size_t queuedAhead();

  // Fills an object for an area and appends it. A name beginning with "*MAPI" or "*EXCH" is
  // marked as a listed container. 0 or the fill's error (nothing is added).
  u32 addArea(const char* name, bool recursive, u32 session, u32 tag);
  u32 addFedObject(const FedObject& entry) {
    return addArea(entry.name.c_str(), true, entry.session, entry.tag);
  }
  u32 areaCount();
  // index -1: the first area, moved to `out` and removed; an index below the count: a copy of
  // that area; otherwise 87.
  u32 getArea(int index, ScanObject* out);

  // What names a drive: the same key for two paths on one drive. Paths given here are the areas'
  // and the resume path's; network names ("\\server\...") are handled before it is asked.
  using DriveOf = std::function<std::string(const std::string& path)>;
  // Drops areas from the front until the first that lies on the same drive as `path` (for a
  // network path: that begins with the path's "\\server" part, without regard to case). Areas
  // without a name are dropped; when none qualifies, all are. driveOf null: the mount that holds
  // the path (an "X:" name stands for its letter).
  void resumeAt(const char* path, const DriveOf& driveOf = nullptr);

 private:
  const bool resident_;
  CExc* const exclusions_;
  std::deque<ScanObject> areas_;
  std::deque<ScanObject> queue_;
  std::deque<ScanObject> ahead_;
  std::set<u32> mbrQueued_;  // disks
  u32 bootQueued_ = 0;       // bit (letter - 'A')
};
