// Object results as a server may send them, handled by the server message client for a console
// task that follows its findings: the input is cut into bodies, each led by one byte that chooses
// the settings bits and whether clean objects are kept. Every body is a whole 1584-byte body (a
// short input is zero-filled); names without an end must stay inside their field.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/fuzz/offline_hosts.h"
#include "ui/console/server/object_results.h"
#include "ui/console/server/server_client.h"

using consolefuzz::OfflineResults;
using consolefuzz::QuietTasks;
using consolefuzz::app;

namespace {

class OfflineStore : public FoundFilesHost {
 public:
  u32 ignore(u32, FoundItem*) override { return 0; }
  u32 deleteTask(u32, u32) override { return 0; }
  bool sessionAlive(u32) override { return true; }
  void statusProgress(u32, u32) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app();
  static QuietTasks quiet;
  CConsoleTask::SetHost(&quiet);
  OfflineStore storeHost;
  CFoundFiles store(&storeHost);
  OfflineResults results;
  results.storePtr = &store;
  {
    MainWindowRelay relay;
    CServerClient client(&relay);
    client.SetResultsHost(&results);
    _STask record;
    record.task = 10;
    record.flags = TASKREC_WARNING;
    CConsoleTask task;
    task.SetRecord(&record);
    constexpr size_t kChunk = 1 + kMessageBodySize;
    for (size_t at = 0; at < size; at += kChunk) {
      const size_t n = std::min(kChunk, size - at);
      const u8 op = data[at];
      results.settings = op & 0x6;
      if (op & 0x10)
        client.clientFlags |= CLIENT_REPORT_CLEAN;
      else
        client.clientFlags &= ~CLIENT_REPORT_CLEAN;
      // Heap bodies of exactly the body's size, so a read past a field's end is caught.
      auto* body = new u8[kMessageBodySize]();
      if (n > 1) std::memcpy(body, data + at + 1, n - 1);
      client.OnTaskResults(body, &task);
      delete[] body;
    }
    QCoreApplication::sendPostedEvents();
    store.RemoveAll();
    relay.Close();
    QCoreApplication::sendPostedEvents();
    task.SetRecord(nullptr);
  }
  CConsoleTask::SetHost(nullptr);
  return 0;
}
