// QnSessionAgent: the suite's agent in a user's desktop session, started with the session. It
// shows the resident monitor's questions and notices and sends the user's answers back, and, with
// [Server] ServerInTray set, keeps the scanning server's tray icon. What it does is said on
// standard output, one line each, for whoever started it.
#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "client/sync/qnsynclink.h"
#include "core/exit_status.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/server_control.h"
#include "outside/Qnrx32/desk.h"
#include "outside/agent/prompt_dialog.h"
#include "outside/agent/server_tray.h"
#include "platform/res/resource_module.h"
#include "platform/ui/display.h"

namespace {

void say(const std::string& line) {
  std::printf("QnSessionAgent: %s\n", line.c_str());
  std::fflush(stdout);
}

// Runs f on the user-interface thread.
template <class F>
void onUiThread(F f) {
  QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  if (!plat::ui::displayAvailable()) {
    std::fprintf(stderr, "QnSessionAgent: no display in this session\n");
    return 1;
  }
  if (u32 rc = sclInitLibrary(true)) return qnExitStatus(rc);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  plat::ui::ResourceChain chain;
  if (const plat::ResourceModule* language = sclGetLanguageModule())
    chain.setPrimary(&language->image());
  plat::ui::ChainScope scope(chain);

  std::map<u32, QPointer<agent::PromptDialog>> shown;
  std::unique_ptr<qnrx32::DeskClient> desk;
  qnrx32::DeskClient::Handlers handlers;
  handlers.onPrompt = [&](u32 sequence, const qnrx32::Prompt& p) {
    onUiThread([&, sequence, p] {
      auto* dialog = new agent::PromptDialog(p, [&, sequence](u32 answer) {
        desk->answer(sequence, answer);
        say("answered " + std::to_string(sequence) + " " + std::to_string(answer));
      });
      if (!dialog->CreateModeless()) {
        delete dialog;
        return;
      }
      shown[sequence] = dialog;
      say("shown " + std::to_string(sequence) + " " + p.file);
    });
  };
  handlers.onWithdraw = [&](u32 sequence) {
    onUiThread([&, sequence] {
      auto it = shown.find(sequence);
      if (it == shown.end()) return;
      if (it->second) it->second->withdraw();
      shown.erase(it);
    });
  };
  handlers.onLink = [](bool up) { say(up ? "monitor reached" : "monitor gone"); };
  desk = std::make_unique<qnrx32::DeskClient>(handlers);
  desk->start();

  std::unique_ptr<agent::ServerTray> tray;
  if (qnscfgGetProfileInt("Server", "ServerInTray", 0) != 0) {
    agent::ServerControl control;
    control.running = [] { return qnscfgIsServerRunning(); };
    // The start waits for the server to come up: not on the window's thread.
    control.start = [] {
      std::thread([] { orxStartServer(); }).detach();
      return 0u;
    };
    control.stop = [] { return orxStopServer(false, 0); };
    tray = std::make_unique<agent::ServerTray>(control, chain);
    if (tray->show(QSystemTrayIcon::isSystemTrayAvailable()))
      say("tray icon shown");
    else
      say("no system tray in this session: the server's tray icon is not shown");
  }

  const int rc = QApplication::exec();
  desk->stop();
  tray.reset();
  sclFreeLibrary();
  return rc;
}
