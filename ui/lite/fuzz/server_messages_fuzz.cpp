// QnLite's message callback on hostile server bodies, with a host that plays the server's task
// calls (no server, no window, no report file). The first byte says whether a scan was prepared
// and started first; then each body is led by a byte whose low four bits pick the message and
// whose bit 7 puts the login's session into it; every body is a whole 1584-byte heap block (a
// short input is zero-filled). A shown name stays within its field, a statistics message carries
// the body's counters, and the store holds no more findings than results that reported a virus.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/message_bodies.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/lite/simple_task.h"

namespace {

constexpr u32 kSession = 9;
constexpr u32 kTemplate = 400, kResident = 401, kFallback = 402;
// Indexed by the low four lead bits modulo the twelve entries, so 12 to 15 wrap round to the first
// four. The order is part of the seed format: lead 0x82 means entry 2, a task change, and 0x86 the
// statistics. The two ids that stand twice are drawn more often.
constexpr u32 kMessages[] = {MSG_LOGOUT,          MSG_STOP_CLIENTS,  MSG_TASK_CHANGED,
                             MSG_TASK_CHANGED,    MSG_OBJECT_RESULT, MSG_OBJECT_RESULT,
                             MSG_TASK_STATISTICS, MSG_FILE_ACTION,   MSG_EMPTY_INTEGRITY,
                             MSG_CONFIG_CHANGED,  MSG_LOGIN_EX,      MSG_TASK_PROPERTY};

// The server's side as QnLite sees it: a template, a resident and a fallback task, and a working
// copy that the scan gets.
class PlayedHost : public SimpleTaskHost {
 public:
  PlayedHost() {
    server.connection = kSession;
    server.user = "Administrator";
    props[kTemplate] = {{"FlagsType", "00000000"}};
    props[kResident] = {{"Uses_Qnrx", "1"}};
    props[kFallback] = {{"Uses_Qnrx", "1"}, {"FlagsGui", "00000001"}};
    // Task 500 is the number that newTask and copyTask both hand out, so its properties are in
    // place before a scan is prepared.
    props[500] = {{"RunStop", "/bin/true\t/bin/false"}, {"VirusAction", "x"}};
  }
  u32 initialize(MsgCallback) override { return 0; }
  void release(u32) override {}
  _SComputer* localServer() override { return &server; }
  u32 getTaskNames(u32) override { return 0; }
  void processMessage(const MessageBody&) override {}
  u32 newTask(u32, u32, u32* error) override {
    *error = 0;
    return 500;
  }
  u32 copyTask(u32, u32, u32, u32* error) override {
    *error = 0;
    return 500;
  }
  u32 lockTask(u32, u32, u32) override { return 0; }
  u32 createSpecialTask(u32, u32, u32) override { return 0; }
  u32 setProperty(u32, u32 task, const char* name, const std::string& value) override {
    // The same lock covers the read in getProperty, so calls from different threads cannot meet
    // inside the map.
    std::lock_guard l(lock);
    props[task][name] = value;
    return 0;
  }
  // Gives 2 and leaves value alone when the task or the property is unknown. A found value is cut
  // to size - 1 characters: size 4 turns "00000000" into "000", and size 0 gives an empty text.
  u32 getProperty(u32, u32 task, const char* name, u32 size, std::string* value) override {
    std::lock_guard l(lock);
    auto t = props.find(task);
    if (t == props.end() || !t->second.count(name)) return 2;
    *value = t->second[name].substr(0, size ? size - 1 : 0);
    return 0;
  }
  u32 taskCall(SimpleTaskCall, u32, u32) override { return 0; }
  u32 changeTaskAreas(u32, u32, const std::vector<std::string>&, u32) override { return 0; }
  u32 virusMessage(VirusWarningRequest* request) override {
    // The count before this call, modulo 4, goes into the item's action bits, and the count after
    // it decides the return. Calls one to four succeed with 0, 1, 2 and 3; the fifth adds 0 and is
    // cancelled.
    request->item->flags |= (warnings++ % 4) << FOUND_OP_SHIFT;
    return warnings % 5 == 0 ? ERROR_QN_CANCELLED : 0;
  }
  void runCommandLines(const std::vector<std::string>&) override {}
  std::vector<std::string> settingsRunStop() override { return {}; }
  std::string residentTaskName() override { return "Resident"; }
  bool startResidentAfterList() override { return true; }
  bool residentsEnabled() override { return true; }
  bool residentTaskRunning() override { return false; }
  u32 runningResidentTask() override { return 0; }
  void errorMessage(u32, u32, u32, const std::string&) override {}
  void wait(u32) override {}
  // A fixed time, so that the same input runs the same way each time.
  time_t now() override { return 1700000000; }
  // The checks on what the window would be shown sit here. The statistics are compared with
  // lastBody, so it has to point at the body being handled when the message is posted.
  void post(SimpleMessage m) override {
    if (m.objectName.size() > kResultObjectNameSize) std::abort();
    if (m.message == WM_SIMPLE_TASK && m.wParam == SIMPLE_TASK_STATISTICS &&
        std::memcmp(m.statistics.data(), lastBody + kStatisticsData, kStatisticsSize) != 0)
      std::abort();
  }

  _SComputer server;
  std::mutex lock;
  std::map<u32, std::map<std::string, std::string>> props;
  u32 warnings = 0;
  // Borrowed, not owned: set to the bytes of the current body before each OnMessage.
  const u8* lastBody = nullptr;
};

// The task number fills both word 6 and word 8. Status stays 0 except in the last body of the list
// seed, which carries 259 with task 0 and no name.
MessageBody changed(u32 task, u32 flags, const char* name, u32 status = 0) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setStatus(status);
  b.setWord(6, task);
  b.setWord(8, task);
  b.setWord(9, flags);
  b.setText(44, 260, name);
  return b;
}

MessageBody result(const std::string& name, u32 status) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 400);
  b.setStatus(status);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    std::string list(1, '\0');
    list += qnfuzz::bodyChunk(0x82, changed(kTemplate, 0, "*Simple"));
    list += qnfuzz::bodyChunk(0x82, changed(kResident, 0, "resident"));
    list += qnfuzz::bodyChunk(0x83, changed(kFallback, 0, "Other"));
    list += qnfuzz::bodyChunk(0x82, changed(0, 0, "", 259));
    qnfuzz::writeFile(dir / "task_list", list.data(), list.size());
    // Bit 0 of this first byte is set, so the target prepares and starts a scan before it plays
    // the bodies; the list seed above starts with 0 and skips that.
    std::string scan(1, '\1');
    scan += qnfuzz::bodyChunk(0x82, changed(500, 0x20000000, "*Simple"));
    scan += qnfuzz::bodyChunk(0x84, result("/home/user/clean.txt", 0));
    scan += qnfuzz::bodyChunk(0x85, result("/home/user/eicar.com", RC_VIRUS_FOUND));
    // A name of 300 letters, to exercise the length check in post.
    scan += qnfuzz::bodyChunk(0x85, result(std::string(300, 'n'), RC_VIRUS_FOUND));
    MessageBody stats = MessageBody::request(MSG_TASK_STATISTICS, 104);
    // The counters differ (0, 3, 6 and so on), so a swapped or shifted one shows in the comparison
    // in post.
    for (u32 i = 0; i < kStatisticsSize / 4; ++i) stats.setU32(kStatisticsData + 4 * i, i * 3);
    scan += qnfuzz::bodyChunk(0x86, stats);
    scan += qnfuzz::bodyChunk(0x87, result("/home/user/eicar.com", 0));
    scan += qnfuzz::bodyChunk(0x82, changed(500, 0x80000000, "*Simple"));
    scan += qnfuzz::bodyChunk(0x88, MessageBody::request(MSG_EMPTY_INTEGRITY, 36));
    // Lead 0x09 has bit 7 clear, so this body does not get the login's session.
    scan += qnfuzz::bodyChunk(0x09, MessageBody::request(MSG_CONFIG_CHANGED, 40));
    scan += qnfuzz::bodyChunk(0x80, MessageBody::request(MSG_LOGOUT, 32));
    qnfuzz::writeFile(dir / "scan", scan.data(), scan.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnfuzz::Reader in{data, size};
  CSimpleFoundList store;
  PlayedHost host;
  long viruses = 0;
  {
    // The inner block ends the control before the store and the host it was given.
    CSimpleTaskControl control(store, host);
    if (control.Init(nullptr) != 0) std::abort();
    if (in.byte() & 1) {
      control.PrepareTask({"/home/user"}, kAreaLocal);
      control.Start();
    }
    u8 lead = 0;
    while (auto body = qnfuzz::nextBody(in, lead)) {
      // Lead 0x8E, for example: the low bits give 14, 14 % 12 is entry 2, a task change, and bit 7
      // adds the session.
      body->setId(kMessages[(lead & 0xF) % std::size(kMessages)]);
      if (lead & 0x80) body->setSession(kSession);
      // Counted before the control sees the body and whether or not it keeps the finding, so this
      // is an upper bound for the store and not its exact size.
      if (body->id() == MSG_OBJECT_RESULT && body->status() == RC_VIRUS_FOUND) ++viruses;
      host.lastBody = body->bytes;
      control.OnMessage(*body);
    }
    if (static_cast<long>(store.Size()) > viruses) std::abort();
    control.ClearTask();
  }
  return 0;
}
