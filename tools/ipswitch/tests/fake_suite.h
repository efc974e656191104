// A suite for the controller's tests: notes each call, stops after a number of polls (or never),
// and writes, rebinds and starts as told.
#pragma once
#include <cstdlib>
#include <string>

#include "tools/ipswitch/ip_switch.h"

namespace ipswitch {

class FakeSuite : public SuiteControl {
 public:
  bool running = false;
  int stopsAfterPolls = 0;  // polls until the suite is gone after the kill; -1: never
  bool writable = true, writeOk = true;
  u32 rebindRc = 0;
  int value = 1;
  std::string calls;

  u32 isSuiteRunning() override {
    if (running && killed && stopsAfterPolls >= 0 && polls >= stopsAfterPolls) running = false;
    return running ? kSuiteRunning : 0;
  }
  void runSupportKill() override {
    killed = true;
    calls += "kill ";
  }
  void waitOneSecond() override {
    ++polls;
    calls += "wait ";
  }
  u32 stopServer() override {
    calls += "stop ";
    return 0;
  }
  u32 stopProcesses() override {
    calls += "hard ";
    running = false;
    return 0;
  }
  bool settingsWritable() override { return writable; }
  bool writeSetting(const char* v) override {
    calls += std::string("write") + v + " ";
    if (writeOk) value = std::atoi(v);
    return writeOk;
  }
  int readSetting(int) override { return value; }
  u32 rebindLibraries() override {
    calls += "rebind ";
    return rebindRc;
  }
  u32 startServer() override {
    calls += "start ";
    running = true;
    return 0;
  }

 private:
  bool killed = false;
  int polls = 0;
};

}  // namespace ipswitch
