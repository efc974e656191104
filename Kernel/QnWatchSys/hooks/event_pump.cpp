/*
 * Pool threads swap between reading the source and handling single events. An event answered at
 * once goes into answers_, written out in batches; the others become Jobs, each handled by one
 * thread while held_ tracks the deadline of those that hold up an operation. Verdict, deadline and
 * full queue compete for a Job's answered flag, and the first to set it gives the only answer.
 * answers_, marks_ and held_ have no lock: they belong to the reading thread, and that turn passes
 * under queueLock_.
 */
#include "Kernel/QnWatchSys/hooks/event_pump.h"

#include <chrono>
#include <string>

#include "platform/win/event_log.h"
#include "platform/win/packet_socket.h"

namespace qnwatch {

namespace {
// Quick answers written together at most (a read of the kernel's group brings hundreds).
constexpr size_t kAnswersPerWrite = 256;

u64 pumpSteadyMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}
}  // namespace

// held_, queue_ and the handling thread share a Job, and the last to drop it closes the
// descriptor. Until then its number can't be reused, so a late letGo() still names the right
// event.
struct EventPump::Job {
  explicit Job(plat::AccessEvent ev) : e(ev) {}
  ~Job() { plat::closeDescriptor(e.fd); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  bool held() const { return e.mask & plat::kAccessPermissionKinds; }
  plat::AccessEvent e;
  AccessHandlers::Look look;
  u64 deadline = 0;
  std::atomic<bool> answered{false};
};

EventPump::EventPump(AccessHandlers& handlers, AccessSource& source, PumpSettings settings)
    : handlers_(handlers), source_(source), settings_(settings) {}

EventPump::~EventPump() { stop(); }

void EventPump::start() {
  stopping_ = false;
  reading_ = false;
  for (unsigned i = 0; i <= std::max(1u, settings_.workers); ++i)
    threads_.emplace_back([this] { run(); });
  warner_ = std::thread([this] { warnLoop(); });
}

void EventPump::stop() {
  if (threads_.empty()) return;
  stopping_ = true;
  source_.wake();
  {
    // stopping_ is set outside this lock, so taking it here keeps a thread that has just tested
    // its wait condition from missing the notification.
    std::lock_guard<std::mutex> lock(queueLock_);
    queueCv_.notify_all();
  }
  warnCv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  warner_.join();
  // held_ may be touched here only because the joins above have ended its reader.
  for (auto& job : held_) letGo(*job);
  held_.clear();
  queue_.clear();
}

void EventPump::run() {
  std::unique_lock<std::mutex> lock(queueLock_);
  for (;;) {
    ++idle_;
    queueCv_.wait(lock, [&] { return stopping_ || !reading_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::shared_ptr<Job> job;
    // The reader's turn comes first: events that need no question never wait behind questions.
    if (!reading_) {
      reading_ = true;
      lock.unlock();
      job = read();
      if (!job) {
        lock.lock();
        continue;  // stopping, or the source ended (the turn stays taken)
      }
    } else {
      job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
    }
    handle(std::move(job));
    lock.lock();
  }
}

std::shared_ptr<EventPump::Job> EventPump::read() {
  std::vector<plat::AccessEvent> events;
  while (!stopping_) {
    events.clear();
    if (source_.read(events, expire()) != 0) break;
    std::shared_ptr<Job> own;
    for (const auto& e : events) {
      std::shared_ptr<Job> job = submit(e);
      if (!job) continue;
      if (own) {
        // Of several questions in one read the last stays with this thread: with three, the first
        // two are queued.
        enqueue(std::move(own));
      }
      own = std::move(job);
    }
    // These descriptors now belong to jobs or answers_, or are closed already; left in events,
    // they would be closed again below when the loop ends.
    events.clear();
    flushAnswers();
    if (!own) continue;
    {
      // Kept only when an idle thread takes the turn over; else the reader goes on reading.
      std::lock_guard<std::mutex> lock(queueLock_);
      if (idle_ > 0 && !stopping_) {
        reading_ = false;
        queueCv_.notify_one();
        return own;
      }
    }
    enqueue(std::move(own));
  }
  flushAnswers();
  for (const auto& e : events) plat::closeDescriptor(e.fd);
  return nullptr;
}

std::shared_ptr<EventPump::Job> EventPump::submit(plat::AccessEvent e) {
  if (e.mask & plat::kAccessQueueOverflow) {
    ++unwarned_;
    warnCv_.notify_one();
  }
  if (e.fd < 0) {
    done();
    return nullptr;
  }
  AccessHandlers::Look look;
  if (handlers_.quick(e, source_, &look) != AccessHandlers::Quick::kAsk) {
    if (e.mask & plat::kAccessPermissionKinds) {
      // The descriptor stays open until its answer is written.
      answers_.push_back({e.fd, true});
      if (look.markDue) marks_.push_back({e.fd, e.mask & plat::kAccessPermissionKinds, look.st});
      // A read with 600 quick answers goes out as 256, 256 and, at its end, 88.
      if (answers_.size() >= kAnswersPerWrite) flushAnswers();
      return nullptr;  // done once answered
    }
    plat::closeDescriptor(e.fd);
    done();
    return nullptr;
  }
  auto job = std::make_shared<Job>(e);
  job->look = look;
  if (job->held()) {
    // Each job gets the same bound, so appending keeps held_ sorted and expire() need look only at
    // the front.
    job->deadline = pumpSteadyMs() + settings_.verdictBoundMs;
    held_.push_back(job);
  }
  return job;
}

void EventPump::enqueue(std::shared_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.size() >= settings_.maxQueued) {
      if (!job->answered.exchange(true)) {
        ++unanswered_;
        ++unwarned_;
        if (job->held()) source_.answer(job->e.fd, true);
      }
      warnCv_.notify_one();
      // Counted here because done() would lock queueLock_ again, which this thread already holds.
      ++handled_;
      idleCv_.notify_all();
      return;
    }
    queue_.push_back(std::move(job));
  }
  queueCv_.notify_one();
}

void EventPump::flushAnswers() {
  if (answers_.empty()) return;
  source_.answerAll(answers_);
  for (const auto& m : marks_) handlers_.markOpen(m.fd, m.mask, m.st, source_);
  marks_.clear();
  // Closed last, because the answers and the marks both name the file by this descriptor.
  for (const auto& a : answers_) plat::closeDescriptor(a.fd);
  const u64 n = answers_.size();
  answers_.clear();
  done(n);
}

void EventPump::letGo(Job& job) {
  if (job.answered.exchange(true)) return;
  ++unanswered_;  // counted before the operation goes on, so whoever it wakes sees it
  ++unwarned_;
  source_.answer(job.e.fd, true);
  warnCv_.notify_one();
}

int EventPump::expire() {
  const u64 now = pumpSteadyMs();
  while (!held_.empty()) {
    Job& front = *held_.front();
    // The cap keeps a long bound within an int: 500 ms left gives 500, 90000 gives 60000, and the
    // next round works it out again.
    if (!front.answered && front.deadline > now)
      return static_cast<int>(std::min<u64>(front.deadline - now, 60000));
    letGo(front);
    held_.pop_front();
  }
  return -1;
}

void EventPump::handle(std::shared_ptr<Job> job) {
  if (!job->held()) {
    handlers_.checkWritten(job->e);
  } else if (!job->answered) {
    // The verdict is written by whichever thread has it first: the one that receives the
    // monitor's answer, so the operation goes on without waiting for this thread to wake.
    auto answer = [this, &job](const AccessHandlers::Verdict& v) {
      if (job->answered.exchange(true)) return;
      if (v.allow && v.cacheable) {
        const u64 mask = job->e.mask & plat::kAccessPermissionKinds;
        // The mark goes on before the file is compared with what was checked. A change made before
        // the mark then shows in the comparison; comparing first would miss one made in between.
        source_.ignoreUntilModified(job->e.fd, mask);
        if (!AccessHandlers::unchanged(job->e.fd, v.seen)) source_.stopIgnoring(job->e.fd, mask);
      }
      source_.answer(job->e.fd, v.allow);
    };
    // If the callback has already answered, this call stops at the flag; otherwise the returned
    // verdict is the answer.
    answer(handlers_.decide(job->e, answer, &job->look));
  }
  // Dropped before counting, so the descriptor is closed by the time waitHandled() sees the event,
  // unless held_ still keeps the job.
  job.reset();
  done();
}

void EventPump::done(u64 n) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    handled_ += n;
  }
  idleCv_.notify_all();
}

u64 EventPump::handled() {
  std::lock_guard<std::mutex> lock(queueLock_);
  return handled_;
}

// handled_ only grows, so a caller reads handled() first and waits for that number plus its own
// events.
bool EventPump::waitHandled(u64 n, int ms) {
  std::unique_lock<std::mutex> lock(queueLock_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return handled_ >= n; });
}

void EventPump::warnLoop() {
  // Logging may wait (the system log, a full pipe); it happens here, never on the reader.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(warnLock_);
      // The notifiers don't take warnLock_, so a notification can slip by; the one-second limit
      // bounds the delay.
      warnCv_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || unwarned_ > 0; });
    }
    const u64 n = unwarned_.exchange(0);
    if (n)
      plat::reportEvent("QnWatch", plat::EventSeverity::kWarning,
                        std::to_string(n) +
                            " file access(es) went on unchecked: no verdict in time, or too many "
                            "waiting");
    if (stopping_) return;
  }
}

}  // namespace qnwatch
