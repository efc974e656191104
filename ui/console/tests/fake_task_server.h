// Task server calls played from a property table, for the console's display-free tests.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "ui/console/server/console_task.h"

namespace consoletest {

// The notice of a task of a session that makes QnShared list it.
inline MessageBody taskNotice(u32 session, u32 task, const char* name, u32 flags = 0) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setSession(session);
  b.setU32(32, task);
  b.setU32(36, flags);  // the state block's flags
  b.setText(44, 260, name);
  return b;
}

// Task properties by (task, name); every call noted as a line.
class FakeServer : public TaskServer {
 public:
  std::map<std::pair<u32, std::string>, std::string> properties;
  std::map<std::string, u32> failing;  // property or call name -> its error
  std::vector<std::string> calls;
  u32 nextTask = 500;

  std::string& prop(const std::string& name, u32 task = kTask) { return properties[{task, name}]; }
  static constexpr u32 kTask = 42;

  u32 getProperty(u32, u32 task, const char* name, char* out, u32* size) override {
    if (failing.count(name)) return failing[name];
    if (std::string(name) == "Endless") return 122;  // a server that always wants more
    auto it = properties.find({task, name});
    // Other tasks share the first task's settings, but not its name.
    if (it == properties.end() && std::string(name) != "TaskName")
      it = properties.find({kTask, name});
    if (it == properties.end()) return 1911;
    if (it->second.size() + 1 > *size) {
      *size = static_cast<u32>(it->second.size() + 1);
      return 122;
    }
    std::memcpy(out, it->second.c_str(), it->second.size() + 1);
    return 0;
  }
  u32 setProperty(u32, u32 task, const char* name, const char* value) override {
    calls.push_back("set " + std::to_string(task) + " " + name + "=" + value);
    if (failing.count(std::string("set ") + name)) return failing[std::string("set ") + name];
    properties[{task, name}] = value;
    return 0;
  }
  u32 addProperty(u32, u32 task, const char* name, const char* value) override {
    calls.push_back("add " + std::to_string(task) + " " + name + "=" + value);
    return 0;
  }
  u32 call(const std::string& what, u32 task) {
    const std::string line = what + " " + std::to_string(task);
    calls.push_back(line);
    if (failing.count(line)) return failing[line];
    return failing.count(what) ? failing[what] : 0;
  }
  u32 lockTask(u32, u32 task, u32 lock, u32) override {
    return call(lock ? "lock" : "unlock", task);
  }
  u32 newTask(u32, u32) override { return call("new", nextTask) ? 0 : nextTask; }
  u32 createSpecialTask(u32, u32 task, u32 type) override {
    return call("special" + std::to_string(type), task);
  }
  u32 deleteTask(u32, u32 task) override { return call("delete", task); }
  u32 execPrepare(u32, u32 task) override { return call("prepare", task); }
  u32 execClean(u32, u32 task) override { return call("clean", task); }
  u32 execStart(u32, u32 task, u32) override { return call("start", task); }
  u32 execStop(u32, u32 task) override { return call("stop", task); }
  u32 execPause(u32, u32 task) override { return call("pause", task); }
  u32 execContinue(u32, u32 task) override { return call("continue", task); }
  u32 resultsClose(u32, u32 task) override { return call("close", task); }

  // Every property a task reads, empty or zero; the task is called "Scan" and scans files.
  void SetDefaults() {
    for (const char* name :
         {"Comment", "VirusMessage", "NetAlert", "ReportFile", "VirusAction", "MoveFolder",
          "ContinueTask", "USES_QNRX", "InclAreas", "InclFileTypes", "SecOwnerName", "SecGroupName",
          "RunVirus", "RunStop", "NetUser", "NetDomain"})
      prop(name) = "";
    for (const char* name : {"FlagsType", "FlagsGui", "RunCounter", "LastRunTime", "FlagsEngine",
                             "FlagsArea", "FlagsFile", "Icons", "Priority"})
      prop(name) = "00000000";
    prop("TaskName") = "Scan";
    prop("FlagsScan") = "00000001";
  }
};


// A console task on a record of its own, outside QnShared's list (the explorer's tests and
// pictures add it to the tree themselves).
struct PlainTask {
  PlainTask(u32 handle, u32 session, const char* name, _SComputer* computer) {
    record.task = handle;
    record.session = session;
    record.name = name;
    record.computer = computer;
    task.SetRecord(&record);
  }
  ~PlainTask() { task.SetRecord(nullptr); }
  _STask record;
  CConsoleTask task;
};

// A record in QnShared's list with a console task attached, as the message client makes them.
inline std::unique_ptr<CConsoleTask> attachTask(u32 session, u32 task, const char* name) {
  MessageBody notice = taskNotice(session, task, name);
  void* record = nullptr;
  comProcessMessage(&notice, &record);
  if (record == nullptr) return nullptr;
  comRefTask(static_cast<_STask*>(record), -1);
  auto console = std::make_unique<CConsoleTask>();
  console->Attach(static_cast<_STask*>(record));
  return console;
}

}  // namespace consoletest
