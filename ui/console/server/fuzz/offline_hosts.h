// The console's hosts for fuzz targets that run without a server, a store or a display: results
// reach no store unless one is given, boxes and sounds are dropped, and one QCoreApplication
// serves every input.
#pragma once
#include <QCoreApplication>
#include <vector>

#include "ui/console/server/console_task.h"
#include "ui/console/server/object_results.h"

namespace consolefuzz {

class OfflineResults : public ObjectResultsHost {
 public:
  CFoundFiles* storePtr = nullptr;
  u32 settings = 0;
  CFoundFiles* store() override { return storePtr; }
  void report(CConsoleTask*, const FoundItem*, const void*) override {}
  bool settingsFlag(u32 mask) override { return (settings & mask) != 0; }
  u32 ignore(u32, FoundItem*) override { return 0; }
  u32 feed(u32, u32, const char*, std::vector<MessageBody>*) override { return 1; }
  void freeArray(std::vector<MessageBody>* results) override { results->clear(); }
};

class QuietTasks : public ConsoleTaskHost {
 public:
  u32 virusMessage(VirusWarningRequest*) override { return 0; }
  void errorMessage(u32, u32, u32, const char*) override {}
  void playSound(const char*) override {}
};

inline QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "console_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return instance;
}

}  // namespace consolefuzz
