// The results of one scan job: a MSG_OBJECT_RESULT per reported object, a MSG_TASK_STATISTICS every
// N objects and at the end, the last detection in the settings' [Virus] section, and the alert
// program started once when a remote client's job finds a virus. A job that runs without a client
// writes the same messages into a results batch file in the log folder instead of sending them.
//
// Results batch file "<TaskName>.<BatchProcessFileType>" (':', '\' and '/' of the name become '_';
// when the name exists, "<TaskName>1.<type>", "<TaskName>2.<type>", ...), created new inside the
// log folder, never through a link:
//   0   16 bytes  validity stamp (MD5 of the file with these bytes zero), written at close
//   16  u32       scrambler start key K
//   20  u32       N = length of the task's property block without its final empty text + 5
//   24  N bytes   scrambled from K: u32 start time (time_t), the property block with its final NUL
//   then records: u32 key, u32 L (the body's used length, 380 or 104), L bytes of the message
//   body scrambled from that key, its session and task words (bytes 20..27) zeroed first.
// All numbers little-endian; the scrambler is aSimpleCipher.
//
// Threads: the job's run thread reports and writes the batch file; statistics() and
// lastDetection() may come from the job's other threads (the last detection is under its lock).
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_locked.h"
#include "engine/engines/engine_table.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/scan_task.h"
#include "engine/scan/statistics.h"
#include "platform/win/file.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"

// FlagsEngine bits read or set here.
inline constexpr u32 kEngineReportClean = 0x200000;    // report 0 and 34518 results too
inline constexpr u32 kEngineKeepAfterFind = 0x100000;  // no change of flags after a detection
inline constexpr u32 kEngineAfterDetection = 0x50000;  // set after the first detection

inline constexpr u32 kObjectResultLength = 380;
inline constexpr u32 kStatisticsLength = 104;

// The last detection of a job.
class CLastVirusInfo : public CObjectLocked {
 public:
  void record(u32 session, const char* objectName, const char* virusName, u32 time);

 private:
  friend class ScanResults;
  bool found_ = false;
  bool alertStarted_ = false;
  char virusName_[30] = {};
  u32 time_ = 0;
  u32 session_ = 0;
  std::string objectName_;
};

// What the results reach outside the job. Empty members take the server's defaults: the link set
// by setServerResultsLink (nothing is sent and no session exists without one), the engine table's
// EnginesIsKnown, the drive map, the clock, and aExecuteAndWait without waiting.
struct ResultsHost {
  // Takes a finished body for the client of its session (body dword 5).
  std::function<void(const MessageBody&)> send;
  // Takes several, in order, as send would one after the other (which it does when not given).
  std::function<void(std::span<const MessageBody>)> sendAll;
  // The callback address word of a session's client; false when the session is gone.
  std::function<bool(u32 session, u32& address)> sessionAddress;
  // Starts a program (argv) without waiting; true when it started.
  std::function<bool(const std::vector<std::string>& argv)> start;
  std::function<u32()> now;
  std::function<bool(const char* name)> isKnown;
  std::function<bool(const char* path)> onFixedDisk;
  // Takes note of a finding (34520 or 34521) about to be sent to a client, with the object's full
  // name as text (qn::objectNameText) and the identity of its file; returns what the body's name
  // field is to carry.
  std::function<std::string(const MessageBody& body, std::string_view name,
                            const FileIdentity& identity)>
      note;
};

// The communication server's side of the defaults; the server sets them while its engines run.
void setServerResultsLink(
    std::function<void(const MessageBody&)> send,
    std::function<bool(u32 session, u32& address)> sessionAddress,
    std::function<std::string(const MessageBody&, std::string_view, const FileIdentity&)> note =
        nullptr,
    std::function<void(std::span<const MessageBody>)> sendAll = nullptr);

class ScanResults {
 public:
  explicit ScanResults(ResultsHost host = {});
  ~ScanResults();
  ScanResults(const ScanResults&) = delete;
  ScanResults& operator=(const ScanResults&) = delete;

  // The statistics interval (the task's StatSendCOunt, hexadecimal, 0xFFFFFFFF meaning 10; else
  // dwStatSendCount) and, when wanted, the batch file. 0, or why no batch file could be made (the
  // results are then sent).
  u32 open(const ScanTask& task, bool batchWanted);

  // One object's result. Unless forced, 0 and 34518 are reported only with FlagsEngine 0x200000.
  // After a detection `flagsEngine` gains 0x50000 (unless NotParanoid or 0x100000). A 34521 for a
  // member whose only changes are data that members cannot keep becomes 0.
  void report(u32 result, bool forced, u32& flagsEngine, const ScanObject& object,
              const ScanResultBlock& block);
  // A result for a name that is no scan object (the integrity pass over deleted files: a file's
  // path), with `value` at body 376.
  void reportByName(u32 result, const char* name, u32 value, u32 session, u32 tag,
                    const ScanResultBlock& block);
  // The statistics tick: every N-th call, and always when final, sends the server's and the
  // job's counters. Nothing when N is 0.
  void statistics(u32 session, u32 tag, CStt& job, bool final);
  // At the end of the job: the [Virus] section and, when allowed and the detection's client is on
  // another computer, the alert program (once per job).
  void lastDetection(const char* taskName, bool alertAllowed);
  // Closes the batch file and writes its validity stamp.
  void close();

  // Messages for the client wait in an outbox from now on, in the order they were made, until
  // deliver(): a job's threads then make their results under their lock and send them after it.
  void queueSends();
  // Hands the outbox to the host's send. One thread sends at a time, taking what the others
  // queued meanwhile; they go on at once unless the outbox is full.
  void deliver();

  const std::string& batchPath() const { return batchPath_; }
  u32 statisticsInterval() const { return interval_; }

 private:
  // A finding's body gets its name field from the note (see ResultsHost) when it is sent.
  void emit(MessageBody& body, const char* name = nullptr, const FileIdentity& identity = {});
  u32 createBatch(const ScanTask& task);
  u32 writeBatch(const void* data, size_t size);
  void send(const MessageBody& body);

  ResultsHost host_;
  bool queueSends_ = false;
  std::mutex outboxLock_;
  std::condition_variable outboxTaken_;
  std::vector<MessageBody> outbox_;
  std::vector<MessageBody> sendingNow_;  // the sending thread's, swapped with the outbox
  bool sending_ = false;
  u32 taskHandle_ = 0;
  u32 interval_ = 0;
  u32 counter_ = 0;
  std::string batchPath_;
  plat::File batch_;
  u64 batchGood_ = 0;  // end of the last whole record
  CLastVirusInfo last_;
};

// The batch file's name for a task name and type: ':', '\' and '/' become '_'; number > 0 goes
// before the extension.
std::string batchFileName(const std::string& taskName, const std::string& type, u32 number);
