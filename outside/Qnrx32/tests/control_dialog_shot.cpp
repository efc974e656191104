// Shows the resident monitor's control dialog on the display through Qnrx32, over a monitor with
// two providers served in this process, and saves a picture of it:
// control_dialog_shot <runtime folder> <picture>.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "outside/Qnrx32/monitor.h"
#include "outside/Qnrx32/qnrx32.h"
#include "platform/rpc/server.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/win/byte_order.h"
#include "rxrpc/qnrx_stubs.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ::setenv("QUARN32_RUNTIME_DIR", argv[1], 1);
  QApplication app(argc, argv);
  using namespace qnrx::rpc;
  plat::rpc::Server monitor;
  monitor.registerInterface(makeQnrxRpcInterface([](u16 op, const Request&, Reply& out) {
    if (op != kGetProviderInfoList) return;
    const struct {
      u32 id, state;
      const char* name;
    } providers[] = {{1, qnrx32::kProviderRunning, "STANDARD"}, {2, qnrx32::kProviderPaused, "Mail"}};
    out.block.assign(sizeof providers / sizeof providers[0] * qnrx32::kProviderInfoSize, 0);
    for (size_t i = 0; i < 2; ++i) {
      u8* r = out.block.data() + i * qnrx32::kProviderInfoSize;
      plat::storeLe32(r, providers[i].id);
      plat::storeLe32(r + 4, providers[i].state);
      std::memcpy(r + 8, providers[i].name, std::strlen(providers[i].name));
    }
    out.first = 2;
  }));
  if (monitor.listenLocal(kLocalEndpoint) != 0) return 3;
  if (QnrxStart("localhost", 0, nullptr) != 0) return 4;
  QnrxSetDataRefreshRate(500);
  bool saved = false;
  plat::ui::testing::onNextModal([&](QWidget* w) {
    // Painted once the window system has shown it.
    QTimer::singleShot(300, w, [&, w] {
      saved = w->grab().save(argv[2]);
      w->close();
    });
  });
  const i32 rc = QnrxShowControlDialog();
  QnrxSetDataRefreshRate(0);
  QnrxStop();
  std::puts(saved ? "saved" : "not saved");
  return rc == 0 && saved ? 0 : 1;
}
