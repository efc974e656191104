/*
 * Runs a fake scan on one worker thread that takes names from a list or from the task's feed and
 * sends a result body for each. Start reads the task's properties before it launches the thread,
 * so run works with a settled list and settled modes. Stop and the task's own stop request both
 * end the loop; the thread then sends the statistics and sets ended_ under the mutex, which is
 * what WaitEnded waits for. Pausing is read from the task rather than kept here, and the
 * destructor stops and joins the thread.
 */
#include "engine/tasks/tests/fake_scan_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/tasks/property_block.h"
#include "protocol/message_ids.h"

namespace qn::tasks {
namespace {

constexpr u32 kFedTaskArea = 0x80000000u;
constexpr u32 kResultUsedLength = 380;
constexpr u32 kStatisticsUsedLength = 104;
constexpr u32 kStatJobObjects = 72 + 4;  // job counter 1: objects given to the engines

// Empty items are dropped: "/a", two tabs, "/b" and a last tab give just "/a" and "/b", and an
// empty text gives no names.
std::vector<std::string> splitTabs(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    size_t tab = text.find('\t', pos);
    std::string item = text.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
    if (!item.empty()) out.push_back(item);
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  return out;
}

class FakeScanJob : public ScanJob {
 public:
  FakeScanJob(const ScanJobSetup& setup, const FakeScanJobOptions& options)
      : setup_(setup), options_(options) {}

  ~FakeScanJob() override {
    Stop();
    if (thread_.joinable()) thread_.join();
  }

  u32 Start() override {
    if (options_.startResult != 0) return options_.startResult;
    TaskRunView& t = *setup_.task;
    fed_ = hexValue(t.property("FlagsArea")) & kFedTaskArea;
    names_ = options_.names.empty() ? splitTabs(t.property("InclAreas")) : options_.names;
    resident_ = !t.property("Uses_Qnrx").empty();
    // Counted after the startResult test, so a start that is refused leaves the counter as it was.
    t.setProperty("RunCounter", hexProperty(hexValue(t.property("RunCounter")) + 1));
    thread_ = std::thread([this] { run(); });
    return 0;
  }
  void Pause() override { wake(); }
  void Continue() override { wake(); }
  void Stop() override {
    stop_ = true;
    wake();
  }
  bool WaitEnded(u32 timeoutMs) override {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return ended_; });
  }

 private:
  bool stopping() const { return stop_ || setup_.task->stopAsked(); }
  // The lock taken between the change of stop_ and the notify keeps a rest that has just tested
  // stopping() from missing the wake-up.
  void wake() {
    std::lock_guard l(m_);
    cv_.notify_all();
  }
  // Sleeps up to ms unless a stop comes first.
  void rest(u32 ms) {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return stopping(); });
  }

  void report(const std::string& name, u32 session, u32 tag) {
    MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, kResultUsedLength, tag);
    b.setSession(session);
    b.setHandle(setup_.task->taskHandle());
    b.setText(kResultObjectName, kResultObjectNameSize, name);
    if (setup_.send) setup_.send(b);
    ++objects_;
  }

  void run() {
    TaskRunView& t = *setup_.task;
    if (resident_) t.residentRunAccepted(setup_.session);
    size_t next = 0;
    while (!stopping()) {
      if (t.paused()) {
        rest(25);
        continue;
      }
      if (fed_) {
        FedObject o;
        // An empty feed answers non-zero; the wait is then limited to 50 ms so that the loop tests
        // for a stop again.
        if (t.takeFedObject(o) == 0)
          report(o.name, o.session, o.tag);
        else
          t.waitFedObject(50);
        continue;
      }
      if (next >= names_.size()) break;
      report(names_[next++], setup_.session, setup_.tag);
      rest(options_.paceMs);
    }
    if (resident_) t.residentRunEnded();
    MessageBody s = MessageBody::request(MSG_TASK_STATISTICS, kStatisticsUsedLength, setup_.tag);
    s.setSession(setup_.session);
    s.setHandle(t.taskHandle());
    s.setU32(kStatJobObjects, objects_);
    if (setup_.send) setup_.send(s);
    // Set last, so whoever sees WaitEnded answer true knows that the statistics have already been
    // handed to send.
    std::lock_guard l(m_);
    ended_ = true;
    cv_.notify_all();
  }

  ScanJobSetup setup_;
  FakeScanJobOptions options_;
  std::vector<std::string> names_;
  bool fed_ = false, resident_ = false;
  u32 objects_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

ScanJobFactory fakeScanJobFactory(FakeScanJobOptions options) {
  return [options](const ScanJobSetup& setup) -> std::unique_ptr<ScanJob> {
    return std::make_unique<FakeScanJob>(setup, options);
  };
}

}  // namespace qn::tasks
