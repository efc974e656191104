/*
 * Builds the messages about scanned objects and job counts and passes them to the client or to the
 * job's batch file. open() sets the task, the statistics interval and, if wanted, the batch file;
 * report(), reportByName() and statistics() then fill a body and hand it to emit(). While the
 * batch file is open, emit() appends an enciphered record to it; otherwise the body goes to
 * send(), which calls the host at once or queues it for deliver(). A failed batch write closes the
 * file, and from then on the client gets the messages. The link functions, the outbox and the last
 * detection each have their own lock.
 */
#include "engine/scan/scan_results.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/checksums.h"
#include "core/drives.h"
#include "core/execute.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/text_routines.h"
#include "platform/win/byte_order.h"
#include "platform/win/drive_map.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/object_name.h"
#include "protocol/result_codes.h"

namespace {

// The key is stored at 16 and the length of the enciphered part at 20; the first 16 bytes stay
// zero.
constexpr u32 kBatchHeader = 24;
constexpr u32 kMaxBatchNumber = 100000;
constexpr mode_t kBatchMode = 0640;
constexpr char kAlertProgram[] = "QnLaunch32";
constexpr u32 kLoopback = 0x0100007Fu;  // 127.0.0.1 as its four bytes read little-endian
// Change data that a member cannot keep (its own times and sizes within the container), and the
// change flags that still count for a member.
constexpr u32 kMemberChangeWords[] = {336, 340, 360, 364};
// This bit lies inside kChangeFlagsThatCount, so it has to be cleared before that mask is tested.
constexpr u32 kChangeMemberLost = 0x40;
constexpr u32 kChangeFlagsThatCount = 0x3F3;
// Messages made ahead of the thread that sends them; the others wait beyond this, so a client
// that does not keep up holds the scan back as before.
constexpr size_t kOutboxLimit = 1024;

// Guards the four link functions below. It is held just long enough to copy or replace them, not
// while one runs, so a slow send does not block the others.
std::mutex gLinkLock;
std::function<void(const MessageBody&)> gSend;
std::function<void(std::span<const MessageBody>)> gSendAll;
std::function<bool(u32, u32&)> gSessionAddress;
std::function<std::string(const MessageBody&, std::string_view, const FileIdentity&)> gNote;

// Quotes the program so that a path with spaces stays one word, and refuses a path that itself
// holds a quote. The arguments are joined unquoted, so they must not contain spaces.
bool defaultStart(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].find('"') != std::string::npos) return false;
  std::string line = "\"" + argv[0] + "\"";
  for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  return aExecuteAndWait(line.c_str(), nullptr, nullptr, false, false);
}

// Fills in only the hooks the caller left empty. The link defaults look up the global function at
// each call, so a link set after the job was made is still used.
ResultsHost withDefaults(ResultsHost h) {
  // This has to come before `send` gets its default. Otherwise `sendAll` would wrap that default
  // and the link's own batch function would not be reached.
  if (!h.sendAll && h.send)
    h.sendAll = [send = h.send](std::span<const MessageBody> bodies) {
      for (const MessageBody& body : bodies) send(body);
    };
  if (!h.sendAll)
    h.sendAll = [](std::span<const MessageBody> bodies) {
      std::function<void(const MessageBody&)> send;
      std::function<void(std::span<const MessageBody>)> sendAll;
      {
        std::lock_guard lock(gLinkLock);
        send = gSend;
        sendAll = gSendAll;
      }
      // The batch function is preferred, then one send per body. With neither set, the messages
      // are dropped.
      if (sendAll) {
        sendAll(bodies);
        return;
      }
      if (send)
        for (const MessageBody& body : bodies) send(body);
    };
  if (!h.send)
    h.send = [](const MessageBody& body) {
      std::function<void(const MessageBody&)> send;
      {
        std::lock_guard lock(gLinkLock);
        send = gSend;
      }
      if (send) send(body);
    };
  if (!h.sessionAddress)
    h.sessionAddress = [](u32 session, u32& address) {
      std::function<bool(u32, u32&)> lookup;
      {
        std::lock_guard lock(gLinkLock);
        lookup = gSessionAddress;
      }
      // Without a link no address is found, and lastDetection() then starts no alert.
      return lookup && lookup(session, address);
    };
  if (!h.note)
    h.note = [](const MessageBody& body, std::string_view name, const FileIdentity& identity) {
      std::function<std::string(const MessageBody&, std::string_view, const FileIdentity&)> note;
      {
        std::lock_guard lock(gLinkLock);
        note = gNote;
      }
      return note ? note(body, name, identity) : qn::objectNameForField(name, 0);
    };
  if (!h.start) h.start = defaultStart;
  if (!h.now) h.now = [] { return static_cast<u32>(std::time(nullptr)); };
  if (!h.isKnown) h.isKnown = [](const char* name) { return engineTable().EnginesIsKnown(name); };
  if (!h.onFixedDisk) {
    // The mount table is read once per job and each mount's type once: reports come per object.
    struct Mounts {
      bool read = false;
      std::vector<plat::MountEntry> entries;
      std::map<std::string, u32> types;
    };
    // Copies of this function share one cache through the shared_ptr. The cache has no lock, so
    // calls must not overlap.
    h.onFixedDisk = [mounts = std::make_shared<Mounts>()](const char* path) {
      // A null or relative path has no entry in the mount table and is left to aGetDriveType().
      if (!path || path[0] != '/') return aGetDriveType(path) == plat::kDriveFixed;
      if (!mounts->read) {
        mounts->entries = plat::currentMounts();
        mounts->read = true;
      }
      const plat::MountEntry* m = plat::mountOfPath(mounts->entries, path);
      if (!m) return false;
      auto it = mounts->types.find(m->mountPoint);
      if (it == mounts->types.end())
        it = mounts->types.emplace(m->mountPoint, plat::mountDriveType(*m, plat::sysfsRemovable))
                 .first;
      return it->second == plat::kDriveFixed;
    };
  }
  return h;
}

void putEngineFields(MessageBody& body, const ScanResultBlock& block) {
  for (u32 i = 0; i < kEngineSlots; ++i) body.setU32(kResultData24 + 4 * i, block.engineResults[i]);
  body.setU32(kResultValue320, static_cast<u32>(block.engine));
}

// Copies the full field as raw bytes, because change results carry binary data in it. A text in it
// is ended by the caller.
void putData(MessageBody& body, const ScanResultBlock& block) {
  std::memcpy(body.bytes + kResultVirusName, block.data, kResultVirusNameSize);
}

MessageBody resultBody(u32 result, const char* name, u32 session, u32 task, u32 tag) {
  MessageBody body = MessageBody::request(MSG_OBJECT_RESULT, kObjectResultLength, tag);
  body.setStatus(result);
  body.setSession(session);
  body.setHandle(task);
  body.setText(kResultObjectName, kResultObjectNameSize,
               qn::objectNameForField(name ? name : "", 0));
  return body;
}

}  // namespace

// A caller that copied an old function just before may still be running it after this returns, so
// whatever the old functions use must live on for a while.
void setServerResultsLink(
    std::function<void(const MessageBody&)> send,
    std::function<bool(u32 session, u32& address)> sessionAddress,
    std::function<std::string(const MessageBody&, std::string_view, const FileIdentity&)> note,
    std::function<void(std::span<const MessageBody>)> sendAll) {
  std::lock_guard lock(gLinkLock);
  gSend = std::move(send);
  gSendAll = std::move(sendAll);
  gSessionAddress = std::move(sessionAddress);
  gNote = std::move(note);
}

// Keeps the latest detection only, for lastDetection() to write out. alertStarted_ is left as it
// is, so a new detection does not bring a second alert.
void CLastVirusInfo::record(u32 session, const char* objectName, const char* virusName, u32 time) {
  std::lock_guard lock(m_cs);
  found_ = true;
  session_ = session;
  objectName_ = objectName ? objectName : "";
  plat::copyTruncated(virusName_, sizeof virusName_, virusName ? virusName : "");
  time_ = time;
}

// Number 0 adds no digits: "Nightly" and "bat" give "Nightly.bat", and number 2 gives
// "Nightly2.bat". The mangling works inside the string's own buffer, after the parts are joined,
// so it covers the type as well.
std::string batchFileName(const std::string& taskName, const std::string& type, u32 number) {
  std::string name = taskName;
  if (number) name += std::to_string(number);
  name += '.';
  name += type;
  aMangleFileName(name.data());
  return name;
}

ScanResults::ScanResults(ResultsHost host) : host_(withDefaults(std::move(host))) {}

ScanResults::~ScanResults() { close(); }

// Closes a batch file left from an earlier task before anything is reset. An interval of 0
// switches statistics off, and a property that converts to 0xFFFFFFFF counts as 10.
u32 ScanResults::open(const ScanTask& task, bool batchWanted) {
  close();
  taskHandle_ = task.taskHandle();
  counter_ = 0;
  const std::string count = task.property("StatSendCOunt");
  if (!count.empty()) {
    interval_ = aatox(count.c_str());
    if (interval_ == 0xFFFFFFFFu) interval_ = 10;
  } else {
    interval_ = globalServerCfg ? globalServerCfg->dwStatSendCount : 10;
  }
  return batchWanted ? createBatch(task) : 0;
}

u32 ScanResults::createBatch(const ScanTask& task) {
  const std::string folder = orxGetLOGFolder();
  // An empty type stays empty: such a name is refused rather than given a type of its own.
  const std::string type =
      globalServerCfg ? qnscfgFileName(&SServerCfg::szBatchProcessFileType, "") : "batch";
  const std::string taskName = task.property("TaskName");
  std::string name;
  u32 rc = plat::kErrFileExists;
  // Goes on to the next number only when the name is taken. Creating the file is itself the test,
  // so two jobs cannot pick the same name between a check and the creation. When the numbers run
  // out, the result is still kErrFileExists.
  for (u32 n = 0; n < kMaxBatchNumber && rc == plat::kErrFileExists; ++n) {
    name = batchFileName(taskName, type, n);
    rc = batch_.createNewIn(folder, name, kBatchMode);
  }
  if (rc != 0) return rc;
  batchPath_ = (std::filesystem::path(folder) / name).string();

  std::string block = task.propertyBlock();
  if (block.empty()) block.push_back('\0');
  const u32 key = aSimpleCipherStart();
  // With a block of 100 bytes the vector has 24 + 4 + 100 = 128 bytes, and the length field says
  // 104: the start time and the block. The cipher covers just those 104, so key and length stay
  // readable.
  std::vector<u8> header(kBatchHeader + 4 + block.size());
  plat::storeLe32(header.data() + 16, key);
  plat::storeLe32(header.data() + 20, static_cast<u32>(4 + block.size()));
  plat::storeLe32(header.data() + kBatchHeader, host_.now());
  std::memcpy(header.data() + kBatchHeader + 4, block.data(), block.size());
  aSimpleCipher(header.data() + kBatchHeader, static_cast<u32>(header.size() - kBatchHeader), key);
  rc = batch_.write(header.data(), header.size());
  if (rc != 0) {
    // batch_ is closed directly, not through close(), so no validity data is written for a file
    // that is deleted next.
    batch_.close();
    aDeleteFile(batchPath_.c_str(), true, false);
    batchPath_.clear();
    return rc;
  }
  // From here on batchGood_ is the length up to which the file holds whole records.
  batchGood_ = header.size();
  return 0;
}

// After a 128-byte header and a failed first record the file is cut back to 128. The cut needs the
// file open, so it comes before close(); after that isOpen() is false and emit() turns to the
// client.
u32 ScanResults::writeBatch(const void* data, size_t size) {
  u32 rc = batch_.write(data, size);
  if (rc == 0) {
    batchGood_ += size;
    return 0;
  }
  // Keep the file whole up to the last complete record; later messages go to the client.
  batch_.truncate(batchGood_);
  close();
  return rc;
}

// queueSends_ is read without the lock, so queueSends() has to be called before other threads
// report. A queued body waits until someone calls deliver().
void ScanResults::send(const MessageBody& body) {
  if (!queueSends_) {
    host_.send(body);
    return;
  }
  std::lock_guard lock(outboxLock_);
  outbox_.push_back(body);
}

void ScanResults::queueSends() {
  std::lock_guard lock(outboxLock_);
  queueSends_ = true;
  // Both lists keep their room from batch to batch: a large block given back and taken again
  // per batch would be faulted in page by page each time.
  outbox_.reserve(kOutboxLimit + 64);
  sendingNow_.reserve(kOutboxLimit + 64);
}

// One thread sends at a time and takes the outbox as a whole, which keeps the messages in order.
// Others return at once while fewer than 1024 are waiting; beyond that they block until the sender
// has taken the list or has finished.
void ScanResults::deliver() {
  std::unique_lock lock(outboxLock_);
  while (sending_) {
    // Nothing is left behind by this return: the sender looks at the outbox again under the same
    // lock before it clears sending_.
    if (outbox_.size() < kOutboxLimit) return;  // the sending thread takes it
    outboxTaken_.wait(lock);
  }
  sending_ = true;
  while (!outbox_.empty()) {
    // The swap empties the outbox in one step, so the waiting threads can go on while the send
    // runs unlocked. sendingNow_ belongs to the sending thread as long as sending_ is true.
    sendingNow_.swap(outbox_);
    outboxTaken_.notify_all();
    lock.unlock();
    host_.sendAll(sendingNow_);
    sendingNow_.clear();
    lock.lock();
  }
  sending_ = false;
  outboxTaken_.notify_all();
}

void ScanResults::emit(MessageBody& body, const char* name, const FileIdentity& identity) {
  if (!batch_.isOpen()) {
    // The note replaces the name in the message for finds and changes that have a name. It is
    // asked for on the client path only; a batch record keeps the plain name.
    if (name && (body.status() == RC_VIRUS_FOUND || body.status() == RC_CHANGED))
      body.setText(kResultObjectName, kResultObjectNameSize, host_.note(body, name, identity));
    send(body);
    return;
  }
  const u32 length = std::min(body.usedLength(), kMessageBodySize);
  // A record is the key, the body length and the enciphered body: a body of 200 bytes takes 208.
  std::vector<u8> record(8 + length);
  const u32 key = aSimpleCipherStart();
  plat::storeLe32(record.data(), key);
  plat::storeLe32(record.data() + 4, length);
  // Session and handle are wiped in this copy and before the cipher runs. The body itself keeps
  // them, because it goes to the client if the write fails.
  std::memcpy(record.data() + 8, body.bytes, length);
  // Sessions and task handles mean nothing outside this run of the server.
  for (u32 at = kBodySession; at < kBodyTag && at + 4 <= length; ++at) record[8 + at] = 0;
  aSimpleCipher(record.data() + 8, length, key);
  const std::string path = batchPath_;
  const u32 rc = writeBatch(record.data(), record.size());
  if (rc == 0) return;
  // The batch file ends with the last whole record: the client hears why, naming the file, and
  // gets this record and every later one itself.
  send(resultBody(rc, qn::objectNameText(path, -1).c_str(), body.session(), taskHandle_,
                  body.tag()));
  // Runs at most one level deep: writeBatch() has closed the file, so this call takes the client
  // path.
  emit(body, name, identity);
}

// `flagsEngine` works both ways: it decides whether a clean result is reported, and a detection
// may set kEngineAfterDetection in it for the caller.
void ScanResults::report(u32 result, bool forced, u32& flagsEngine, const ScanObject& object,
                         const ScanResultBlock& block) {
  if (!forced && (result == 0 || result == RC_NOT_SCANNED) && !(flagsEngine & kEngineReportClean))
    return;
  // The name travels as text: a member's boundary is the object's own, a file's backslashes are
  // its name's.
  const std::string text = ScanObjectText(object);
  MessageBody body = resultBody(result, text.c_str(), object.session, taskHandle_, object.tag);
  u32 flags = 0;
  if (object.flags & kObjectQueued) flags |= kResultQueued;
  if (object.flags & kObjectContainerScanned) flags |= kResultContainerFirst;
  const bool member = object.isMember();
  if (member) {
    flags |= kResultMember;
    // A member of pack 17 gets both member flags, while a PACK_EXE member gets kResultMember
    // alone.
    if (object.packId != PACK_EXE) flags |= kResultPackedMember;
    body.setU32(kResultValue376, object.packId);
  } else if (!object.isVirtual() && object.packId == 0 && object.name &&
             host_.onFixedDisk(object.name)) {
    flags |= kResultFixedDisk;
  }
  if (result != 0) putEngineFields(body, block);
  if (result == RC_VIRUS_FOUND) {
    body.setU32(kResultValue316, block.attributes);
    putData(body, block);
    // The copied data may fill the field to its last byte, so the text is ended here.
    body.bytes[kResultVirusName + kResultVirusNameSize - 1] = 0;
    if (object.name && host_.isKnown(object.name)) flags |= kResultKnown;
    if (!qnscfgIsFlags(SrvFlag::NotParanoid) && !(flagsEngine & kEngineKeepAfterFind))
      flagsEngine |= kEngineAfterDetection;
    last_.record(object.session, text.c_str(), block.data, host_.now());
  } else if (result == RC_CHANGED) {
    u32 change = block.attributes;
    putData(body, block);
    // A change of 0x40 alone becomes 0, and the status is set to 0; 0x41 becomes 0x01 and stays a
    // change. The message is sent in both cases, but with status 0 emit() asks for no note.
    if (member) {
      for (u32 at : kMemberChangeWords) body.setU32(at, 0);
      change &= ~kChangeMemberLost;
      if (!(change & kChangeFlagsThatCount)) body.setStatus(0);
    }
    body.setU32(kResultValue316, change);
  }
  body.setU32(kResultFlags, flags);
  emit(body, object.name ? text.c_str() : nullptr, object.identity);
}

// For results without a ScanObject: no clean filter, no object flags and no last detection. The
// whole name is taken as one path, and `value` goes where report() puts the pack id.
void ScanResults::reportByName(u32 result, const char* name, u32 value, u32 session, u32 tag,
                               const ScanResultBlock& block) {
  const std::string text = qn::objectNameText(name ? name : "", -1);
  MessageBody body = resultBody(result, text.c_str(), session, taskHandle_, tag);
  if (result != 0) putEngineFields(body, block);
  if (result == RC_VIRUS_FOUND || result == RC_CHANGED) {
    body.setU32(kResultValue316, block.attributes);
    putData(body, block);
  }
  body.setU32(kResultValue376, value);
  emit(body, name ? text.c_str() : nullptr);
}

// With an interval of 10, nine calls only raise the counter and the tenth sends and resets it.
// `final` sends regardless of the count, but not when the interval is 0.
void ScanResults::statistics(u32 session, u32 tag, CStt& job, bool final) {
  if (interval_ == 0) return;
  if (!final) {
    if (counter_ + 1 < interval_) {
      ++counter_;
      return;
    }
  }
  counter_ = 0;
  MessageBody body = MessageBody::request(MSG_TASK_STATISTICS, kStatisticsLength, tag);
  body.setSession(session);
  body.setHandle(taskHandle_);
  u32 server[CStt::kCount], own[CStt::kCount];
  serverStatistics().copy(server);
  job.copy(own);
  for (u32 i = 0; i < CStt::kCount; ++i) {
    body.setU32(kStatisticsServer + 4 * i, server[i]);
    body.setU32(kStatisticsJob + 4 * i, own[i]);
  }
  u32 skipped[CStt::kSkipKinds];
  job.copySkipped(skipped);
  body.setU32(kStatisticsSkippedType, skipped[CStt::kSkippedType]);
  body.setU32(kStatisticsSkippedSize, skipped[CStt::kSkippedSize]);
  emit(body);
}

// Holds the lock throughout, so the values written belong to one detection and record() waits in
// the meantime.
void ScanResults::lastDetection(const char* taskName, bool alertAllowed) {
  std::lock_guard lock(last_.m_cs);
  if (!last_.found_) return;
  const std::string user = globalServerCfg ? std::string(globalServerCfg->szNetDomain) + "\\" +
                                                 globalServerCfg->szNetUser
                                           : std::string("\\");
  qnscfgWriteProfileString("Virus", "VirusName", last_.virusName_);
  qnscfgWriteProfileString("Virus", "VirusTask", taskName ? taskName : "");
  qnscfgWriteProfileString("Virus", "VirusFile", last_.objectName_.c_str());
  qnscfgWriteProfileString("Virus", "VirusUser", user.c_str());
  qnscfgWriteProfileString("Virus", "VirusDate", std::to_string(last_.time_).c_str());
  if (!alertAllowed || last_.alertStarted_) return;
  u32 address = 0;
  if (!host_.sessionAddress(last_.session_, address)) return;
  // Only a client on another computer: not a local endpoint, not this computer's addresses.
  if ((address >> 16) == 0 || address == kLoopback ||
      (globalServerCfg && address == globalServerCfg->addrLocal))
    return;
  const std::string program = (std::filesystem::path(orxGetROFolder()) / kAlertProgram).string();
  // Marked only after a successful start, so a failed one is tried again at the next call.
  if (host_.start({program, "/ow", "/sw"})) last_.alertStarted_ = true;
}

// Does nothing when no file is open, so open(), writeBatch() and the destructor can call it
// freely. The validity data is written after the file is closed, when its content is final.
void ScanResults::close() {
  if (!batch_.isOpen()) return;
  batch_.close();
  aWriteDataFileValidity(batchPath_.c_str());
}
