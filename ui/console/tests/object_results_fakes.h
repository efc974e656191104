// Recording stand-ins for the object-result tests: the report, store, settings and feed calls,
// and the console task's warning and error boxes.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/message_ids.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/object_results.h"

namespace consoletest {

// Boxes shown off the UI thread.
inline std::atomic<int> g_offThreadUi{0};

// Test double for ObjectResultsHost: tests set the public fields to choose the answers and read
// back what was recorded. The mutex guards the recorded names, so calls may arrive from more than
// one thread.
class FakeResults : public ObjectResultsHost {
 public:
  CFoundFiles* storePtr = nullptr;
  u32 settings = 0;
  std::mutex lock;
  std::vector<std::string> lines, ignored;
  // Supplies the results of a feed call. It runs while lock is held, so it must not call linesOf
  // or any other method that takes the same non-recursive mutex.
  std::function<std::vector<MessageBody>(const std::string&)> feedAnswer;
  std::vector<std::string> fed;
  int freed = 0;
  // Holds the task's paused state at the latest feed call, and stays true while task is unset.
  bool pausedAtFeed = true;
  CConsoleTask* task = nullptr;

  CFoundFiles* store() override { return storePtr; }
  // An item takes precedence: body is read, as a MessageBody, only when item is null.
  void report(CConsoleTask*, const FoundItem* item, const void* body) override {
    std::lock_guard<std::mutex> hold(lock);
    if (item != nullptr)
      lines.push_back(std::string("item ") + item->name);
    else
      lines.push_back("body " + std::string(static_cast<const MessageBody*>(body)->text(
                                    kResultObjectName, kResultObjectNameSize)));
  }
  bool settingsFlag(u32 mask) override { return (settings & mask) != 0; }
  u32 ignore(u32, FoundItem* item) override {
    std::lock_guard<std::mutex> hold(lock);
    ignored.push_back(item->name);
    return 0;
  }
  // Without feedAnswer the caller's vector is left as it came in.
  u32 feed(u32, u32 feedTask, const char* object, std::vector<MessageBody>* results) override {
    std::lock_guard<std::mutex> hold(lock);
    fed.push_back(object);
    EXPECT_NE(feedTask, 0u);
    if (task) pausedAtFeed = task->Paused();
    if (feedAnswer) *results = feedAnswer(object);
    return 0;
  }
  void freeArray(std::vector<MessageBody>* results) override {
    ++freed;
    results->clear();
  }
  // Adds up both forms: one "body a.txt" and one "item a.txt" give 2.
  int linesOf(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count(lines.begin(), lines.end(), "body " + name) +
                            std::count(lines.begin(), lines.end(), "item " + name));
  }
};

class FakeTaskHost : public ConsoleTaskHost {
 public:
  std::atomic<int> warnings{0};
  u32 warningAnswer = 0;
  std::mutex lock;
  std::vector<std::string> errors;
  u32 virusMessage(VirusWarningRequest*) override {
    ++warnings;
    return warningAnswer;
  }
  // Entries put the id before the code: code 5, id 22235 and text "x" are stored as "22235 5 x".
  void errorMessage(u32, u32 code, u32 id, const char* text) override {
    if (!plat::ui::onUiThread()) ++g_offThreadUi;
    std::lock_guard<std::mutex> hold(lock);
    errors.push_back(std::to_string(id) + " " + std::to_string(code) + " " + text);
  }
  bool definitionsLoadFailed() override { return false; }
  TaskRights rights(const CConsoleTask*) override { return TaskRights(); }
  void enableUI(bool) override {}
  void playSound(const char*) override {}
  plat::ui::LRESULT sendResults(CConsoleTask*, u32) override { return 0; }
  bool mainWindowExists() override { return true; }
  void removeTaskResults(CConsoleTask*, bool) override {}
  std::vector<std::string> runStopLines() override { return {}; }
};

}  // namespace consoletest
