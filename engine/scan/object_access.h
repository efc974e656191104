// ObjectAccess: one scan object opened for the engines. A plain file is opened as it is; a member
// is first extracted to a temporary file through the unpacking module; a virtual object (memory,
// a master boot record, a boot sector, a mail store) is first copied into a temporary file. The
// bytes then reach the engines as an ObjectView: small objects are read into a buffer of the
// calling thread that is reused from object to object, larger ones (and every object opened for
// writing) are mapped. A file cut while it is mapped never crashes the server: the lost pages read
// as zeros and the access reports a read error (30) for the object (ObjectScan does this).
//
// Use, on one thread: ObjectAccessInit, ObjectOpen, ObjectScan (or read view()), ObjectClose.
// The ScanObject stays the caller's and must outlive the access; the open stores the object's
// size in it (and the unpacking module does when it extracts a member). Destroying an open access
// closes it.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>

#include "engine/engines/engine_table.h"
#include "engine/engines/object_view.h"
#include "engine/scan/scan_object.h"
#include "platform/win/file.h"
#include "platform/win/guarded_mapping.h"

// Objects up to this size are read into the thread's buffer; larger ones are mapped. Measured
// (bench/object_access_bench.cpp, one and four threads): a fresh mapping costs its page faults
// and the unmapping, so that a read of the whole file wins up to 4 MiB even where the scan looks
// at three windows only; from 16 MiB on a mapping wins (no copy, and windows touch few pages).
inline constexpr u64 kObjectReadLimit = 4u << 20;

class ObjectAccess {
 public:
  ObjectAccess();
  ~ObjectAccess();
  ObjectAccess(const ObjectAccess&) = delete;
  ObjectAccess& operator=(const ObjectAccess&) = delete;

  ScanObject* object = nullptr;
  // What the unpacking module extracts for a member, when not the object itself (its container
  // named by an open descriptor); the caller's, set after ObjectAccessInit.
  ScanObject* source = nullptr;
  // A plain file's descriptor the caller opened already (read-only, with the job's rights) and
  // keeps open while the access is: read for the engines instead of opening the name again. -1
  // when none; set after ObjectAccessInit.
  int opened = -1;
  // Its status as the caller took it on that descriptor after opening it, or null: not taken
  // again.
  const struct stat* openedStatus = nullptr;
  std::string tempName;  // the extracted member or copy of a virtual object; "" when none
  u32 fed = 0;           // 1 when the job serves a fed task
  u32 binaryType = BINTYPE_DATA;
  u32 imageKind = 0;  // 1 executable image, 2 compound document, else 0
  u32 imageSize = 0xFFFFFFFFu;
  u32 imageStart = 0xFFFFFFFFu;
  u32 imageEntry = 0xFFFFFFFFu;
  u32 crc = 0;  // of the first size - 2 bytes, for an object opened for writing

  bool isOpen() const { return file_.isOpen(); }
  const u8* viewBase() const { return viewBase_; }
  const u8* viewEnd() const { return viewEnd_; }
  u64 size() const { return static_cast<u64>(viewEnd_ - viewBase_); }
  // The mapped bytes of an object opened for writing (null otherwise).
  u8* writableView() const { return mapping_.writableData(); }
  // What the engines read; valid while the access stays open.
  ObjectView view() const;
  // The file lost bytes under the view since the open (they read as zeros).
  bool viewFaulted() const { return mapping_.faulted(); }
  // The bytes were read into memory (not mapped): they are the object's whole content as read.
  bool viewRead() const { return isOpen() && !mapping_.mapped(); }

 private:
  friend u32 ObjectOpen(ObjectAccess* access, bool writable);
  friend bool ObjectClose(ObjectAccess* access, u32* synced);
  struct Buffer;
  void release();

  plat::File file_;
  plat::GuardedMapping mapping_;
  std::unique_ptr<Buffer> buffer_;
  const u8* viewBase_ = nullptr;
  const u8* viewEnd_ = nullptr;
  bool crcKept_ = false;
};

// Prepares an access for `object` (closing whatever it had open): no handles, image values -1.
void ObjectAccessInit(ObjectAccess* access, ScanObject* object, bool fed);

// Opens the object for the engines (writable: read-write and mapped, with the CRC kept).
// 0, or: the error of the temporary copy or of the unpacking module's extraction (50 without the
// module), 2 for a plain file that does not exist, the open's error, 5 for something that is not a
// regular file (a folder, a device, a pipe), 34518 RC_NOT_SCANNED below dwMinTestFileSize, 30 when
// the file came out shorter than its size, 50 for memory when it cannot be read on this machine
// (MemoryTestAvailable clear). On failure nothing stays open and no temporary file remains.
u32 ObjectOpen(ObjectAccess* access, bool writable);

// Closes everything and deletes the temporary file. True when the object was opened for writing
// and its bytes changed while it was open. Closing an access that is not open does nothing.
// synced (optional): 0 once such a change is on disk, else the error that kept it from there.
bool ObjectClose(ObjectAccess* access, u32* synced = nullptr);

// EnginesScanObject over the open access; when the file lost bytes under the view during the scan
// the result is 30 (the object could not be read), whatever the engines answered.
u32 ObjectScan(ObjectAccess& access, ScanResultBlock* result, u32 session, u32 flagsEngine);

// Zeroes what the calling thread's read buffer holds of the objects it read, keeping the buffer:
// a pooled scan thread's next job may be another session's. Nothing while an access of this
// thread is open.
void ObjectAccessClearThreadBuffer();

// Whether physical memory can be read here (the first and the last page of the memory object).
// When it cannot, MemoryTestAvailable is cleared so that no task asks for it; returns the answer.
bool probeMemoryTest();
// The server's prefix of temporary file names ([Server] TemporaryFileBase).
std::string tempPrefix();
