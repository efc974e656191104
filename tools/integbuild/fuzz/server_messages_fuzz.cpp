// QnIntegBuild's message callback on hostile server bodies, with a host that plays the server and
// the libraries (no server, no window, no database) and answers every feed with one result that
// says infected every third time. The build is started, then each body is led by a byte whose low
// three bits pick the message and whose bit 7 makes it this session's answer about the build's own
// task; every body is a whole 1584-byte heap block (a short input is zero-filled). No more files
// are accepted than new files reported for the build's task, and every name handed on lies within
// its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/message_bodies.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "tools/integbuild/integ_build.h"

namespace {

// The played host hands out these values, so a body carrying them passes the build's own session
// and task checks.
constexpr u32 kSession = 0x4E000003, kTask = 0x700;
// Eight entries, so the lead byte's low three bits index one whatever the input; repeated messages
// are simply picked more often.
constexpr u32 kMessages[] = {MSG_STOP_CLIENTS,  MSG_TASK_CHANGED,  MSG_TASK_CHANGED,
                             MSG_OBJECT_RESULT, MSG_OBJECT_RESULT, MSG_TASK_STATISTICS,
                             MSG_LOGOUT,        MSG_OBJECT_RESULT};

// A result of 260 means no terminator within the first 260 bytes, which ends the run as a finding.
void checkName(const char* name) {
  if (!name || ::strnlen(name, 260) == 260) std::abort();
}

// Stands in for server and libraries with answers that let Start succeed and keep the build going,
// so the bodies decide which paths run. The exception is the remote login, which fails with 5; an
// empty server name never gets that far.
class PlayedHost : public IntegBuildHost {
 public:
  u32 Initialize(MsgCallback) override { return 0; }
  void Release() override {}
  void ProcessMessage(const MessageBody&) override {}
  u32 ResolveAddress(const std::string&, u32* address) override {
    *address = 0x0100007F;
    return 0;
  }
  u32 LocalAddress() override { return 0x0100007F; }
  std::string SpecialUserPassword() override { return {}; }
  u32 RemoteLogin(u32, const std::string&, u32*, std::string*) override { return 5; }
  void RemoteLogout(u32) override {}
  u32 LocalSession() override { return kSession; }
  u32 NewTask(u32, u32, u32* error) override {
    *error = 0;
    return kTask;
  }
  u32 LockTask(u32, u32, u32) override { return 0; }
  u32 CreateSpecialTask(u32, u32, u32) override { return 0; }
  u32 Task(BuildTaskCall, u32, u32) override { return 0; }
  u32 ResultsClose(u32, u32) override { return 0; }
  void FlushMessages() override {}
  // Differs from the build's own task, so the two handles cannot be confused.
  u32 CreateFeedTask(u32, u32* feedTask) override {
    *feedTask = kTask + 1;
    return 0;
  }
  u32 Feed(u32, u32, const char* object, std::vector<MessageBody>* results) override {
    checkName(object);
    MessageBody r = MessageBody::request(MSG_OBJECT_RESULT, 400);
    r.setText(kResultObjectName, kResultObjectNameSize, object);
    // Counts before testing, so feeds 3, 6, 9 and so on come back infected.
    if (++feeds % 3 == 0) r.setStatus(RC_VIRUS_FOUND);
    results->push_back(r);
    return 0;
  }
  u32 VirusMessage(const FoundItem& virus, const std::string&) override {
    checkName(virus.name);
    // Asked about infected feeds, which are multiples of 3, so the first cancel falls on feed 21.
    return feeds % 7 == 0 ? ERROR_QN_CANCELLED : 0;
  }
  u32 Accept(FoundItem& item) override {
    checkName(item.name);
    return 0;
  }
  u32 Ignore(FoundItem& item) override {
    checkName(item.name);
    return 0;
  }
  // Returning the default leaves the feed scan on, since Start asks for it with a default of 1.
  int ClientInt(const char*, int def) override { return def; }
  void MarkBuildDone() override {}
  // Low enough that a handful of results can push the build into its flow pause: the fifth waiting
  // one exceeds it.
  u32 QueueLimit() override { return 4; }
  std::string Text(u32) override { return "Integrity build"; }
  std::string FriendName(const std::string& name, const std::string&) override {
    if (name.size() >= 260) std::abort();
    return name;
  }
  void OpenReport(const std::string&) override {}
  void Report(const MessageBody&) override {}
  void CloseReport(const u32*) override {}

  u32 feeds = 0;
};

class QuietView : public IntegBuildView {
 public:
  void ShowCounters(u32, u32) override {}
  void ShowFile(const std::string& name) override {
    if (name.size() >= 260) std::abort();
  }
  void Close() override {}
  void ErrorBox(u32, u32, u32, const std::string&) override {}
  // Must be true for the build to queue its end marker when the task loses its prepared state.
  bool Exists() override { return true; }
  bool ConfirmStop() override { return true; }
};

// A task notice with the state bits in the second word of its state block, where OnTaskChanged
// reads them; the first word, the task, is filled in by the fuzz loop.
MessageBody state(u32 flags) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496, 1);
  b.setU32(kTaskChangedState + 4, flags);
  return b;
}

// Bit 0 of change marks a file as new, which a changed result needs in order to be queued.
MessageBody result(const std::string& name, u32 status, u32 change) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 400);
  b.setStatus(status);
  b.setU32(kResultValue316, change);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  return b;
}

}  // namespace

// Writes two seed streams that already form sensible sessions, one running to its normal end and
// one stopped from outside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    std::string build;
    // 0x81 is bit 7 plus index 1, this task's own state notice; 0xA0000000 sets bits 31 and 29,
    // prepared and running.
    build += qnfuzz::bodyChunk(0x81, state(0xA0000000));
    for (int i = 0; i < 8; ++i)
      build += qnfuzz::bodyChunk(0x83, result("/etc/file" + std::to_string(i), RC_CHANGED, 1));
    // Changed but not new, so it is dropped before the queue.
    build += qnfuzz::bodyChunk(0x84, result("/etc/old", RC_CHANGED, 0));
    // Status 5 takes the default path to the report, and 112 below takes the disk-full path.
    build += qnfuzz::bodyChunk(0x83, result("/etc/unreadable", 5, 0));
    build += qnfuzz::bodyChunk(0x83, result("/etc/full", 112, 0));
    MessageBody stats = MessageBody::request(MSG_TASK_STATISTICS, 104);
    // Offset 72 is where the build reads the first job counter.
    stats.setU32(72, 10);
    build += qnfuzz::bodyChunk(0x85, stats);
    // With both state bits gone the task is cleaned and the end marker queued behind the results.
    build += qnfuzz::bodyChunk(0x82, state(0));
    qnfuzz::writeFile(dir / "build", build.data(), build.size());
    std::string stopped;
    stopped += qnfuzz::bodyChunk(0x81, state(0x80000000));
    // A name of 300 characters is longer than the 260 bytes the checks allow; 0x87 picks the last
    // table entry, again an object result.
    stopped += qnfuzz::bodyChunk(0x87, result(std::string(300, 'x'), RC_CHANGED, 1));
    stopped += qnfuzz::bodyChunk(0x80, MessageBody::request(MSG_STOP_CLIENTS, 36));
    qnfuzz::writeFile(dir / "stopped", stopped.data(), stopped.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnfuzz::Reader in{data, size};
  PlayedHost host;
  QuietView view;
  u32 fresh = 0;
  {
    // The inner scope destroys the build before the host and view it refers to.
    IntegBuildTask build(host, view);
    if (build.Start("") != 0) std::abort();
    u8 lead = 0;
    while (auto body = qnfuzz::nextBody(in, lead)) {
      body->setId(kMessages[lead & 7]);
      if (lead & 0x80) {
        body->setSession(kSession);
        body->setHandle(kTask);
        body->setU32(kTaskChangedState, kTask);
        // OnTaskChanged ignores notices with tag 0, so such a body would never reach the state
        // handling.
        if (body->tag() == 0) body->setTag(1);
      }
      // The same conditions under which OnResult queues a changed file, counted before the call.
      // The session is left out because OnResult does not compare it.
      if (body->id() == MSG_OBJECT_RESULT && body->handle() == kTask &&
          body->status() == RC_CHANGED && (body->u32At(kResultValue316) & 1))
        ++fresh;
      build.OnMessage(*body);
    }
    build.Stop();
    // An upper bound, not an equality: infected files are ignored and do not count as accepted.
    if (build.counter(kBuildAccepted) > fresh) std::abort();
  }
  return 0;
}
