#include "engine/scan/object_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/bintype.h"
#include "core/checksums.h"
#include "core/files.h"
#include "core/path_no_links.h"
#include "core/server_cfg.h"
#include "core/system_areas.h"
#include "core/temp_files.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/file.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QN_POISON(p, n) ((void)(p), (void)(n))
#define QN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr u32 kHeadSize = 64;
constexpr u32 kMemoryChunk = 1u << 20;
constexpr size_t kBufferGranule = 64u << 10;

// The reusable read buffer of one thread. An access takes it when it is free; a second access
// open on the same thread at the same time gets a buffer of its own.
struct ThreadBuffer {
  std::unique_ptr<u8[]> data;
  size_t capacity = 0;
  size_t used = 0;  // bytes written since the last clear
  bool inUse = false;
};
thread_local ThreadBuffer tBuffer;

// The system-area device is opened and closed per copy and is process-wide: copies of virtual
// objects take turns.
std::mutex gSystemAreasLock;

// Fills the temporary file with the object's bytes.
u32 copyVirtualBytes(const ScanObject& object, plat::File& file) {
  switch (virtualKind(object.name)) {
    case VirtualKind::Memory: {
      MemoryReadMaskGuard mask(engineTable());
      std::vector<u8> chunk(kMemoryChunk);
      for (u64 at = 0; at < object.size; at += kMemoryChunk) {
        const u32 n = static_cast<u32>(std::min<u64>(kMemoryChunk, object.size - at));
        if (at > 0xFFFFFFFFu) return plat::kErrReadFault;
        if (u32 rc = orxReadMemory(chunk.data(), static_cast<u32>(at), n)) return rc;
        if (u32 rc = file.write(chunk.data(), n)) return rc;
      }
      return 0;
    }
    case VirtualKind::Mbr:
    case VirtualKind::Boot: {
      u8 sector[SYSTEM_SECTOR_SIZE];
      u32 disk = 0;
      char letter = 0;
      u32 rc = mbrDiskOf(object.name, disk)        ? orxReadMasterBootSector(disk, sector)
               : bootLetterOf(object.name, letter) ? orxReadBootSector(sector, letter)
                                                   : plat::kErrNotSupported;
      if (rc) return rc;
      const size_t n = static_cast<size_t>(std::min<u64>(object.size, sizeof sector));
      if (u32 w = file.write(sector, n)) return w;
      return file.truncate(object.size);
    }
    case VirtualKind::Mapi:
    case VirtualKind::Exchange:
      // A store is listed by its pack; its own bytes are zeros.
      return file.truncate(object.size);
    default:
      return plat::kErrNotSupported;
  }
}

// Copies a virtual object into a new temporary file; its name goes to `tempName`.
u32 copyVirtual(const ScanObject& object, std::string& tempName) {
  const VirtualKind kind = virtualKind(object.name);
  if (kind == VirtualKind::Memory && !qnscfgIsFlags(SrvFlag::MemoryTestAvailable))
    return plat::kErrNotSupported;
  const bool systemArea =
      kind == VirtualKind::Memory || kind == VirtualKind::Mbr || kind == VirtualKind::Boot;
  std::unique_lock<std::mutex> areas(gSystemAreasLock, std::defer_lock);
  const u32 memory = kind == VirtualKind::Memory ? 1 : 0;
  if (systemArea) {
    areas.lock();
    if (u32 rc = orxInitSystemAreasAccess(memory, 1)) return rc;
  }
  std::string name;
  int fd = -1;
  u32 rc = qn::createTempFile(name, tempPrefix().c_str(), nullptr, fd);
  if (rc == 0) {
    plat::File file(fd);
    rc = copyVirtualBytes(object, file);
  }
  if (systemArea) orxInitSystemAreasAccess(memory, 0);
  if (rc != 0) {
    if (!name.empty()) aDeleteFile(name.c_str(), true, false);
    return rc;
  }
  tempName = name;
  return 0;
}

u32 extractMember(ObjectAccess& access) {
  const UnpackApi& unpack = unpackApi();
  if (!unpack.qnunpackUnpackFile) return plat::kErrNotSupported;
  char temp[260] = {};
  if (u32 rc = aCreateTempName(temp, tempPrefix().c_str())) return rc;
  u32 rc = unpack.qnunpackUnpackFile(access.source ? access.source : access.object, temp,
                                     access.fed ? 0 : 1);
  if (rc != 0) {
    aDeleteFile(temp, true, false);
    return rc;
  }
  access.tempName = temp;
  return 0;
}

}  // namespace

struct ObjectAccess::Buffer {
  u8* data = nullptr;
  size_t capacity = 0;
  ThreadBuffer* shared = nullptr;  // the thread's buffer, or null for an own one
  std::unique_ptr<u8[]> own;

  static std::unique_ptr<Buffer> take(size_t size) {
    auto b = std::make_unique<Buffer>();
    const size_t want =
        std::max<size_t>((size + kBufferGranule - 1) / kBufferGranule, 1) * kBufferGranule;
    ThreadBuffer& t = tBuffer;
    if (!t.inUse) {
      if (t.capacity < want) {
        t.data.reset();
        t.capacity = 0;
        t.data = std::make_unique_for_overwrite<u8[]>(want);
        t.capacity = want;
      }
      t.inUse = true;
      t.used = std::max(t.used, std::min(size, t.capacity));
      b->shared = &t;
      b->data = t.data.get();
      b->capacity = t.capacity;
    } else {
      b->own = std::make_unique_for_overwrite<u8[]>(want);
      b->data = b->own.get();
      b->capacity = want;
    }
    QN_UNPOISON(b->data, b->capacity);
    return b;
  }
  // Bytes past the object trip the address sanitizer, as past the end of a file they would.
  void fence(size_t size) { QN_POISON(data + size, capacity - size); }
  ~Buffer() {
    QN_UNPOISON(data, capacity);
    if (shared) shared->inUse = false;
  }
};

ObjectAccess::ObjectAccess() = default;
ObjectAccess::~ObjectAccess() { ObjectClose(this); }

ObjectView ObjectAccess::view() const {
  ObjectView v;
  v.name = object && object->name ? object->name : "";
  v.objectFlags = object ? object->flags : 0;
  v.viewBase = viewBase_;
  v.viewEnd = viewEnd_;
  v.binaryType = binaryType;
  v.imageKind = imageKind;
  v.imageSize = imageSize;
  v.imageStart = imageStart;
  v.imageEntry = imageEntry;
  v.access = this;
  if (mapping_.mapped()) {
    v.release = [](const ObjectAccess* a, const u8* upTo) {
      a->mapping_.release(static_cast<u64>(upTo - a->viewBase_));
    };
    v.cut = [](const ObjectAccess* a) { return a->mapping_.faulted(); };
  }
  return v;
}

void ObjectAccess::release() {
  mapping_.unmap();
  buffer_.reset();
  file_.close();
  viewBase_ = viewEnd_ = nullptr;
  crcKept_ = false;
  if (!tempName.empty()) aDeleteFile(tempName.c_str(), true, false);
  tempName.clear();
}

void ObjectAccessInit(ObjectAccess* access, ScanObject* object, bool fed) {
  ObjectClose(access);
  access->object = object;
  access->source = nullptr;
  access->opened = -1;
  access->openedStatus = nullptr;
  access->fed = fed ? 1 : 0;
  access->binaryType = BINTYPE_DATA;
  access->imageKind = 0;
  access->imageSize = access->imageStart = access->imageEntry = 0xFFFFFFFFu;
  access->crc = 0;
}

u32 ObjectOpen(ObjectAccess* access, bool writable) {
  ObjectClose(access);
  ScanObject* object = access->object;
  if (!object || !object->name || !*object->name) return plat::kErrInvalidParameter;
  u32 rc = 0;
  if (object->isVirtual()) {
    rc = copyVirtual(*object, access->tempName);
  } else if (object->isMember()) {
    rc = extractMember(*access);
  }
  // A plain file that does not exist fails its open (2).
  if (rc != 0) return rc;

  auto fail = [access](u32 code) {
    access->release();
    return code;
  };
  const std::string& path = access->tempName.empty() ? std::string(object->name) : access->tempName;
  plat::File& file = access->file_;
  const bool borrowed = access->opened >= 0 && !writable && access->tempName.empty();
  if (borrowed)
    file = plat::File::borrow(access->opened);
  else if (writable && access->tempName.empty() && object->identity.known) {
    // A file decided on (a repair after the file actions' check), changed in place with the
    // rights of whoever repairs it: reached without a link anywhere on the way, so that no folder
    // swapped for a link since leads the open to a device or another user's file.
    if (u32 e = qn::openFileNoLinks(path, O_RDWR | O_NOCTTY | O_NONBLOCK, file)) return fail(e);
  } else if (u32 e = file.openExisting(path, writable)) {
    return fail(e);
  }
  // One look at the open file gives its size, its kind and its identity.
  struct stat st {};
  if (borrowed && access->openedStatus)
    st = *access->openedStatus;
  else if (::fstat(file.fd(), &st) != 0)
    return fail(plat::lastErrorFromErrno());
  // A pipe or a device must not hold the scan up: only regular files are read.
  if (!S_ISREG(st.st_mode)) return fail(plat::kErrAccessDenied);
  const u64 size = static_cast<u64>(st.st_size);
  // A file opened to be changed must be the one the object was decided on, when that is known
  // (a repair after the file actions' check): a file put in its place since is left alone.
  if (writable && access->tempName.empty() && object->identity.known &&
      fileIdentityOf(st) != object->identity)
    return fail(RC_OBJECT_CHANGED);
  // What the file holds now is what is read or mapped, whatever the object said before.
  object->size = size;
  if (access->tempName.empty()) object->identity = fileIdentityOf(st);
  if (size < qnscfgMinTestFileSize()) return fail(RC_NOT_SCANNED);

  static const u8 kEmpty[1] = {0};
  if (size == 0) {
    access->viewBase_ = access->viewEnd_ = kEmpty;
  } else if (writable || size > kObjectReadLimit) {
    if (size > SIZE_MAX) return fail(plat::kErrNotEnoughMemory);
    rc = access->mapping_.map(file.fd(), size, writable);
    if (rc != 0) return fail(rc);
    access->viewBase_ = access->mapping_.data();
  } else {
    try {
      access->buffer_ = ObjectAccess::Buffer::take(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return fail(plat::kErrNotEnoughMemory);
    }
    if (u32 r = file.readAt(0, access->buffer_->data, size)) return fail(r);
    access->buffer_->fence(static_cast<size_t>(size));
    access->viewBase_ = access->buffer_->data;
  }
  access->viewEnd_ = access->viewBase_ + size;

  if (writable) {
    access->crc = qn::changeCrc(access->viewBase_, size);
    access->crcKept_ = true;
  }

  u8 head[kHeadSize] = {};
  std::memcpy(head, access->viewBase_, static_cast<size_t>(std::min<u64>(size, kHeadSize)));
  access->binaryType = orxGetBinType(object->name, head);
  const u32 type = access->binaryType & ~BINTYPE_BY_NAME;
  access->imageKind = type == BINTYPE_MZ ? 1 : type == BINTYPE_COMPOUND ? 2 : 0;
  access->imageSize = access->imageStart = access->imageEntry = 0xFFFFFFFFu;
  u32 imageSize = 0, imageStart = 0, imageEntry = 0;
  if (access->imageKind != 0 &&
      orxGetImageBasic(access->imageKind, head, &imageSize, &imageStart, &imageEntry) != 0) {
    access->imageSize = static_cast<u32>(std::min<u64>(imageSize, size));
    access->imageStart = imageStart;
    access->imageEntry = static_cast<u32>(std::min<u64>(imageEntry, size));
  }
  return 0;
}

bool ObjectClose(ObjectAccess* access, u32* synced) {
  if (synced) *synced = 0;
  if (!access->isOpen()) return false;
  bool changed = false;
  if (access->crcKept_) changed = qn::changeCrc(access->viewBase_, access->size()) != access->crc;
  // A change made in place is answered as a repair: on disk before the file is let go (fsync
  // writes the mapping's dirty pages too), or said to be not there.
  if (changed && access->file_.isOpen() && ::fsync(access->file_.fd()) != 0 && synced)
    *synced = plat::lastErrorFromErrno();
  access->release();
  return changed;
}

u32 ObjectScan(ObjectAccess& access, ScanResultBlock* result, u32 session, u32 flagsEngine) {
  const u32 rc = EnginesScanObject(access.view(), result, session, flagsEngine);
  return access.viewFaulted() ? plat::kErrReadFault : rc;
}

void ObjectAccessClearThreadBuffer() {
  ThreadBuffer& t = tBuffer;
  if (t.inUse || !t.data) return;
  std::memset(t.data.get(), 0, t.used);
  t.used = 0;
}

std::string tempPrefix() { return qnscfgFileName(&SServerCfg::szTemporaryFileBase, "orx"); }

bool probeMemoryTest() {
  bool readable = false;
  {
    std::lock_guard<std::mutex> areas(gSystemAreasLock);
    if (orxInitSystemAreasAccess(1, 1) == 0) {
      const u32 total = globalServerCfg ? globalServerCfg->dwTotalMemory : 0;
      std::vector<u8> page(4096);
      const u32 last = total > page.size() ? total - static_cast<u32>(page.size()) : 0;
      readable = orxReadMemory(page.data(), 0, static_cast<u32>(page.size())) == 0 &&
                 orxReadMemory(page.data(), last, static_cast<u32>(page.size())) == 0;
      orxInitSystemAreasAccess(1, 0);
    }
  }
  if (!readable) qnscfgDelFlags(SrvFlag::MemoryTestAvailable);
  return readable;
}
