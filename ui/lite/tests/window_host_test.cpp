// The windowed host: messages reach the window on its thread by value, and the warning runs
// there, answering "cancelled" once the window closes.
#include "ui/lite/window_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "core/tests/poll_until.h"
#include "protocol/result_codes.h"

namespace {

using namespace std::chrono_literals;

class Window : public QObject {
 public:
  bool event(QEvent* e) override {
    if (const SimpleMessage* m = asSimpleMessage(e)) {
      received.push_back(*m);
      onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      return true;
    }
    return QObject::event(e);
  }
  std::vector<SimpleMessage> received;
  bool onUiThread = false;
};

std::atomic<int> g_warnings{0};
u32 countWarning(VirusWarningRequest*) {
  ++g_warnings;
  return 0;
}

TEST(LiteWindowHost, MessagesByValueAndWarningsOnTheUiThread) {
  Window window;
  CSimpleFoundList store;
  LiteWindowHost host;
  CSimpleTaskControl control(store, host);
  host.SetWindow(&window);
  host.SetControl(&control);
  host.SetWarning(countWarning);

  std::thread callback([&] {
    SimpleMessage m;
    m.message = WM_SIMPLE_RESULT;
    m.objectName = "/data/x.com";
    host.post(std::move(m));
    VirusWarningRequest request;
    EXPECT_EQ(host.virusMessage(&request), 0u);
    EXPECT_EQ(request.owner, &window);
  });
  // The warning is a blocking queued call: the UI thread answers it while it processes events.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return g_warnings == 1 && !window.received.empty();
      },
      60s));
  callback.join();
  EXPECT_EQ(window.received[0].objectName, "/data/x.com");
  EXPECT_TRUE(window.onUiThread);

  // Closing: no warning is shown any more.
  EXPECT_TRUE(control.BeginClosing([] { QCoreApplication::processEvents(); }, 60000));
  VirusWarningRequest late;
  EXPECT_EQ(host.virusMessage(&late), ERROR_QN_CANCELLED);
  EXPECT_EQ(g_warnings, 1);
}

}  // namespace
