// A stand-in program for service and server-control tests. Its command line goes to aService
// (the service switches, or anything else for a plain run). Settings come from the environment:
//   QN_STUB_INIT_FAIL=1  the service's init callback answers false
//   QN_STUB_MARK=path    the main callback creates this file when it starts: "main", then what
//                        its standard input, output and error are, a line each, then "own
//                        session" when it leads a session, else "caller's session"
//   QN_STUB_READY_MS=n   behave as the scanning server: open the shared record as the server,
//                        create "q32Engin.evt" and signal it after n ms (-1: never); end once
//                        StopServerRequest is set
// The main callback runs until the stop callback (or SIGTERM) asks it to end. "/PendingFileOps"
// carries out the queued file operations, as the server program does.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/qncore.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "platform/win/named_object.h"

namespace {

std::atomic<bool> gStop{false};

void onStop() { gStop = true; }

bool onInit() { return std::getenv("QN_STUB_INIT_FAIL") == nullptr; }

bool stopRequested() {
  return gStop || (globalServerCfg && qnscfgIsFlags(SrvFlag::StopServerRequest));
}

void runMain() {
  if (const char* mark = std::getenv("QN_STUB_MARK")) {
    std::ofstream out(mark);
    out << "main\n";
    for (int fd = 0; fd < 3; ++fd) {
      std::error_code ec;
      out << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string()
          << "\n";
    }
    out << (::getsid(0) == ::getpid() ? "own session\n" : "caller's session\n");
  }
  const char* ready = std::getenv("QN_STUB_READY_MS");
  std::unique_ptr<plat::NamedEvent> event;
  if (ready) {
    // The record first: a stop request made once the event exists is then never cleared by the
    // server's own start-up.
    if (qncoreInitialize(nullptr, true, nullptr) != 0) return;
    event = plat::NamedEvent::create(qn::kServerEventName, true, false);
    if (!event) return;
  }
  const auto start = std::chrono::steady_clock::now();
  const int readyMs = ready ? std::atoi(ready) : -1;
  while (!stopRequested()) {
    if (event && readyMs >= 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(readyMs))
      event->set();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (event) {
    event->reset();
    qnscfgDelFlags(SrvFlag::StopServerRequest | SrvFlag::StopClientsRequest);
    qncoreClose(true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd;
  for (int i = 1; i < argc; ++i) cmd += (i > 1 ? " " : "") + std::string(argv[i]);
  if (cmd == "/PendingFileOps") return static_cast<int>(aRunPendingFileOperations() & 0xFF);
  SServiceData data{};
  data.serviceName = kServerServiceName;
  data.commandLine = cmd.c_str();
  data.dependencies = "RpcSs";
  data.mainCallback = runMain;
  data.stopCallback = onStop;
  data.shutdownCallback = onStop;
  data.initCallback = onInit;
  return static_cast<int>(aService(&data) & 0xFF);
}
