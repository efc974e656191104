/*
 * Tracks whether files changed by keeping two fingerprints per path, the one last reported and the
 * one accepted, and comparing a file's present state with the accepted one. A difference found by
 * dbfScan is stored marked unconfirmed, and further scans of that path return 0 until dbfIgnore,
 * dbfSetRepaired or a confirming dbfMaintenance settles it. Work on a record goes through one
 * in-memory image, loaded under the hash of the path, altered in place and written back whole.
 * dbfInitialize has to run before dbfInitializeDatabase, which opens the file the other calls work
 * on.
 */
#include "plugins/integdb/integdb.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/threads.h"
#include "platform/recordfile/record_file.h"
#include "platform/win/byte_order.h"
#include "protocol/result_codes.h"

namespace {

using plat::RecordFile;

constexpr char kDatabaseName[] = "dbfInt1";
constexpr u16 kRecordMarker = 0x4B4D;
constexpr u32 kMaintenanceAge = 16070400;  // 186 days

// Record offsets.
constexpr u32 kRecKey = 2, kRecTime = 20, kRecFlags = 24, kRecCurrent = 28, kRecSaved = 92;
// Fingerprint offsets.
constexpr u32 kFpAttributes = 0, kFpCreation = 4, kFpLastWrite = 12, kFpSize = 20, kFpContent = 24,
              kFpSecurity = 28, kFpHead = 32;

u32 systemNow() { return static_cast<u32>(std::time(nullptr)); }

struct Module {
  std::mutex lock;
  bool started = false;
  RecordFile file;
  u32 (*now)() = systemNow;
} g;

std::string dataFile() {
  const char* dbf = orxGetDBFFolder();
  std::string folder = dbf && *dbf ? dbf : ".";
  if (folder.back() != '/') folder += '/';
  return folder + kDatabaseName + ".dat";
}

// One record as read or about to be written.
struct Record {
  plat::RecordKey key{};
  bool found = false;
  u8 image[kIntegrityRecordSize] = {};
  u32 flags() const { return plat::loadLe32(image + kRecFlags); }
  void setFlags(u32 f) { plat::storeLe32(image + kRecFlags, f); }
  // This and saved() point into image, so what is written through them goes out with the next
  // writeRecord. Each part is 64 bytes: 28 + 64 = 92, and 92 + 64 = 156, the record size.
  u8* current() { return image + kRecCurrent; }
  u8* saved() { return image + kRecSaved; }
};

// The key is the path as it is: on this system two names that differ in case are two files.
u32 readRecord(const char* path, Record& r) {
  if (!path) return 87;
  aGenerateHash128(path, static_cast<u32>(std::strlen(path)), r.key.data());
  std::vector<u8> data;
  switch (g.file.find(r.key, data)) {
    case RecordFile::kOk:
      if (data.size() != kIntegrityRecordSize) return RC_DB_ERROR;
      std::memcpy(r.image, data.data(), kIntegrityRecordSize);
      r.found = true;
      return 0;
    case RecordFile::kNotFound:
      // The key stays set and the image is zeroed, so dbfScan can fill this same Record and store
      // it as a new one.
      std::memset(r.image, 0, sizeof r.image);
      r.found = false;
      return RC_NOT_IN_DB;
    default:
      return RC_DB_ERROR;
  }
}

// Marker and key are put in here, so a new record needs neither from its caller. The time is left
// alone, which lets dbfMaintenance rewrite a record without renewing its age.
u32 writeRecord(Record& r) {
  plat::storeLe16(r.image, kRecordMarker);
  std::memcpy(r.image + kRecKey, r.key.data(), 16);
  std::vector<u8> data(r.image, r.image + kIntegrityRecordSize);
  return g.file.put(r.key, data) == RecordFile::kOk ? 0 : RC_DB_WRITE;
}

u32 deleteRecord(Record& r) { return g.file.remove(r.key) == RecordFile::kError ? RC_DB_WRITE : 0; }

// A change a client is told is done (accepted, ignored, repaired) is committed at once, with the
// scan's records gathered so far; the scan's own records wait for their batch.
u32 committed(u32 rc) {
  if (rc == 0 && g.file.flush() != RecordFile::kOk) return RC_DB_WRITE;
  return rc;
}

void stamp(Record& r) { plat::storeLe32(r.image + kRecTime, g.now()); }

}  // namespace

namespace qn::integdb {

void setClock(u32 (*now)()) { g.now = now ? now : systemNow; }

u32 securityCrc(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return 0;
  u8 facts[12];
  plat::storeLe32(facts, st.st_uid);
  plat::storeLe32(facts + 4, st.st_gid);
  plat::storeLe32(facts + 8, st.st_mode);
  std::vector<u8> data(facts, facts + sizeof facts);
  char acl[8192];
  ssize_t n = ::getxattr(path, "system.posix_acl_access", acl, sizeof acl);
  // A file without the attribute gives a negative n, and the CRC then covers the 12 bytes of
  // owner, group and mode alone.
  if (n > 0) data.insert(data.end(), acl, acl + n);
  return aGenerateCRC(data.data(), static_cast<u32>(data.size()));
}

}  // namespace qn::integdb

u32 dbfInitialize() {
  g.started = true;
  return 0;
}

u32 dbfClose() {
  std::lock_guard lock(g.lock);
  g.file.close();
  g.started = false;
  return 0;
}

u32 dbfInitializeDatabase(u8* created) {
  std::lock_guard lock(g.lock);
  if (created) *created = 0;
  if (!g.started) return RC_DB_OPEN;
  if (g.file.isOpen()) return 0;
  const std::string path = dataFile();
  // Opened without creating first, so that a usable database is told apart from one made here and
  // created stays 0 for it.
  if (g.file.open(path, false) == RecordFile::kOk) return 0;
  // Missing or damaged: a damaged file is kept under the doubled extension, then a new one made.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    aCopyFile(path.c_str(), (path + ".dat").c_str(), false);
    // Side files of the old database must not be picked up by the new one. For dbf/dbfInt1.dat the
    // copy above is dbf/dbfInt1.dat.dat.
    for (const char* extra : {"", "-wal", "-shm"}) aDeleteFile((path + extra).c_str(), true, false);
  }
  if (g.file.open(path, true) != RecordFile::kOk) return RC_DB_OPEN;
  if (created) *created = 1;
  return 0;
}

u32 dbfCloseDatabase() {
  std::lock_guard lock(g.lock);
  g.file.close();  // commits the last batch and folds the journal back into the file
  return 0;
}

u32 dbfScan(ObjectAccess* access, ScanResultBlock* result, u32 scanFlags) {
  std::lock_guard lock(g.lock);
  if (!access || !access->object || !access->object->name || !result) return 87;
  const ScanObject& obj = *access->object;
  Record r;
  u32 rc = readRecord(obj.name, r);
  if (rc != 0 && rc != RC_NOT_IN_DB) return rc;
  // The earlier report still awaits a decision. Nothing is compared and result is left untouched.
  if (r.found && (r.flags() & kIntegUnconfirmed)) return 0;
  u32 flags;
  if (!r.found || !(r.flags() & kIntegSaved)) {
    std::memset(r.current(), 0, kFingerprintSize);
    std::memset(r.saved(), 0, kFingerprintSize);
    flags = kIntegNew;
  } else {
    flags = kIntegSaved;
  }
  u8* cur = r.current();
  const u8* sav = r.saved();
  plat::storeLe32(cur + kFpAttributes, obj.attributes);
  plat::storeLe32(cur + kFpCreation, static_cast<u32>(obj.creationTime));
  plat::storeLe32(cur + kFpCreation + 4, static_cast<u32>(obj.creationTime >> 32));
  plat::storeLe32(cur + kFpLastWrite, static_cast<u32>(obj.lastWriteTime));
  plat::storeLe32(cur + kFpLastWrite + 4, static_cast<u32>(obj.lastWriteTime >> 32));
  plat::storeLe32(cur + kFpSize, static_cast<u32>(obj.size));
  bool readContent = !(scanFlags & kIntegNoContent);
  if (!(flags & kIntegNew)) {
    u32 a = plat::loadLe32(cur + kFpAttributes), b = plat::loadLe32(sav + kFpAttributes);
    // Cleared on both sides, so 0x21 against 0x01 counts as equal.
    if (scanFlags & kIntegIgnoreArchive) a &= ~0x20u, b &= ~0x20u;
    if (a != b) flags |= kIntegAttributes;
    if (std::memcmp(cur + kFpCreation, sav + kFpCreation, 8)) flags |= kIntegCreation;
    if (std::memcmp(cur + kFpLastWrite, sav + kFpLastWrite, 8)) flags |= kIntegLastWrite;
    if (std::memcmp(cur + kFpSize, sav + kFpSize, 4)) flags |= kIntegSize;
    if ((scanFlags & kIntegContentIfChanged) && !(flags & 0xF0)) readContent = false;
  }
  if (readContent) {
    const u8* data = access->viewBase();
    const u64 size = access->size();
    // Zeroed first, so a 5-byte file gets its 5 bytes and 27 zeros, with nothing left of a longer
    // earlier head.
    std::memset(cur + kFpHead, 0, 32);
    if (data) std::memcpy(cur + kFpHead, data, std::min<u64>(size, 32));
    plat::storeLe32(cur + kFpContent, data && size >= 3 ? qn::changeCrc(data, size) : 0);
    flags |= kIntegContentRead;
    const char* securityOf = access->tempName.empty() ? obj.name : access->tempName.c_str();
    plat::storeLe32(cur + kFpSecurity, qn::integdb::securityCrc(securityOf));
    flags |= kIntegCompared;
    // The saved part of a new record is zero, so a nonzero CRC sets this bit; a new file of two
    // bytes has CRC 0 and goes without it.
    if (plat::loadLe32(cur + kFpContent) != plat::loadLe32(sav + kFpContent))
      flags |= kIntegContent;
    if (plat::loadLe32(cur + kFpSecurity) != plat::loadLe32(sav + kFpSecurity))
      flags |= kIntegSecurity;
  }
  // Content not read: the head bytes and CRCs stay as the record held them.
  if (!(flags & kIntegChangeBits)) return 0;
  // Only the stored flags get kIntegUnconfirmed; the variable itself stays without it for the
  // report below.
  r.setFlags(flags | kIntegUnconfirmed);
  stamp(r);
  if (writeRecord(r) != 0) return RC_DB_WRITE;
  std::memset(result, 0, sizeof *result);
  result->attributes = flags & kIntegReportedMask;
  result->engine = 3;
  // The first 24 bytes of a fingerprint are attributes, both times and size (4 + 8 + 8 + 4). The
  // present ones come first, then the accepted ones, which are zero for a new file.
  std::memcpy(result->data, cur, 24);
  std::memcpy(result->data + 24, sav, 24);
  return RC_CHANGED;
}

u32 dbfScanDeleted(const char*, char*, const char*, void*, void*) { return 0; }

// Settles a reported change. Accepting makes the current fingerprint the saved one; refusing keeps
// the saved one and drops the mark, so the next scan that finds the difference reports it again. A
// path with no record counts as done and leaves flagsBefore unwritten.
u32 dbfIgnore(const char* path, u8 accept, u32* flagsBefore) {
  std::lock_guard lock(g.lock);
  Record r;
  u32 rc = readRecord(path, r);
  if (rc == RC_NOT_IN_DB) return 0;
  if (rc) return rc;
  const u32 flags = r.flags();
  if (flagsBefore) *flagsBefore = flags;
  if (accept) {
    if (flags & kIntegDeleted) return committed(deleteRecord(r));
    std::memcpy(r.saved(), r.current(), kFingerprintSize);
    // Drops the mark and the bits of the comparison: flags of 0x30000309 leave 0x8, to which
    // kIntegSaved is added.
    r.setFlags((flags & 0xCFFFFC0Cu) | kIntegSaved);
  } else {
    if (flags & kIntegNew) return committed(deleteRecord(r));
    r.setFlags(flags & ~kIntegUnconfirmed);
  }
  stamp(r);
  return committed(writeRecord(r));
}

u32 dbfIsHere(const char* path) {
  std::lock_guard lock(g.lock);
  Record r;
  return readRecord(path, r);
}

u32 dbfGetSize() {
  std::lock_guard lock(g.lock);
  return static_cast<u32>(g.file.count());
}

u32 dbfMaintenance(u32* kept, u32* removed, u8 confirm, SThreadStart* thread) {
  std::lock_guard lock(g.lock);
  if (kept) *kept = 0;
  if (removed) *removed = 0;
  if (!g.file.isOpen()) return RC_DB_ERROR;
  const u32 start = g.now();
  plat::RecordKey key;
  std::vector<u8> data;
  for (RecordFile::Result res = g.file.first(key, data); res != RecordFile::kEnd;
       res = g.file.next(key, data)) {
    if (res != RecordFile::kOk) return RC_DB_ERROR;
    if (thread && (!thread->run || thread->run->load() == 0)) return RC_DB_ERROR;
    Record r;
    r.key = key;
    r.found = true;
    // A record of another length keeps a zero image and gets flags 0, so it falls to the delete
    // branch.
    if (data.size() == kIntegrityRecordSize) std::memcpy(r.image, data.data(), data.size());
    const u32 flags = data.size() == kIntegrityRecordSize ? r.flags() : 0;
    // Widened to 64 bits so the sum below cannot wrap for late times. A saved record exactly
    // kMaintenanceAge old is still kept; one second more and it goes.
    const u64 time = plat::loadLe32(r.image + kRecTime);
    if ((flags & kIntegSaved) && time + kMaintenanceAge >= start) {
      if (confirm && (flags & kIntegUnconfirmed)) {
        r.setFlags(flags & ~kIntegUnconfirmed);
        if (writeRecord(r) != 0) return RC_DB_ERROR;
      }
      if (kept) ++*kept;
      if (thread && thread->alive) thread->alive->store(g.now());
    } else {
      if (deleteRecord(r) != 0) return RC_DB_ERROR;
      if (removed) ++*removed;
    }
  }
  g.file.flush();
  return 0;
}

u32 dbfGetRepairData(const char* path, u8* fingerprint) {
  std::lock_guard lock(g.lock);
  Record r;
  if (u32 rc = readRecord(path, r)) return rc;
  if (!(r.flags() & kIntegSaved)) return RC_NO_REPAIR_DATA;
  if (fingerprint) std::memcpy(fingerprint, r.saved(), kFingerprintSize);
  return 0;
}

u32 dbfSetRepaired(const char* path) {
  std::lock_guard lock(g.lock);
  Record r;
  if (u32 rc = readRecord(path, r)) return rc;
  if (!(r.flags() & kIntegSaved)) return RC_NO_REPAIR_DATA;
  // The bits of the last comparison may stay, as dbfScan builds its flags afresh and does not
  // carry them over.
  r.setFlags(r.flags() & ~kIntegUnconfirmed);
  std::memcpy(r.current(), r.saved(), kFingerprintSize);
  stamp(r);
  return committed(writeRecord(r));
}
