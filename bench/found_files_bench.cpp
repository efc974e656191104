// The found-file store with 100,000 findings of one archive (one folder): adding them, refreshing
// each once, collecting the archive and removing the task's results. Prints the time against the
// 2-second goal.
#include <chrono>
#include <cstdio>
#include <string>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/console_task.h"

namespace {

class PlainNames : public FoundFilesHost {
 public:
  // Returns a plain copy of the raw name and ignores the task, so no name conversion adds to the
  // measured time.
  std::string displayName(std::string_view raw, CConsoleTask*) override { return std::string(raw); }
};

}  // namespace

int main() {
  constexpr int kFindings = 100000;
  PlainNames host;
  CFoundFiles store(&host);
  _STask record;
  record.task = 1;
  record.session = 1;
  CConsoleTask task;
  task.SetRecord(&record);

  MessageBody body{};
  body.setId(MSG_OBJECT_RESULT);
  body.setStatus(RC_VIRUS_FOUND);
  const auto start = std::chrono::steady_clock::now();
  // The second round sends the same 100,000 names again, so it must refresh the existing findings;
  // entries added twice would make the collected count miss kFindings.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFindings; ++i) {
      // Only the name changes between calls; id and status stay as set above. For i = 7 it is
      // "/srv/big.zip\member7.com", the archive path before the backslash being what Collect asks
      // for.
      body.setText(kResultObjectName, kResultObjectNameSize,
                   "/srv/big.zip\\member" + std::to_string(i) + ".com");
      store.AddResult(&body, &task);
    }
  }
  std::vector<FoundItem*> items;
  store.Collect(&items, "/srv/big.zip", false);
  // Counted before the removal, as the collected pointers are not used after it.
  const size_t collected = items.size();
  store.RemoveTaskResults(&task, false);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  task.SetRecord(nullptr);

  std::printf(
      "found-file store: %d findings in one folder (added, refreshed, %zu collected, "
      "removed) in %.3f s; ratio to the 2 s goal %.3f\n",
      kFindings, collected, seconds, seconds / 2.0);
  // Exactly 2.0 s already fails, and so does a fast run with a wrong count.
  return seconds < 2.0 && collected == static_cast<size_t>(kFindings) ? 0 : 1;
}
