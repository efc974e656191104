// Result bodies as a server may send them, stored, completed, collected and removed in the
// console's found-file store: the input is cut into message bodies, each led by one byte that
// chooses the operation. The store's counts must stay in step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/console_task.h"

namespace {

// The display names the client makes, without any server call.
class OfflineHost : public FoundFilesHost {
 public:
  u32 ignore(u32, FoundItem*) override { return 0; }
  u32 deleteTask(u32, u32) override { return 0; }
  bool sessionAlive(u32) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OfflineHost host;
  CFoundFiles store(&host);
  _STask records[2];
  CConsoleTask tasks[2];
  for (int i = 0; i < 2; ++i) {
    records[i].task = 10 + i;
    records[i].flags = i ? TASKREC_BATCH : 0;
    tasks[i].SetRecord(&records[i]);
  }
  std::vector<u32> ids;
  constexpr size_t kChunk = 1 + 400;  // an operation byte and the front of a body
  for (size_t at = 0; at < size; at += kChunk) {
    const size_t n = std::min(kChunk, size - at);
    const u8 op = data[at];
    MessageBody body{};
    if (n > 1) std::memcpy(body.bytes, data + at + 1, std::min(n - 1, sizeof body.bytes));
    CConsoleTask* task = &tasks[op & 1];
    switch ((op >> 1) % 5) {
      case 0:
        if (u32 id = store.AddResult(&body, task)) ids.push_back(id);
        break;
      case 1:
        store.CompleteDelayedAction(&body, task);
        break;
      case 2:
        if (!ids.empty()) store.Remove(ids[op % ids.size()]);
        break;
      case 3: {
        std::vector<FoundItem*> out;
        std::lock_guard hold(store.Lock());
        store.Collect(&out, body.text(kResultObjectName, 64), op & 0x80);
        for (FoundItem* item : out) {
          if (CFoundFiles::RecordOf(item)->stored != 1) std::abort();
        }
        break;
      }
      default:
        store.RemoveTaskResults(task, op & 0x80);
        break;
    }
    if (store.Count() != tasks[0].foundCount + tasks[1].foundCount) std::abort();
  }
  store.RemoveAll();
  if (store.Count() != 0 || store.FolderCount() != 0) std::abort();
  for (auto& t : tasks) t.SetRecord(nullptr);
  return 0;
}
