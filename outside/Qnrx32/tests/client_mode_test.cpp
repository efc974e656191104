// Qnrx32 as a client of a running monitor (a fake one served in this process, on the local
// endpoint and over TCP through the endpoint mapper): what QnrxStart binds to, that it starts no
// monitor here, and the control dialog shown through QnrxShowControlDialog from its own module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/tests/poll_until.h"
#include "outside/Qnrx32/control_source.h"
#include "outside/Qnrx32/monitor.h"
#include "outside/Qnrx32/qnrx32.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"
#include "rxrpc/qnrx_stubs.h"
#include "rxrpc/tests/served_monitor.h"

namespace qnrx32 {
namespace {

using namespace qnrx::rpc;
using namespace std::chrono_literals;

std::vector<u8> infoBlock(const std::vector<ProviderState>& providers) {
  std::vector<u8> block(providers.size() * kProviderInfoSize, 0);
  for (size_t i = 0; i < providers.size(); ++i) {
    u8* r = block.data() + i * kProviderInfoSize;
    plat::storeLe32(r, providers[i].id);
    plat::storeLe32(r + 4, providers[i].state);
    std::memcpy(r + 8, providers[i].name.data(), std::min<size_t>(providers[i].name.size(), 32));
  }
  return block;
}

// A monitor with two providers; stop, pause and resume change their state.
class FakeMonitor : public qnrx::rpc::testing::ServedMonitor {
 protected:
  ~FakeMonitor() override {
    QnrxSetDataRefreshRate(0);
    QnrxStop();
  }
  void serve(bool tcp = false) {
    ServedMonitor::serve([this](u16 op, const Request& in, Reply& out) { answer(op, in, out); },
                         tcp);
  }
  void answer(u16 op, const Request& in, Reply& out) {
    std::unique_lock<std::mutex> lock(mu_);
    ++calls_[op];
    if (op == kGetVersion) out.first = kMonitorVersion;
    if (op == kGetProviderInfoList) {
      if (hold_) {  // a monitor that stopped answering, for as long as the test holds it
        waiting_ = true;
        held_.wait_for(lock, 20s, [this] { return !hold_; });
        waiting_ = false;
      }
      out.block = infoBlock(providers_);
      out.first = static_cast<u32>(providers_.size());
    }
    if (op == kProviderStop || op == kProviderPause || op == kProviderResume) {
      out.status = plat::kErrInvalidParameter;
      for (ProviderState& p : providers_)
        if (p.id == in.provider) {
          p.state = op == kProviderStop    ? kProviderStopped
                    : op == kProviderPause ? kProviderPaused
                                           : kProviderRunning;
          out.status = 0;
        }
    }
  }
  void setState(u32 id, u32 state) {
    std::lock_guard<std::mutex> lock(mu_);
    for (ProviderState& p : providers_)
      if (p.id == id) p.state = state;
  }
  u32 state(u32 id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ProviderState& p : providers_)
      if (p.id == id) return p.state;
    return ~0u;
  }
  int calls(u16 op) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[op];
  }

  void hold(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = on;
    held_.notify_all();
  }
  bool waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

  std::mutex mu_;
  std::condition_variable held_;
  bool hold_ = false, waiting_ = false;
  std::vector<ProviderState> providers_ = {{1, kProviderRunning, "STANDARD"},
                                           {2, kProviderPaused, "Mail"}};
  std::map<u16, int> calls_;
};

bool negative(u32 rc) { return static_cast<i32>(rc) < 0; }

TEST_F(FakeMonitor, AComputerOrASessionBindsToTheRunningMonitorAndStartsNothingHere) {
  // Nobody serves yet: every client start fails with a negative result.
  u32 context = 0;
  EXPECT_TRUE(negative(QnrxStart("localhost", 0, &context)));
  EXPECT_TRUE(negative(QnrxStart(nullptr, 7, &context)));
  EXPECT_TRUE(negative(QnrxStart("host[135]", 0, &context)));  // no endpoint through a name
  EXPECT_EQ(context, 0u);
  ASSERT_NO_FATAL_FAILURE(serve(true));

  struct Case {
    const char* computer;
    u32 session;
  } const cases[] = {{"LocalHost", 0}, {"(local)", 0}, {nullptr, 7}, {"", 7}, {"127.0.0.1", 3}};
  for (const Case& c : cases) {
    const std::string name = c.computer ? c.computer : "(null)";
    const int before = calls(kGetVersion);
    context = 0;
    EXPECT_EQ(QnrxStart(c.computer, c.session, &context), 0u) << name;
    EXPECT_NE(context, 0u) << name;
    EXPECT_EQ(calls(kGetVersion), before + 1) << name;  // asked the monitor that it answers
    // No monitor in this process: its task calls have nobody to go to.
    EXPECT_EQ(QnrxTaskRun(1, 0, 2, "Resident", "STANDARD"), plat::kErrNotReady) << name;
    EXPECT_EQ(QnrxStop(), 0u) << name;
  }
  EXPECT_TRUE(negative(static_cast<u32>(QnrxShowControlDialog())));  // no binding any more
}

TEST(ProviderInfo, RecordsAreReadWithinTheBlock) {
  const std::vector<ProviderState> two = {{1, kProviderRunning, "STANDARD"},
                                          {9, kProviderStopped, std::string(32, 'N')}};
  std::vector<u8> block = infoBlock(two);
  std::vector<ProviderState> out;
  ASSERT_TRUE(parseProviderInfo(block.data(), block.size(), 2, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "STANDARD");
  EXPECT_EQ(out[1].id, 9u);
  EXPECT_EQ(out[1].name, std::string(32, 'N'));  // a full field without its zero stays inside
  EXPECT_FALSE(parseProviderInfo(block.data(), block.size() - 1, 2, out));
  EXPECT_FALSE(parseProviderInfo(block.data(), block.size(), 0x80000000u, out));
  EXPECT_FALSE(parseProviderInfo(nullptr, 0, 1, out));
  EXPECT_TRUE(parseProviderInfo(nullptr, 0, 0, out));
  EXPECT_TRUE(out.empty());
}

// The dialog over the monitor, from QnrxShowControlDialog: its rows, a change, polling, and the
// stop that the monitor refuses over TCP, shown in the dialog.
struct Seen {
  std::vector<std::string> rows;
  QString refusal, afterStop, polled;
  bool stopEnabled = false;
};

std::vector<std::string> rowsOf(QTreeWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; list && i < list->topLevelItemCount(); ++i)
    rows.push_back(
        (list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1)).toStdString());
  return rows;
}

QPushButton* buttonOf(QWidget* w, const char* text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

bool waitInLoop(const std::function<bool()>& done) {
  return qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      30s);
}

TEST_F(FakeMonitor, TheControlDialogListsChangesAndPollsTheProviders) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_EQ(QnrxStart("localhost", 0, nullptr), 0u);
  QnrxSetDataRefreshRate(20);
  Seen seen;
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* list = w->findChild<QTreeWidget*>("providers");
    auto* label = w->findChild<QLabel*>("error");
    waitInLoop([&] { return list->topLevelItemCount() == 2; });
    seen.rows = rowsOf(list);
    QPushButton* stop = buttonOf(w, "&Stop");
    seen.stopEnabled = stop && stop->isEnabled();  // the first row runs
    if (stop) stop->click();
    waitInLoop([&] { return rowsOf(list).front() == "STANDARD Stopped"; });
    seen.afterStop = label->isHidden() ? QString() : label->text();
    // The monitor changes behind the dialog: the next poll shows it.
    setState(2, kProviderRunning);
    waitInLoop([&] { return rowsOf(list).back() == "Mail Running"; });
    seen.polled = QString::fromStdString(rowsOf(list).back());
    w->close();
  });
  EXPECT_EQ(QnrxShowControlDialog(), 0);
  EXPECT_EQ(seen.rows, (std::vector<std::string>{"STANDARD Running", "Mail Paused"}));
  EXPECT_TRUE(seen.stopEnabled);
  EXPECT_EQ(state(1), kProviderStopped);
  EXPECT_EQ(seen.afterStop, QString());
  EXPECT_EQ(seen.polled, "Mail Running");
}

// Every call runs beside the dialog: while the monitor does not answer (the first listing, a poll,
// the listing after a change), the dialog still takes its events, and closing it waits for the
// answer without holding the event loop.
TEST_F(FakeMonitor, AMonitorThatStopsAnsweringDoesNotHoldTheDialogUp) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_EQ(QnrxStart("localhost", 0, nullptr), 0u);
  QnrxSetDataRefreshRate(20);
  hold(true);
  bool firstHeld = false, pollHeld = false, againHeld = false, buttonsWaited = false,
       stayedForAnswer = false;
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* list = w->findChild<QTreeWidget*>("providers");
    firstHeld = waitInLoop([&] { return waiting(); }) && list->topLevelItemCount() == 0;
    hold(false);
    waitInLoop([&] { return list->topLevelItemCount() == 2; });
    hold(true);
    pollHeld = waitInLoop([&] { return waiting(); });
    // Stop asked for while the poll is held: it runs after it, and the buttons wait for it.
    buttonOf(w, "&Stop")->click();
    buttonsWaited = !buttonOf(w, "&Stop")->isEnabled() && !buttonOf(w, "&Pause")->isEnabled();
    hold(false);
    waitInLoop([&] { return calls(kProviderStop) == 1; });
    hold(true);
    againHeld = waitInLoop([&] { return waiting(); });
    w->close();
    QCoreApplication::processEvents();
    stayedForAnswer = w->isVisible();
    hold(false);
  });
  EXPECT_EQ(QnrxShowControlDialog(), 0);
  EXPECT_TRUE(firstHeld);
  EXPECT_TRUE(pollHeld);
  EXPECT_TRUE(buttonsWaited);
  EXPECT_TRUE(againHeld);
  EXPECT_TRUE(stayedForAnswer);
  EXPECT_EQ(state(1), kProviderStopped);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(FakeMonitor, AStopRefusedOverTcpIsShown) {
  ASSERT_NO_FATAL_FAILURE(serve(true));
  ASSERT_EQ(QnrxStart("127.0.0.1", 4, nullptr), 0u);
  QString refusal;
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* list = w->findChild<QTreeWidget*>("providers");
    auto* label = w->findChild<QLabel*>("error");
    waitInLoop([&] { return list->topLevelItemCount() == 2; });
    buttonOf(w, "&Stop")->click();
    waitInLoop([&] { return !label->isHidden(); });
    refusal = label->text();
    w->close();
  });
  EXPECT_EQ(QnrxShowControlDialog(), 0);
  EXPECT_EQ(refusal, "The monitor refused to stop \"STANDARD\": error 5.");
  EXPECT_EQ(state(1), kProviderRunning);
  EXPECT_EQ(calls(kProviderStop), 0);  // refused before the monitor saw it
}

TEST_F(FakeMonitor, ADialogOverAMonitorThatWentAwayEndsWithTheFailure) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_EQ(QnrxStart("localhost", 0, nullptr), 0u);
  server_.stop();
  EXPECT_EQ(static_cast<u32>(QnrxShowControlDialog()), QNRX_RPC_FAILED);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace qnrx32
