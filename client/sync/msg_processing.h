// Message queues of the client side: CMsgProcessing takes fixed-size messages off the RPC threads
// into a ring of records and hands them, one at a time and in order of arrival, to the owner's
// callback on a processing thread of its own. CSynchroMsgProcessing adds synchro records, which
// turn the answer that carries a known request tag into the result of a waiting call.
//
// Lock order: the synchro lock before the queue lock. Records come from the queue's private heap,
// always under the queue lock.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/win/thread.h"
#include "platform/win/types.h"

// One queue record; the payload of message-size bytes follows the header.
struct _RAW_MESSAGE {
  _RAW_MESSAGE* next;
  _RAW_MESSAGE* prev;
  u32 flags;
  u8 payload[];  // message-size bytes in the allocation
};

inline constexpr u32 RAW_MESSAGE_EXTRA = 0x1;
inline constexpr u32 RAW_MESSAGE_USED = 0x2;
inline constexpr u32 RAW_MESSAGE_STOP = 0x4;

// Manual-reset event between threads of one process.
class CSynchroEvent {
 public:
  void set();
  void reset();
  // True when the event was set within timeoutMs (0xFFFFFFFF waits without limit).
  bool wait(u32 timeoutMs);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};

using MsgFilter = bool (*)(void* body);

// One synchro record; the reply area of message-size bytes follows the header.
struct _RAW_SYNCHRO {
  _RAW_SYNCHRO* next;
  _RAW_SYNCHRO* prev;
  CSynchroEvent event;  // reset for each use
  u32 id;
  u32 flags;
  u32 owner;
  MsgFilter filter;
  bool answered;  // an answer was copied into the reply area during this use
  u8 reply[];     // message-size bytes in the allocation
};

inline constexpr u32 RAW_SYNCHRO_FILTER = 0x1;
inline constexpr u32 RAW_SYNCHRO_WAITER_ONLY = 0x10;
inline constexpr u32 RAW_SYNCHRO_ON_DEMAND = 0x80000000u;

using MsgCallback = u32 (*)(void* payload, u32 param);
using SynchroTimeoutCallback = bool (*)(void* replyArea, long session);

// Growable private heap: every block it hands out is returned when the heap is destroyed. Not
// serialised: the owning queue's lock orders every use.
class CPrivateHeap {
 public:
  ~CPrivateHeap() { destroy(); }
  void* alloc(size_t size);
  bool free(void* p);
  void destroy();

 private:
  std::unordered_set<void*> m_blocks;
};

class CMsgProcessing {
 public:
  CMsgProcessing();
  virtual ~CMsgProcessing();
  CMsgProcessing(const CMsgProcessing&) = delete;
  CMsgProcessing& operator=(const CMsgProcessing&) = delete;

  // 0, or 8 / ERROR_QN_EVENT_CREATE / ERROR_QN_PROCESS_THREAD / ERROR_QN_CLEAN_THREAD. A null
  // callback makes a queue with no ring and no threads, which refuses messages.
  u32 Initialize(MsgCallback callback, u32 messageSize);
  void Free();

  // Queues a copy of message-size bytes; null queues a stop marker. Returns the record, null when
  // no record could be made, or kNotInitialised when the queue has no callback.
  _RAW_MESSAGE* AddMessage(const void* payload);
  // Blocks until a message is queued; null for a stop marker.
  _RAW_MESSAGE* GetMessageA();
  void FreeMessage(_RAW_MESSAGE* record);
  void FlushMessages();

  MsgCallback GetCallback() const { return m_callback; }
  CPrivateHeap* GetHeap() { return m_heap; }
  void* AllocMem(size_t size);
  bool FreeMem(void* p);
  bool SetThreadPriority(int priority);
  u32 GetThreadId() const { return m_processThreadId; }
  u32 GetMessageCount() const { return m_messageCount; }
  void Lock() { m_cs.lock(); }
  void UnLock() { m_cs.unlock(); }
  void SetCallbackParam(u32 value) { m_callbackParam = value; }
  u32 GetMessageSize() const { return m_messageSize; }

  static _RAW_MESSAGE* const kNotInitialised;

  // How long the cleaning thread sleeps between passes (tests shorten it).
  void SetCleanInterval(u32 ms) { m_cleanIntervalMs = ms; }
  u32 GetExtraRecordCount();

 protected:
  void StopThreads();
  // Called before the callback; false skips the message.
  virtual bool PreProcessMessage(_RAW_MESSAGE* record);

  std::recursive_mutex m_cs;  // the queue's lock

 private:
  _RAW_MESSAGE* AllocMessage();
  bool RingEmpty() const;
  // GetMessageA, but for the first nap of the wait producers do not wake the caller.
  _RAW_MESSAGE* TakeMessage(std::chrono::microseconds nap);
  static u32 ProcessThread(CMsgProcessing* self);
  static u32 CleanThread(CMsgProcessing* self);
  void CleanPass();

  u32 m_messageSize = 0xFFFFFFFFu;
  plat::ThreadHandle m_processThread = 0;
  plat::ThreadHandle m_cleanThread = 0;
  CPrivateHeap* m_heap = nullptr;
  std::condition_variable_any m_notEmpty;  // the not-empty event, bound to m_cs
  u32 m_sleepers = 0;                      // readers waiting without limit, under m_cs
  std::atomic<bool> m_stop{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopCv;
  u32 m_freeExtra = 0;
  u32 m_callbackParam = 0;
  u32 m_processThreadId = 0;
  std::atomic<u32> m_messageCount{0};
  MsgCallback m_callback = nullptr;
  _RAW_MESSAGE* m_read = nullptr;
  _RAW_MESSAGE* m_write = nullptr;
  u32 m_cleanIntervalMs = 60000;
  CPrivateHeap m_heapStore;
};

class CSynchroMsgProcessing : public CMsgProcessing {
 public:
  CSynchroMsgProcessing();
  ~CSynchroMsgProcessing() override;

  u32 Initialize(MsgCallback callback, u32 messageSize, u32 timeoutMs);
  void Free();

  // Reserves a record with a fresh id and a cleared reply area; null when none can be made.
  _RAW_SYNCHRO* AddSynchro(MsgFilter filter);
  void RemSynchro(_RAW_SYNCHRO* record);
  // Waits for the answer; the reply area's status word (offset 8) holds 1460 when none came.
  // With `alive`, asked every few seconds of the wait: once it says no, the wait ends at once with
  // RC_PEER_UNREACHABLE (a server killed or stopped while it works on the request never answers).
  void* GetSynchroResult(_RAW_SYNCHRO* record, long session,
                         const std::function<bool()>& alive = {});
  // Entry of every delivered body: a waiting record with this id gets a copy; the body is also
  // queued unless the record wants it for the waiter only. A MSG_LOGOUT (the connection lost)
  // answers its record with RC_PEER_UNREACHABLE and is always queued: the program must hear it.
  _RAW_MESSAGE* AddMessage(u32 id, const void* body);
  using CMsgProcessing::AddMessage;
  void FreeThreadSynchro(u32 threadId);

  SynchroTimeoutCallback GetTimeoutCallback() const { return m_timeoutCallback; }
  void SetTimeoutCallback(SynchroTimeoutCallback cb) { m_timeoutCallback = cb; }
  void SetSynchroRange(u32 low, u32 high);
  // The next id, wrapping from high to low; the caller holds the synchro lock.
  u32 GetSynchroId();
  void LockSynchro() { m_synchroCs.lock(); }
  void UnLockSynchro() { m_synchroCs.unlock(); }
  u32 GetTimeout() const { return m_timeoutMs; }

 private:
  _RAW_SYNCHRO* AllocSynchro();
  void ReleaseRecord(_RAW_SYNCHRO* record);
  static void Unlink(_RAW_SYNCHRO*& head, _RAW_SYNCHRO* r);
  static void Push(_RAW_SYNCHRO*& head, _RAW_SYNCHRO* r);

  _RAW_SYNCHRO* m_active = nullptr;
  _RAW_SYNCHRO* m_free = nullptr;
  std::recursive_mutex m_synchroCs;
  u32 m_nextId = 1;
  u32 m_low = 1;
  u32 m_high = 0xFFFFFFFFu;
  u32 m_timeoutMs = 0xFFFFFFFFu;
  SynchroTimeoutCallback m_timeoutCallback = nullptr;
};
