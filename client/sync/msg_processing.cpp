#include "client/sync/msg_processing.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kRingRecords = 100;
constexpr u32 kInitialSynchros = 10;
constexpr u32 kProcessStopWaitMs = 5000;
constexpr u32 kCleanStopWaitMs = 1000;
// After a message the processing thread waits this long for the next one before it asks to be
// woken: a steady stream (a synchronous caller's answers, a scan's results) then costs the
// producers no wake-up of another thread each, and the thread takes what came in one go.
constexpr auto kProcessNap = std::chrono::microseconds(200);
// How often a waiting caller asks whether the server still answers.
constexpr u32 kAliveCheckMs = 2000;

size_t messageAllocSize(u32 messageSize) { return offsetof(_RAW_MESSAGE, payload) + messageSize; }
size_t synchroAllocSize(u32 messageSize) { return offsetof(_RAW_SYNCHRO, reply) + messageSize; }

}  // namespace

// ---- CSynchroEvent ----

void CSynchroEvent::set() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_set = true;
  m_cv.notify_all();
}

void CSynchroEvent::reset() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_set = false;
}

bool CSynchroEvent::wait(u32 timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  if (timeoutMs == plat::kInfinite) {
    m_cv.wait(g, [this] { return m_set; });
    return true;
  }
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

// ---- CPrivateHeap ----

void* CPrivateHeap::alloc(size_t size) {
  void* p = std::calloc(1, size);
  if (!p) return nullptr;
  try {
    m_blocks.insert(p);
  } catch (const std::bad_alloc&) {
    std::free(p);
    return nullptr;
  }
  return p;
}

bool CPrivateHeap::free(void* p) {
  auto it = m_blocks.find(p);
  if (it == m_blocks.end()) return false;
  m_blocks.erase(it);
  std::free(p);
  return true;
}

void CPrivateHeap::destroy() {
  for (void* p : m_blocks) std::free(p);
  m_blocks.clear();
}

// ---- CMsgProcessing ----

_RAW_MESSAGE* const CMsgProcessing::kNotInitialised =
    reinterpret_cast<_RAW_MESSAGE*>(~uintptr_t{0});

CMsgProcessing::CMsgProcessing() = default;

CMsgProcessing::~CMsgProcessing() { Free(); }

void* CMsgProcessing::AllocMem(size_t size) {
  std::lock_guard<std::recursive_mutex> g(m_cs);
  return m_heap ? m_heap->alloc(size) : nullptr;
}

bool CMsgProcessing::FreeMem(void* p) {
  std::lock_guard<std::recursive_mutex> g(m_cs);
  return m_heap && m_heap->free(p);
}

_RAW_MESSAGE* CMsgProcessing::AllocMessage() {
  auto* r =
      static_cast<_RAW_MESSAGE*>(m_heap ? m_heap->alloc(messageAllocSize(m_messageSize)) : nullptr);
  return r;
}

u32 CMsgProcessing::Initialize(MsgCallback callback, u32 messageSize) {
  std::unique_lock<std::recursive_mutex> g(m_cs);
  m_messageSize = messageSize;
  m_stop = false;
  m_callback = callback;
  m_heap = &m_heapStore;
  if (!callback) return 0;

  m_read = m_write = AllocMessage();
  if (!m_write) {
    g.unlock();
    Free();
    return plat::kErrNotEnoughMemory;
  }
  m_write->next = m_write->prev = m_write;
  m_write->flags = 0;
  for (u32 i = 1; i < kRingRecords; ++i) {
    _RAW_MESSAGE* r = AllocMessage();
    if (!r) {
      g.unlock();
      Free();
      return plat::kErrNotEnoughMemory;
    }
    r->flags = 0;
    r->next = m_write;
    r->prev = m_write->prev;
    m_write->prev->next = r;
    m_write->prev = r;
  }

  m_processThread = plat::createThread([this] { return ProcessThread(this); }, false);
  if (!m_processThread) {
    g.unlock();
    Free();
    return ERROR_QN_PROCESS_THREAD;
  }
  m_cleanThread = plat::createThread([this] { return CleanThread(this); }, false);
  if (!m_cleanThread) {
    g.unlock();
    Free();
    return ERROR_QN_CLEAN_THREAD;
  }
  return 0;
}

bool CMsgProcessing::RingEmpty() const {
  return m_read == m_write && !(m_read->flags & RAW_MESSAGE_USED);
}

_RAW_MESSAGE* CMsgProcessing::AddMessage(const void* payload) {
  std::unique_lock<std::recursive_mutex> g(m_cs);
  if (!m_callback || !m_write) return kNotInitialised;
  _RAW_MESSAGE* r = m_write;
  if (r->flags & RAW_MESSAGE_USED) {
    // Full ring: an extra record goes just before the write position, keeping arrival order.
    r = AllocMessage();
    if (!r) return nullptr;
    r->flags = RAW_MESSAGE_EXTRA;
    r->next = m_write;
    r->prev = m_write->prev;
    m_write->prev->next = r;
    m_write->prev = r;
  } else {
    m_write = m_write->next;
    if ((r->flags & RAW_MESSAGE_EXTRA) && m_freeExtra > 0) --m_freeExtra;
  }
  r->flags &= RAW_MESSAGE_EXTRA;
  if (payload)
    std::memcpy(r->payload, payload, m_messageSize);
  else
    r->flags |= RAW_MESSAGE_STOP;
  r->flags |= RAW_MESSAGE_USED;
  ++m_messageCount;
  // A thread that naps after its last message finds this one when it looks again; only one that
  // waits without limit is woken. A stop marker wakes every reader at once.
  const bool wake = m_sleepers > 0 || !payload;
  // Woken after the lock is let go, the processing thread does not wake only to wait for it.
  g.unlock();
  if (wake) m_notEmpty.notify_all();
  return r;
}

_RAW_MESSAGE* CMsgProcessing::GetMessageA() { return TakeMessage(std::chrono::microseconds(0)); }

_RAW_MESSAGE* CMsgProcessing::TakeMessage(std::chrono::microseconds nap) {
  std::unique_lock<std::recursive_mutex> g(m_cs);
  if (!m_write) return nullptr;
  if (nap.count() > 0 && RingEmpty()) m_notEmpty.wait_for(g, nap, [this] { return !RingEmpty(); });
  while (RingEmpty()) {
    ++m_sleepers;
    m_notEmpty.wait(g);
    --m_sleepers;
  }
  _RAW_MESSAGE* r = m_read;
  m_read = m_read->next;
  --m_messageCount;
  return (r->flags & RAW_MESSAGE_STOP) ? (r->flags &= ~RAW_MESSAGE_USED, nullptr) : r;
}

void CMsgProcessing::FreeMessage(_RAW_MESSAGE* record) {
  if (!record || record == kNotInitialised) return;
  std::lock_guard<std::recursive_mutex> g(m_cs);
  record->flags &= ~(RAW_MESSAGE_USED | RAW_MESSAGE_STOP);
  if (record->flags & RAW_MESSAGE_EXTRA) ++m_freeExtra;
}

void CMsgProcessing::FlushMessages() {
  std::lock_guard<std::recursive_mutex> g(m_cs);
  if (!m_write) return;
  // The count bounds the walk: when the ring filled up while the processing thread held a record,
  // the write position rests on that record, and the ring test alone would take it from under the
  // thread and go round once more.
  while (m_messageCount > 0 && !RingEmpty()) {
    _RAW_MESSAGE* r = m_read;
    m_read = m_read->next;
    --m_messageCount;
    FreeMessage(r);
  }
  // Both positions may now rest on that held record, where the next message would look like a full
  // ring and go behind the read position; start past it instead (every other record is free).
  if (m_read == m_write && (m_read->flags & RAW_MESSAGE_USED)) m_read = m_write = m_write->next;
}

bool CMsgProcessing::PreProcessMessage(_RAW_MESSAGE*) { return true; }

u32 CMsgProcessing::ProcessThread(CMsgProcessing* self) {
  for (bool first = true;; first = false) {
    _RAW_MESSAGE* r = self->TakeMessage(first ? std::chrono::microseconds(0) : kProcessNap);
    if (!r) break;
    if (self->m_callback) {
      bool go;
      try {
        go = self->PreProcessMessage(r);
      } catch (...) {
        go = false;
      }
      if (go) {
        try {
          self->m_callback(r->payload, self->m_callbackParam);
        } catch (...) {
        }
      }
    }
    self->FreeMessage(r);
  }
  return 0;
}

u32 CMsgProcessing::GetExtraRecordCount() {
  std::lock_guard<std::recursive_mutex> g(m_cs);
  u32 n = 0;
  if (!m_read) return 0;
  _RAW_MESSAGE* r = m_read;
  do {
    if (r->flags & RAW_MESSAGE_EXTRA) ++n;
    r = r->next;
  } while (r != m_read);
  return n;
}

void CMsgProcessing::CleanPass() {
  std::lock_guard<std::recursive_mutex> g(m_cs);
  if (m_freeExtra == 0 || !m_read) return;
  size_t count = 0;
  _RAW_MESSAGE* r = m_read;
  do {
    ++count;
    r = r->next;
  } while (r != m_read);
  for (size_t i = 0; i < count && !m_stop; ++i) {
    _RAW_MESSAGE* next = r->next;
    if ((r->flags & RAW_MESSAGE_EXTRA) && !(r->flags & RAW_MESSAGE_USED) && next != r) {
      r->prev->next = next;
      next->prev = r->prev;
      if (m_read == r) m_read = next;
      if (m_write == r) m_write = next;
      m_heap->free(r);
      if (m_freeExtra > 0) --m_freeExtra;
    }
    r = next;
  }
}

u32 CMsgProcessing::CleanThread(CMsgProcessing* self) {
  plat::setCurrentThreadPriority(-1);
  for (;;) {
    {
      std::unique_lock<std::mutex> g(self->m_stopMutex);
      if (self->m_stopCv.wait_for(g, std::chrono::milliseconds(self->m_cleanIntervalMs),
                                  [self] { return self->m_stop.load(); }))
        return 0;
    }
    self->CleanPass();
  }
}

bool CMsgProcessing::SetThreadPriority(int priority) {
  // Priorities apply to the calling thread only on Linux; the processing thread's is left as is.
  (void)priority;
  return m_processThread != 0;
}

void CMsgProcessing::StopThreads() {
  {
    std::lock_guard<std::mutex> g(m_stopMutex);
    m_stop = true;
  }
  m_stopCv.notify_all();
  // Threads are never killed: a thread that does not end in time is left to end on its own.
  if (m_processThread) {
    AddMessage(nullptr);
    plat::waitThread(m_processThread, kProcessStopWaitMs);
    plat::closeThreadHandle(m_processThread);
    m_processThread = 0;
  }
  if (m_cleanThread) {
    plat::waitThread(m_cleanThread, kCleanStopWaitMs);
    plat::closeThreadHandle(m_cleanThread);
    m_cleanThread = 0;
  }
}

void CMsgProcessing::Free() {
  StopThreads();
  std::lock_guard<std::recursive_mutex> g(m_cs);
  if (m_heap) m_heap->destroy();
  m_heap = nullptr;
  m_read = m_write = nullptr;
  m_freeExtra = 0;
  m_messageCount = 0;
  m_callback = nullptr;
}

// ---- CSynchroMsgProcessing ----

CSynchroMsgProcessing::CSynchroMsgProcessing() = default;

CSynchroMsgProcessing::~CSynchroMsgProcessing() { Free(); }

void CSynchroMsgProcessing::Push(_RAW_SYNCHRO*& head, _RAW_SYNCHRO* r) {
  r->prev = nullptr;
  r->next = head;
  if (head) head->prev = r;
  head = r;
}

void CSynchroMsgProcessing::Unlink(_RAW_SYNCHRO*& head, _RAW_SYNCHRO* r) {
  if (r->prev)
    r->prev->next = r->next;
  else
    head = r->next;
  if (r->next) r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

_RAW_SYNCHRO* CSynchroMsgProcessing::AllocSynchro() {
  void* mem = AllocMem(synchroAllocSize(GetMessageSize()));
  if (!mem) return nullptr;
  auto* r = new (mem) _RAW_SYNCHRO{};
  r->flags = RAW_SYNCHRO_ON_DEMAND;
  Push(m_free, r);
  return r;
}

void CSynchroMsgProcessing::ReleaseRecord(_RAW_SYNCHRO* r) {
  r->~_RAW_SYNCHRO();
  FreeMem(r);
}

u32 CSynchroMsgProcessing::Initialize(MsgCallback callback, u32 messageSize, u32 timeoutMs) {
  m_timeoutMs = timeoutMs;
  if (u32 rc = CMsgProcessing::Initialize(callback, messageSize)) return rc;
  bool ok = true;
  {
    std::lock_guard<std::recursive_mutex> s(m_synchroCs);
    std::lock_guard<std::recursive_mutex> q(m_cs);
    for (u32 i = 0; ok && i < kInitialSynchros; ++i) {
      _RAW_SYNCHRO* r = AllocSynchro();
      if (r) r->flags = 0;
      ok = r != nullptr;
    }
  }
  if (!ok) {
    Free();  // outside the locks: stopping waits for the processing thread, which takes them
    return plat::kErrNotEnoughMemory;
  }
  return 0;
}

_RAW_SYNCHRO* CSynchroMsgProcessing::AddSynchro(MsgFilter filter) {
  std::lock_guard<std::recursive_mutex> s(m_synchroCs);
  if (!m_free && !AllocSynchro()) return nullptr;
  _RAW_SYNCHRO* r = m_free;
  Unlink(m_free, r);
  r->event.reset();
  r->flags = (r->flags & RAW_SYNCHRO_ON_DEMAND) | (filter ? RAW_SYNCHRO_FILTER : 0);
  r->filter = filter;
  // A reused record must never hand a waiter the previous call's answer.
  r->answered = false;
  std::memset(r->reply, 0, GetMessageSize());
  r->id = GetSynchroId();
  r->owner = plat::currentThreadId();
  Push(m_active, r);
  return r;
}

u32 CSynchroMsgProcessing::GetSynchroId() {
  u32 id = m_nextId;
  if (++m_nextId >= m_high) m_nextId = m_low;
  return id;
}

void CSynchroMsgProcessing::SetSynchroRange(u32 low, u32 high) {
  std::lock_guard<std::recursive_mutex> s(m_synchroCs);
  m_low = low;
  m_high = high;
  if (m_nextId < low || m_nextId >= high) m_nextId = low;
}

_RAW_MESSAGE* CSynchroMsgProcessing::AddMessage(u32 id, const void* body) {
  if (body && id) {
    std::lock_guard<std::recursive_mutex> s(m_synchroCs);
    for (_RAW_SYNCHRO* r = m_active; r; r = r->next) {
      if (r->id != id) continue;
      // A message the filter turns away is no answer: it goes to the queue as any other.
      const bool lost = static_cast<const MessageBody*>(body)->id() == MSG_LOGOUT;
      if (lost || !r->filter || r->filter(const_cast<void*>(body))) {
        std::memcpy(r->reply, body, GetMessageSize());
        if (lost && GetMessageSize() >= kBodyStatus + 4)
          plat::storeLe32(r->reply + kBodyStatus, RC_PEER_UNREACHABLE);
        r->answered = true;
        r->event.set();
        if ((r->flags & RAW_SYNCHRO_WAITER_ONLY) && !lost) return nullptr;
      }
      break;
    }
  }
  return CMsgProcessing::AddMessage(body);
}

void* CSynchroMsgProcessing::GetSynchroResult(_RAW_SYNCHRO* record, long session,
                                              const std::function<bool()>& alive) {
  bool lost = false;
  bool got;
  if (!alive) {
    got = record->event.wait(m_timeoutMs);
  } else {
    const bool endless = m_timeoutMs == plat::kInfinite;
    u32 left = m_timeoutMs;
    for (;;) {
      const u32 slice = endless ? kAliveCheckMs : std::min(left, kAliveCheckMs);
      if ((got = record->event.wait(slice))) break;
      if (!endless && (left -= slice) == 0) break;
      if (!alive()) {
        lost = true;
        got = record->event.wait(0);  // an answer that came meanwhile still counts
        break;
      }
    }
  }
  for (int i = 0; !got && !lost && i < 2; ++i) {
    if (!m_timeoutCallback || !m_timeoutCallback(record->reply, session)) break;
    got = record->event.wait(m_timeoutMs);
  }
  std::lock_guard<std::recursive_mutex> s(m_synchroCs);
  record->event.reset();
  if (!record->answered && GetMessageSize() >= kBodyStatus + 4 &&
      (lost || plat::loadLe32(record->reply + kBodyStatus) == 0))
    plat::storeLe32(record->reply + kBodyStatus, lost ? RC_PEER_UNREACHABLE : plat::kErrTimeout);
  return record->reply;
}

void CSynchroMsgProcessing::RemSynchro(_RAW_SYNCHRO* record) {
  if (!record) return;
  std::lock_guard<std::recursive_mutex> s(m_synchroCs);
  Unlink(m_active, record);
  if (record->flags & RAW_SYNCHRO_FILTER) {
    ReleaseRecord(record);
  } else {
    Push(m_free, record);
  }
}

void CSynchroMsgProcessing::FreeThreadSynchro(u32 threadId) {
  std::lock_guard<std::recursive_mutex> s(m_synchroCs);
  for (_RAW_SYNCHRO* r = m_active; r;) {
    _RAW_SYNCHRO* next = r->next;
    if (r->owner == threadId) RemSynchro(r);
    r = next;
  }
}

void CSynchroMsgProcessing::Free() {
  StopThreads();
  {
    std::lock_guard<std::recursive_mutex> s(m_synchroCs);
    std::lock_guard<std::recursive_mutex> q(m_cs);
    for (_RAW_SYNCHRO** head : {&m_active, &m_free}) {
      while (*head) {
        _RAW_SYNCHRO* r = *head;
        Unlink(*head, r);
        ReleaseRecord(r);
      }
    }
  }
  CMsgProcessing::Free();
}
