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

struct EventPump::Job {
  explicit Job(plat::AccessEvent ev) : e(ev) {}
  ~Job() { plat::closeDescriptor(e.fd); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  bool held() const { return e.mask & plat::kAccessPermissionKinds; }
  plat::AccessEvent e;
  u64 deadline = 0;
  std::atomic<bool> answered{false};
};

EventPump::EventPump(AccessHandlers& handlers, AccessSource& source, PumpSettings settings)
    : handlers_(handlers), source_(source), settings_(settings) {}

EventPump::~EventPump() { stop(); }

void EventPump::start() {
  stopping_ = false;
  for (unsigned i = 0; i < std::max(1u, settings_.workers); ++i)
    workers_.emplace_back([this] { workerLoop(); });
  warner_ = std::thread([this] { warnLoop(); });
  reader_ = std::thread([this] { readerLoop(); });
}

void EventPump::stop() {
  if (!reader_.joinable()) return;
  stopping_ = true;
  source_.wake();
  reader_.join();
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queueCv_.notify_all();
  }
  warnCv_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  warner_.join();
  for (auto& job : held_) letGo(*job);
  held_.clear();
  queue_.clear();
}

void EventPump::readerLoop() {
  std::vector<plat::AccessEvent> events;
  while (!stopping_) {
    events.clear();
    if (source_.read(events, expire()) != 0) break;
    for (const auto& e : events) submit(e);
    flushAnswers();
  }
  flushAnswers();
  for (const auto& e : events) plat::closeDescriptor(e.fd);
}

void EventPump::submit(plat::AccessEvent e) {
  if (e.mask & plat::kAccessQueueOverflow) {
    ++unwarned_;
    warnCv_.notify_one();
  }
  if (e.fd < 0) return done();
  if (handlers_.quick(e, source_) != AccessHandlers::Quick::kAsk) {
    if (e.mask & plat::kAccessPermissionKinds) {
      // The descriptor stays open until its answer is written.
      answers_.push_back({e.fd, true});
      if (answers_.size() >= kAnswersPerWrite) flushAnswers();
      return;  // done once answered
    }
    plat::closeDescriptor(e.fd);
    return done();
  }
  auto job = std::make_shared<Job>(e);
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.size() >= settings_.maxQueued) {
      job->answered = true;
      ++unanswered_;
      ++unwarned_;
      if (job->held()) source_.answer(job->e.fd, true);
      warnCv_.notify_one();
      ++handled_;
      idleCv_.notify_all();
      return;
    }
    queue_.push_back(job);
  }
  queueCv_.notify_one();
  if (job->held()) {
    job->deadline = pumpSteadyMs() + settings_.verdictBoundMs;
    held_.push_back(std::move(job));
  }
}

void EventPump::flushAnswers() {
  if (answers_.empty()) return;
  source_.answerAll(answers_);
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
    if (!front.answered && front.deadline > now)
      return static_cast<int>(std::min<u64>(front.deadline - now, 60000));
    letGo(front);
    held_.pop_front();
  }
  return -1;
}

void EventPump::workerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!job->held()) {
      handlers_.checkWritten(job->e);
    } else if (!job->answered) {
      const AccessHandlers::Verdict v = handlers_.decide(job->e);
      if (!job->answered.exchange(true)) {
        if (v.allow && v.cacheable) {
          const u64 mask = job->e.mask & plat::kAccessPermissionKinds;
          source_.ignoreUntilModified(job->e.fd, mask);
          if (!AccessHandlers::unchanged(job->e.fd, v.seen)) source_.stopIgnoring(job->e.fd, mask);
        }
        source_.answer(job->e.fd, v.allow);
      }
    }
    job.reset();
    done();
  }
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

bool EventPump::waitHandled(u64 n, int ms) {
  std::unique_lock<std::mutex> lock(queueLock_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return handled_ >= n; });
}

void EventPump::warnLoop() {
  // Logging may wait (the system log, a full pipe); it happens here, never on the reader.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(warnLock_);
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
