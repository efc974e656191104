/*
 * Appends framed binary records to a log file that is turned into a backup when the next record
 * would pass the size limit. alogStart opens the session, which owns the descriptor; the other
 * calls build a record on the stack, whose constructor lays out the fields, and its Write frames
 * them, passes the body through aSimpleCipher and hands the frame to the session. m_cs guards
 * opening and writing, and the private steps for closing, heading and rotating rely on their
 * caller holding it. With a null session these calls do nothing, and a failed write is not
 * reported to the caller.
 */
#include "core/binlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/binlog_settings.h"
#include "core/checksums.h"
#include "core/server_cfg.h"
#include "platform/win/clock.h"
#include "platform/win/thread.h"
#include "platform/win/win_error.h"

namespace {

// The answer for a session whose file is not open.
constexpr u32 kErrInvalidTargetHandle = 114;

// Spells the bytes out, low one first, so the file is the same whatever the host's byte order:
// 0x1234 is stored as 34 12.
void putLe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void putLe32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

std::atomic<CLogSession*> gServerLog{nullptr};

// Continues after short writes and interrupted calls. A write that takes nothing sets no errno, so
// ENOSPC is put there for callers that turn errno into their result.
bool writeAll(int fd, const u8* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// ---- session ---------------------------------------------------------------------------------

CLogSession::~CLogSession() {
  std::lock_guard lock(m_cs);
  CloseAndStamp();
}

// Expects m_cs to be held. The early return keeps a session that never opened, or is closed
// already, from stamping a file.
void CLogSession::CloseAndStamp() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  aWriteDataFileValidity(fileName_.c_str());
}

// Applies from the next record on; 0 means no limit. Open sets the limit from the settings, so a
// value given before it is lost.
void CLogSession::SetMaxSize(u64 bytes) {
  std::lock_guard lock(m_cs);
  maxSize_ = bytes;
}

// Sixteen filler bytes, then the time in seconds at offset 16. The tick count taken here is the
// zero point of the records that follow, which ties their relative times to that clock time.
u32 CLogSession::WriteHeader() {
  u8 header[kLogHeaderSize];
  std::memcpy(header, kLogStampFiller, 16);
  putLe32(header + 16, static_cast<u32>(std::time(nullptr)));
  if (!writeAll(fd_, header, sizeof header)) return plat::lastErrorFromErrno();
  baseTick_ = plat::tickCount();
  size_ = kLogHeaderSize;
  return 0;
}

u32 CLogSession::Open(const char* name, bool truncate) {
  std::lock_guard lock(m_cs);
  std::string full = name;
  if (full.find('/') == std::string::npos) {
    std::string folder = qn::binlogFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    full = folder + full;
  }
  size_t slash = full.rfind('/');
  size_t dot = full.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "/a.b/log" has none and
  // gets the configured one, while "/a.b/log.x" stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    full += "." + qn::binlogFileType();
  fileName_ = full;
  slash = full.rfind('/');
  dot = full.rfind('.');
  backupName_ = full.substr(0, dot) + "." + qn::binlogBackupType();
  maxSize_ = qn::binlogMaxSize();

  // The previous file is kept as the backup in both modes.
  std::error_code ec;
  // Has to come before the open, which may truncate the file. A failed copy is ignored, so logging
  // goes on without a fresh backup.
  if (std::filesystem::exists(fileName_, ec))
    std::filesystem::copy_file(fileName_, backupName_,
                               std::filesystem::copy_options::overwrite_existing, ec);

  // O_APPEND puts each write at the file's end, which suits both modes, so no seek is needed for a
  // file that already has records.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_APPEND | (truncate ? O_TRUNC : 0);
  fd_ = ::open(fileName_.c_str(), flags, 0640);
  if (fd_ < 0) return plat::lastErrorFromErrno();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return plat::lastErrorFromErrno();
  if (st.st_size > 0) {
    // Appending to an earlier run's file: no header, records carry the plain tick count.
    size_ = static_cast<u64>(st.st_size);
    baseTick_ = 0;
    return 0;
  }
  return WriteHeader();
}

// Lets a record be turned down before it is framed. The payload limit is also what makes the frame
// fit the fixed buffer in CLogRecordBase::Write.
u32 CLogSession::CanWrite(u32 payloadSize) {
  std::lock_guard lock(m_cs);
  if (fd_ < 0) return kErrInvalidTargetHandle;
  if (payloadSize > kLogMaxPayload) return plat::kErrInvalidParameter;
  return 0;
}

u32 CLogSession::Rotate() {
  // The whole live file becomes the backup (it holds everything the older backup held, since
  // that one was copied from it at the start); a new file with a fresh header follows.
  CloseAndStamp();
  // The rename replaces the older backup in one step. If it or the open after it fails, the
  // session is left without a descriptor and later records are refused with 114.
  std::error_code ec;
  std::filesystem::rename(fileName_, backupName_, ec);
  if (ec) return plat::win32FromErrno(ec.value());
  fd_ = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0640);
  if (fd_ < 0) return plat::lastErrorFromErrno();
  return WriteHeader();
}

u32 CLogSession::WriteRecord(const u8* framed, u32 size) {
  std::lock_guard lock(m_cs);
  if (fd_ < 0) return kErrInvalidTargetHandle;
  // A file holding no more than its header is not rotated, so a record larger than the whole limit
  // is still written instead of turning over an empty file. With a limit of 1000 and 980 bytes in
  // the file, a 30-byte record would make 1010 and rotates first.
  if (maxSize_ != 0 && size_ > kLogHeaderSize && size_ + size > maxSize_) {
    if (u32 rc = Rotate()) return rc;
  }
  if (!writeAll(fd_, framed, size)) return plat::kErrWriteFault;
  size_ += size;
  return 0;
}

// ---- records ---------------------------------------------------------------------------------

void CLogRecordBase::Write() {
  // Errors end here without a word to the caller: logging must not disturb the work being logged.
  const u32 size = PayloadSize();
  CLogSession* s = session_;
  if (!s) return;
  if (s->CanWrite(size) != 0) return;
  const u8* payload = Payload();
  const u32 tid = plat::currentThreadId();
  const u32 tick = plat::tickCount();

  u8 frame[kLogRecordHead + kLogBodyHead + kLogMaxPayload];
  // The key and the length stay outside the part that is passed through the cipher, so a reader
  // can find the body's end and has the key's low 16 bits before touching the body.
  const u32 key = aSimpleCipherStart();
  const u32 length = size + kLogBodyHead;
  putLe16(frame, static_cast<u16>(key));
  putLe16(frame + 2, static_cast<u16>(length));
  u8* body = frame + kLogRecordHead;
  putLe32(body, type_);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
  // 0x20. In a file being appended to the base is 0, so the plain count is stored.
  putLe32(body + 4, tick - s->BaseTick());
  putLe32(body + 8, tid);
  putLe16(body + 12, kind_);
  putLe16(body + 14, static_cast<u16>(size));
  if (size) std::memcpy(body + kLogBodyHead, payload, size);
  // Comes last, once header and payload are both in place, because it works on the body where it
  // lies.
  aSimpleCipher(body, length, key);
  s->WriteRecord(frame, kLogRecordHead + length);
}

// These Put methods append at size_ without a bounds check; a record class must choose an N that
// covers its largest set of fields.
template <u32 N>
void CLogFixedRecord<N>::PutU32(u32 v) {
  putLe32(data_ + size_, v);
  size_ += 4;
}

// Null is stored as an empty string and longer text is cut to kLogTextMax - 1 bytes. The
// terminator is counted, so "abc" takes 4 bytes.
template <u32 N>
void CLogFixedRecord<N>::PutText(const char* text) {
  size_t n = text ? strnlen(text, kLogTextMax - 1) : 0;
  if (n) std::memcpy(data_ + size_, text, n);
  data_[size_ + n] = 0;
  size_ += static_cast<u32>(n) + 1;
}

template <u32 N>
void CLogFixedRecord<N>::PutBytes(const void* p, u32 n) {
  std::memcpy(data_ + size_, p, n);
  size_ += n;
}

CLogLogInfo::CLogLogInfo(CLogSession* s, const char* text)
    : CLogFixedRecord(s, BINLOG_TYPE_TEXT, BINLOG_KIND_LOG_INFO) {
  PutText(text);
}

// The flag precedes the name, as fixed fields do in the other records with text, so its offset
// does not depend on the text's length.
CLogThreadInfo::CLogThreadInfo(CLogSession* s, const char* name, u8 started)
    : CLogFixedRecord(s, BINLOG_TYPE_THREAD, BINLOG_KIND_THREAD_INFO) {
  PutU8(started);
  PutText(name);
}

// The size is at offset 0, the versions at 4 to 19 and the name from 20; for "a.txt" the payload
// is 26 bytes.
CLogFileInfo::CLogFileInfo(CLogSession* s, u32 size, const u32 versions[4], const char* name)
    : CLogFixedRecord(s, BINLOG_TYPE_FILE, BINLOG_KIND_FILE_INFO) {
  PutU32(size);
  for (int i = 0; i < 4; ++i) PutU32(versions[i]);
  PutText(name);
}

CLogFlagStateInfo::CLogFlagStateInfo(CLogSession* s, u8 state, const char* name)
    : CLogFixedRecord(s, BINLOG_TYPE_TEXT, BINLOG_KIND_FLAG_STATE) {
  PutU8(state);
  PutText(name);
}

CLogOperationResultInfo::CLogOperationResultInfo(CLogSession* s, u32 result, const char* name)
    : CLogFixedRecord(s, BINLOG_TYPE_TEXT, BINLOG_KIND_OPERATION_RESULT) {
  PutU32(result);
  PutText(name);
}

CLogUpdStructInfo::CLogUpdStructInfo(CLogSession* s, const u32 words[4])
    : CLogFixedRecord(s, BINLOG_TYPE_UPDATE, BINLOG_KIND_UPD_STRUCT) {
  for (int i = 0; i < 4; ++i) PutU32(words[i]);
}

CLogUpdTypeInfo::CLogUpdTypeInfo(CLogSession* s, u32 type)
    : CLogFixedRecord(s, BINLOG_TYPE_UPDATE, BINLOG_KIND_UPD_TYPE) {
  PutU32(type);
}

CLogUpdFolderInfo::CLogUpdFolderInfo(CLogSession* s, u8 id, const char* text)
    : CLogFixedRecord(s, BINLOG_TYPE_UPDATE, BINLOG_KIND_UPD_FOLDER) {
  PutU8(id);
  PutText(text);
}

CLogUpdProtocolInfo::CLogUpdProtocolInfo(CLogSession* s, u8 protocol)
    : CLogFixedRecord(s, BINLOG_TYPE_UPDATE, BINLOG_KIND_UPD_PROTOCOL) {
  PutU8(protocol);
}

CLogUpdCmdInfo::CLogUpdCmdInfo(CLogSession* s, u32 result, const u8* command)
    : CLogFixedRecord(s, BINLOG_TYPE_UPDATE, BINLOG_KIND_UPD_CMD) {
  PutU32(result);
  PutBytes(command, kUpdateCommandRecordSize);
}

// ---- exports ---------------------------------------------------------------------------------

CLogSession* alogStart(const char* name, bool truncate) {
  if (!name || !*name) return nullptr;
  auto* s = new (std::nothrow) CLogSession;
  if (!s) return nullptr;
  u32 rc;
  // Open builds strings and may throw; the exception is turned into an error code here so that
  // callers see only a null result.
  try {
    rc = s->Open(name, truncate);
  } catch (...) {
    rc = plat::kErrNotEnoughMemory;
  }
  if (rc != 0) {
    // Deleting first keeps the destructor's own file calls from replacing the error set
    // afterwards.
    delete s;
    plat::setLastError(rc);
    return nullptr;
  }
  return s;
}

// Clears the caller's pointer and, if this is the server log, the shared one before the delete, so
// neither can hand out a dead session. Threads that fetched the pointer earlier must have finished
// with it.
u32 alogStop(CLogSession** session) {
  if (!session || !*session) return 0;
  CLogSession* s = *session;
  *session = nullptr;
  if (gServerLog.load() == s) alogSetServerLog(nullptr);
  delete s;
  return 0;
}

void alogLogInfo(CLogSession* session, const char* text) {
  if (session) CLogLogInfo(session, text).Write();
}

void alogThreadInfo(CLogSession* session, const char* name, u8 started) {
  if (session) CLogThreadInfo(session, name, started).Write();
}

void alogFileInfo(CLogSession* session, const char* fileName) {
  if (!session || !fileName) return;
  struct stat st {};
  // stat follows links, so a link to a regular file is recorded with the target's size; a missing
  // file, folder or device leaves no record.
  if (::stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Linux files carry no version resource: the four version words are 0.
  const u32 versions[4] = {0, 0, 0, 0};
  CLogFileInfo(session, static_cast<u32>(st.st_size), versions, fileName).Write();
}

void alogFlagStateInfo(CLogSession* session, u8 state, const char* name) {
  if (session) CLogFlagStateInfo(session, state, name).Write();
}

void alogOperationResultInfo(CLogSession* session, u32 result, const char* text) {
  if (session) CLogOperationResultInfo(session, result, text).Write();
}

void alogUpdStructInfo(CLogSession* session, u32 index) {
  u32 words[4];
  // The words are filled only when binlogUpdStruct succeeds, and the record is built only then.
  if (session && qn::binlogUpdStruct(index, words)) CLogUpdStructInfo(session, words).Write();
}

void alogUpdTypeInfo(CLogSession* session, u32 type) {
  if (session) CLogUpdTypeInfo(session, type).Write();
}

void alogUpdFolderInfo(CLogSession* session, u8 id, const char* text) {
  if (session) CLogUpdFolderInfo(session, id, text).Write();
}

void alogUpdProtocolInfo(CLogSession* session, u8 protocol) {
  if (session) CLogUpdProtocolInfo(session, protocol).Write();
}

// The command must point to at least kUpdateCommandRecordSize readable bytes, since that many are
// copied whatever it holds.
void alogUpdCmdInfo(CLogSession* session, u32 result, const void* command) {
  if (session && command) CLogUpdCmdInfo(session, result, static_cast<const u8*>(command)).Write();
}

void alogSetServerLog(CLogSession* session) {
  gServerLog.store(session);
  // The record keeps a marker of the session; only this process can turn it back.
  if (SServerCfg* c = globalServerCfg) {
    std::atomic_ref<u32> marker(c->pServerLog);
    // The new marker is registered before it is swapped in, and the old one is removed only after
    // it is out of the shared record. The exchange gives each old marker to one caller, so two
    // threads setting the log do not remove the same one twice.
    u32 old = marker.exchange(session ? qn::localMarkerAdd(session) : 0);
    if (old) qn::localMarkerRemove(old);
  }
}
CLogSession* alogServerLog() { return gServerLog.load(); }
