// A stand-in program for service and server-control tests. Its command line goes to aService
// (the service switches, or anything else for a plain run). Settings come from the environment:
//   QN_STUB_INIT_FAIL=1  the service's init callback answers false
//   QN_STUB_MARK=path    the main callback creates this file when it starts
// The main callback runs until the stop callback (or SIGTERM) asks it to end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/qncore.h"

namespace {

std::atomic<bool> gStop{false};

void onStop() { gStop = true; }

bool onInit() { return std::getenv("QN_STUB_INIT_FAIL") == nullptr; }

void runMain() {
  if (const char* mark = std::getenv("QN_STUB_MARK")) std::ofstream(mark) << "main\n";
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd;
  for (int i = 1; i < argc; ++i) cmd += (i > 1 ? " " : "") + std::string(argv[i]);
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
