// The binary log: a 20-byte header (validity stamp or filler, base time) and scrambled records of a
// kind, a type, a time, the writing thread and a small payload. Any thread of the writing process
// may write to one session at once; each record is one write of the whole framed record. The live
// file is bounded: past its size limit it is moved to the backup name and a new file begins.
#pragma once
#include <string>

#include "core/export.h"
#include "core/object_locked.h"

inline constexpr char kLogStampFiller[] = " LOGSTAMPFILLER ";  // 16 characters, no zero on disk
inline constexpr u32 kLogHeaderSize = 20;
inline constexpr u32 kLogRecordHead = 4;  // key, length
inline constexpr u32 kLogBodyHead = 16;   // type, time, thread id, kind, payload size
inline constexpr u32 kLogMaxPayload = 1024;
inline constexpr u32 kLogTextMax = 260;  // text buffers: 259 characters and the zero
inline constexpr u32 kUpdateCommandRecordSize = 308;
// Size limit of the live log when the ini sets none.
inline constexpr u64 kLogDefaultMaxSize = 16ull * 1024 * 1024;

enum BinLogRecordType : u32 {
  BINLOG_TYPE_FILE = 5,
  BINLOG_TYPE_TEXT = 8,
  BINLOG_TYPE_THREAD = 64,
  BINLOG_TYPE_UPDATE = 2048,
};

enum BinLogRecordKind : u16 {
  BINLOG_KIND_LOG_INFO = 1,
  BINLOG_KIND_THREAD_INFO = 2,
  BINLOG_KIND_FILE_INFO = 3,
  BINLOG_KIND_FLAG_STATE = 8,
  BINLOG_KIND_OPERATION_RESULT = 9,
  BINLOG_KIND_UPD_STRUCT = 10,
  BINLOG_KIND_UPD_TYPE = 11,
  BINLOG_KIND_UPD_FOLDER = 12,
  BINLOG_KIND_UPD_PROTOCOL = 13,
  BINLOG_KIND_UPD_CMD = 14,
};

class CLogSession : public CObjectLocked {
 public:
  CLogSession() = default;
  // Closes the file and writes the validity stamp over its first 16 bytes.
  ~CLogSession() override;

  // name: used as it is when it holds a '/', else joined to the LOG folder; ".<log extension>"
  // is added when its last part has no dot. 0 or the error of the create or header write.
  u32 Open(const char* name, bool truncate);
  // 0, 114 when the file is not open, 87 when the payload is too large.
  u32 CanWrite(u32 payloadSize);
  // Writes one framed record at the end of the file under the session's lock.
  u32 WriteRecord(const u8* framed, u32 size);

  u32 BaseTick() const { return baseTick_; }
  const std::string& FileName() const { return fileName_; }
  // Size limit of the live file; 0 means none. Tests set small ones.
  void SetMaxSize(u64 bytes);

 private:
  u32 WriteHeader();
  void CloseAndStamp();
  u32 Rotate();

  std::string fileName_;
  std::string backupName_;
  int fd_ = -1;
  u32 baseTick_ = 0;
  u64 size_ = 0;
  u64 maxSize_ = kLogDefaultMaxSize;
};

class CLogRecordBase {
 public:
  CLogRecordBase(CLogSession* session, u32 type, u16 kind)
      : session_(session), type_(type), kind_(kind) {}
  virtual ~CLogRecordBase() { session_ = nullptr; }
  virtual u16 PayloadSize() const = 0;
  virtual const u8* Payload() const = 0;
  // Builds, scrambles and writes the record; a record that cannot be written is dropped.
  void Write();

 private:
  CLogSession* session_;
  u32 type_;
  u16 kind_;
};

// Fixed-layout payload of up to N bytes; the text-carrying records end with a text of at most
// 259 characters and its zero (longer texts are cut).
template <u32 N>
class CLogFixedRecord : public CLogRecordBase {
 public:
  using CLogRecordBase::CLogRecordBase;
  u16 PayloadSize() const override { return static_cast<u16>(size_); }
  const u8* Payload() const override { return data_; }

 protected:
  void PutU8(u8 v) { data_[size_++] = v; }
  void PutU32(u32 v);
  void PutText(const char* text);
  void PutBytes(const void* p, u32 n);

  u8 data_[N] = {};
  u32 size_ = 0;
};

class CLogLogInfo : public CLogFixedRecord<kLogTextMax> {
 public:
  CLogLogInfo(CLogSession* s, const char* text);
};
class CLogThreadInfo : public CLogFixedRecord<1 + kLogTextMax> {
 public:
  CLogThreadInfo(CLogSession* s, const char* name, u8 started);
};
class CLogFileInfo : public CLogFixedRecord<20 + kLogTextMax> {
 public:
  CLogFileInfo(CLogSession* s, u32 size, const u32 versions[4], const char* name);
};
class CLogFlagStateInfo : public CLogFixedRecord<1 + kLogTextMax> {
 public:
  CLogFlagStateInfo(CLogSession* s, u8 state, const char* name);
};
class CLogOperationResultInfo : public CLogFixedRecord<4 + kLogTextMax> {
 public:
  CLogOperationResultInfo(CLogSession* s, u32 result, const char* name);
};
class CLogUpdStructInfo : public CLogFixedRecord<16> {
 public:
  CLogUpdStructInfo(CLogSession* s, const u32 words[4]);
};
class CLogUpdTypeInfo : public CLogFixedRecord<4> {
 public:
  CLogUpdTypeInfo(CLogSession* s, u32 type);
};
class CLogUpdFolderInfo : public CLogFixedRecord<1 + kLogTextMax> {
 public:
  CLogUpdFolderInfo(CLogSession* s, u8 id, const char* text);
};
class CLogUpdProtocolInfo : public CLogFixedRecord<1> {
 public:
  CLogUpdProtocolInfo(CLogSession* s, u8 protocol);
};
class CLogUpdCmdInfo : public CLogFixedRecord<4 + kUpdateCommandRecordSize> {
 public:
  CLogUpdCmdInfo(CLogSession* s, u32 result, const u8* command);
};

// Session or 0 (last error set when the file could not be made or its header written).
QN_API CLogSession* alogStart(const char* name, bool truncate);
QN_API u32 alogStop(CLogSession** session);
QN_API void alogLogInfo(CLogSession* session, const char* text);
QN_API void alogThreadInfo(CLogSession* session, const char* name, u8 started);
QN_API void alogFileInfo(CLogSession* session, const char* fileName);
QN_API void alogFlagStateInfo(CLogSession* session, u8 state, const char* name);
QN_API void alogOperationResultInfo(CLogSession* session, u32 result, const char* text);
QN_API void alogUpdStructInfo(CLogSession* session, u32 index);
QN_API void alogUpdTypeInfo(CLogSession* session, u32 type);
QN_API void alogUpdFolderInfo(CLogSession* session, u8 id, const char* text);
QN_API void alogUpdProtocolInfo(CLogSession* session, u8 protocol);
QN_API void alogUpdCmdInfo(CLogSession* session, u32 result, const void* command);

// The server's own log session (pServerLog), process-local. Worker threads log their start and
// end to it while it is set.
QN_API void alogSetServerLog(CLogSession* session);
QN_API CLogSession* alogServerLog();
