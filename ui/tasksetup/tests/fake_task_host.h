// A TaskHost over an in-memory server: tasks with case-insensitive properties, locks, owners,
// a task list and a connection; every call is recorded, and a chosen write can be refused.
#pragma once
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "protocol/result_codes.h"
#include "ui/tasksetup/task_host.h"

namespace tasksetup::testing {

// Answers the TaskHost calls from maps and vectors in memory, so that a test can put properties in
// place, run a configuration against them and then look at what was stored and in which order the
// calls came. Handles count up from 100 and key tasks_, while list holds the entries handed out by
// tasks() and describe(); addTask and deleteTask change both together. Calls that pass through
// write() are counted, and the one numbered failWrite is refused before it changes anything. Other
// failures are chosen through public fields such as lockError and readFailName.
class FakeTaskHost : public TaskHost {
 public:
  struct Task {
    std::map<std::string, std::string> props;  // lower-case name -> value
    u32 lockedBy = 0;
    std::string owner, group;
  };

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // A missing property and an unknown handle both read as an empty string; hasProp tells a missing
  // property apart. Indexing tasks_ adds an empty task for an unknown handle, so exists() is true
  // for it afterwards.
  std::string prop(u32 task, const std::string& name) {
    auto& p = tasks_[task].props;
    auto it = p.find(lower(name));
    return it == p.end() ? std::string() : it->second;
  }
  bool hasProp(u32 task, const std::string& name) {
    return tasks_[task].props.count(lower(name)) != 0;
  }
  void put(u32 task, const std::string& name, const std::string& value) {
    tasks_[task].props[lower(name)] = value;
  }
  u32 addTask(const std::string& name, u32 session = 7) {
    u32 handle = nextHandle_++;
    tasks_[handle];
    // The record pointer is only an identity to compare, never a real object: handle 100 gives
    // address 1600, which is non-null and differs for each handle.
    list.push_back(
        {reinterpret_cast<_STask*>(static_cast<uintptr_t>(handle) * 16), handle, session, name});
    return handle;
  }
  _STask* recordOf(u32 task) {
    for (auto& e : list)
      if (e.task == task) return e.record;
    return nullptr;
  }

  // A write is any call that changes the server; the failWrite-th one (from 1) answers failCode.
  u32 write(const std::string& what) {
    calls.push_back(what);
    ++writes;
    // A failWrite of 0 refuses nothing, because writes is already at least 1 here. To hit a later
    // write, add to the current count: writes + 3 refuses the third from now.
    return writes == failWrite ? failCode : 0;
  }

  u32 getProperty(u32, u32 task, const std::string& name, std::string* value) override {
    calls.push_back("get " + name);
    if (readFailName == name) return readFailCode;
    *value = prop(task, name);
    return 0;
  }
  u32 setProperty(u32 session, u32 task, const std::string& name,
                  const std::string& value) override {
    if (u32 r = write("set " + name + "=" + value)) return r;
    // The caller's session must hold the lock, otherwise the answer is 32. The call has already
    // been counted and recorded by then.
    if (tasks_[task].lockedBy != session) return 32;
    // The same limit as kValueLimit: 389 characters are stored, 390 are refused with 87.
    if (value.size() >= 390) return 87;
    if (value.empty())
      tasks_[task].props.erase(lower(name));
    else
      put(task, name, value);
    return 0;
  }
  u32 delProperty(u32, u32 task, const std::string& name, u32 flags) override {
    if (u32 r = write("del " + name + (flags & 256 ? "*" : ""))) return r;
    auto& p = tasks_[task].props;
    const std::string key = lower(name);
    for (auto it = p.begin(); it != p.end();) {
      // Flag 256 turns the name into a prefix, so "QNRX_P_CONFIG_" removes the parts of every
      // number in one call. Without it only the exact name goes.
      bool hit = (flags & 256) ? it->first.compare(0, key.size(), key) == 0 : it->first == key;
      it = hit ? p.erase(it) : std::next(it);
    }
    return 0;
  }
  u32 newTask(u32 session, u32, u32* error) override {
    calls.push_back("new");
    if (newTaskError) {
      *error = newTaskError;
      return 0;
    }
    return addTask("", session);
  }
  u32 lockTask(u32 session, u32 task, u32 lock, u32) override {
    calls.push_back(lock ? "lock" : "unlock");
    if (lock && lockError) return lockError;
    auto& t = tasks_[task];
    if (lock) {
      // A session may lock its own task again, but nothing is counted: one unlock frees it. An
      // unlock by another session changes nothing and still answers 0.
      if (t.lockedBy && t.lockedBy != session) return 32;
      t.lockedBy = session;
    } else if (t.lockedBy == session) {
      t.lockedBy = 0;
    }
    return 0;
  }
  u32 setTaskOwnerShip(u32, u32 task, const std::string& owner, const std::string& group) override {
    if (u32 r = write("owner " + owner + "/" + group)) return r;
    if (ownerError && owner == ownerErrorFor) return ownerError;
    tasks_[task].owner = owner;
    tasks_[task].group = group;
    return 0;
  }
  u32 deleteTask(u32, u32 task) override {
    calls.push_back("delete task");
    tasks_.erase(task);
    std::erase_if(list, [&](const TaskEntry& e) { return e.task == task; });
    return 0;
  }
  std::string defaultMoveFolder() override { return "/tmp/"; }
  bool connection(u32, ConnectionInfo* out) override {
    if (!haveConnection) return false;
    *out = conn;
    return true;
  }
  std::vector<TaskEntry> tasks() override { return list; }
  bool describe(_STask* record, TaskEntry* out) override {
    for (auto& e : list)
      if (e.record == record) {
        *out = e;
        return true;
      }
    return false;
  }
  u32 checkSimpleResTask(const std::string&, void*) override { return renameVerdict; }
  void errorMessage(u32, u32 code, u32 stringId, void*, const std::string& text) override {
    // Success and a cancel by the user are not kept, so a test can expect errors to stay empty
    // after either.
    if (code == 0 || code == ERROR_QN_CANCELLED) return;
    errors.push_back({code, stringId, text});
  }
  std::string string(u32 id) override { return "#" + std::to_string(id); }
  void setWindowTitle(void*, const std::string& title) override { windowTitle = title; }
  u32 now() override { return 0x5F000000; }
  u32 accountCount(u32) override { return static_cast<u32>(accounts.size()); }
  bool account(u32, u32 index, std::string* user, std::string* group) override {
    // accountCount includes the "!" records, so false below that count means one unreadable record
    // and not the end of the list.
    if (index >= accounts.size() || accounts[index].first == "!") return false;
    *user = accounts[index].first;
    *group = accounts[index].second;
    return true;
  }

  Task& task(u32 handle) { return tasks_[handle]; }
  bool exists(u32 handle) const { return tasks_.count(handle) != 0; }

  struct Error {
    u32 code, stringId;
    std::string text;
  };
  std::vector<Error> errors;
  std::vector<std::string> calls;
  std::vector<TaskEntry> list;
  bool haveConnection = true;
  ConnectionInfo conn{"PC1", "Admin", "", true, 0, 0};
  u32 writes = 0, failWrite = 0, failCode = 0;
  u32 lockError = 0, newTaskError = 0, ownerError = 0;
  std::string ownerErrorFor, readFailName, windowTitle;
  u32 readFailCode = 0;
  u32 renameVerdict = 0;
  // (user, group); a user "!" is a record that cannot be read.
  std::vector<std::pair<std::string, std::string>> accounts;

 private:
  std::map<u32, Task> tasks_;
  u32 nextHandle_ = 100;
};

}  // namespace tasksetup::testing
