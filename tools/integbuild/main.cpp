// QnIntegBuild: has a scanning server build its integrity database. Without an argument it
// builds on the local server; an argument names a remote server (a name or an IPv4 address).
// With a display it shows its progress window; otherwise it prints what it walked and accepted,
// and a stop signal asks the server to stop the build.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/server_cfg.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/display.h"
#include "platform/ui/resource_chain.h"
#include "tools/integbuild/integ_build.h"
#include "tools/integbuild/integ_build_window.h"
#include "tools/integbuild/library_host.h"

namespace {

constexpr u32 kStartFailedText = 22016;
constexpr u32 kStartFailedFlags = 0x10000;

volatile std::sig_atomic_t g_signals = 0;
void onSignal(int) { g_signals = g_signals + 1; }

// The dialog's part on a terminal: counters as a progress line, boxes on standard error.
class ConsoleBuildView : public IntegBuildView {
 public:
  void ShowCounters(u32 walked, u32 accepted) override {
    std::lock_guard l(m_);
    walked_ = walked;
    accepted_ = accepted;
    if (::isatty(STDOUT_FILENO)) {
      std::printf("\r%u / %u", walked, accepted);
      std::fflush(stdout);
    }
  }
  void ShowFile(const std::string&) override {}
  void Close() override {
    {
      std::lock_guard l(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  void ErrorBox(u32 flags, u32 code, u32 textId, const std::string& insert) override {
    ErrorMessage(flags, code, textId, nullptr, insert.c_str(), -1);
  }
  bool Exists() override {
    std::lock_guard l(m_);
    return !closed_;
  }
  bool ConfirmStop() override { return true; }  // a stop signal is the answer

  // True when the view closed within the slice.
  bool WaitClosed(std::chrono::milliseconds slice) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, slice, [this] { return closed_; });
  }
  void Summary() {
    std::lock_guard l(m_);
    std::printf("%s%u objects walked, %u files accepted into the integrity database\n",
                ::isatty(STDOUT_FILENO) ? "\r" : "", walked_, accepted_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;
  u32 walked_ = 0, accepted_ = 0;
};

// The build in its window until the window ends. 0, or 1 when the build did not start.
int runWindowed(int argc, char** argv, LibraryIntegBuildHost& host, const std::string& server) {
  QApplication app(argc, argv);
  plat::ui::ResourceChain chain;
  if (const plat::ResourceModule* language = sclGetLanguageModule())
    chain.setPrimary(&language->image());
  plat::ui::ChainScope scope(chain);
  IntegBuildWindow window([&host](u32 id) { return host.Text(id); });
  IntegBuildTask build(host, window);
  window.setStopHandler([&build] { build.RequestStop(); });
  if (u32 rc = build.Start(server)) {
    ErrorMessage(kStartFailedFlags, rc, kStartFailedText, nullptr, nullptr, -1);
    return 1;
  }
  std::string computer = build.computer();
  if (computer.empty()) {
    // The local server goes by its name only where the network side runs.
    const _SComputer* local = comGetLocalServer();
    computer = local && qnscfgIsFlags(SrvFlag::TCPIPInitialized) ? local->name : host.Text(8369);
  }
  window.setComputer(computer);
  // A stop signal ends the build without a question: the window closes and the build stops.
  QTimer signalCheck;
  QObject::connect(&signalCheck, &QTimer::timeout, &window, [&window] {
    if (g_signals > 0) window.Close();
  });
  signalCheck.start(200);
  window.show();
  window.exec();
  build.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (u32 r = sclInitLibrary(true)) {
    std::fprintf(stderr, "QnIntegBuild: %s\n", sclInitFailureText(r).c_str());
    return 1;
  }
  if (comInitLibrary() != 0) {
    sclFreeLibrary();
    return 1;
  }
  std::setlocale(LC_ALL, "");
  plat::ResourceModule* privateTexts = sclLoadPrivateResources("%s/QnLangSC.so");
  std::string server;
  for (int i = 1; i < argc; ++i) server += std::string(i > 1 ? " " : "") + argv[i];
  int exitCode = 0;
  if (plat::ui::displayAvailable()) {
    LibraryIntegBuildHost host(privateTexts);
    exitCode = runWindowed(argc, argv, host, server);
  } else {
    LibraryIntegBuildHost host(privateTexts);
    ConsoleBuildView view;
    IntegBuildTask build(host, view);
    if (u32 rc = build.Start(server)) {
      ErrorMessage(kStartFailedFlags, rc, kStartFailedText, nullptr, nullptr, -1);
      exitCode = 1;
    } else {
      int stops = 0;
      while (!view.WaitClosed(std::chrono::milliseconds(100))) {
        if (g_signals > stops) {
          stops = g_signals;
          if (stops > 1) break;  // a second signal stops waiting for the server
          build.RequestStop();
        }
      }
      build.Stop();
      view.Summary();
    }
  }
  if (privateTexts) sclFreePrivateResources(privateTexts);
  comFreeLibrary();
  sclFreeLibrary();
  return exitCode;
}
