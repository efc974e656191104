#include "outside/uikit/task.h"

namespace {

// The record's name and its computer's names, each read under its list's lock (the callback
// thread rewrites them), never both locks at once.
struct TaskNames {
  std::string task, computer;
  bool local = true;
};

TaskNames namesOf(const _STask* record) {
  TaskNames names;
  if (record == nullptr) return names;
  comLockTasks(1);
  names.task = record->name;
  const _SComputer* computer = record->computer;  // server records live until comRelease
  comLockTasks(0);
  if (computer != nullptr) {
    comLockServers(1);
    names.local = (computer->flags & COMPUTER_LOCAL) != 0 || computer->address == 0;
    names.computer = computer->dnsName.empty() ? computer->name : computer->dnsName;
    comLockServers(0);
  }
  if (names.computer.empty()) names.local = true;
  return names;
}

}  // namespace

std::string CTask::CreateShowableName() const {
  TaskNames names = namesOf(record_);
  return names.local ? names.task : names.task + " (" + names.computer + ")";
}

std::string CTask::CreateIdName() const {
  TaskNames names = namesOf(record_);
  return names.local ? names.task : names.computer + "\\" + names.task;
}
