// The program's SuiteControl: QnStopper for the suite's processes, "QnSupport kill" started with an
// argv vector, QnLink's server start and stop, the settings through the ini access (ciphered when
// the file is), and QnSyncLink restarted in place (its start reads the setting again; nothing
// relies on a module being unloaded).
#pragma once
#include "tools/ipswitch/ip_switch.h"

namespace ipswitch {

class ProcessSuiteControl final : public SuiteControl {
 public:
  // The client library's start (sclInitLibrary); 0 or its error.
  u32 start();
  ~ProcessSuiteControl() override;

  u32 isSuiteRunning() override;
  void runSupportKill() override;
  void waitOneSecond() override;
  u32 stopServer() override;
  u32 stopProcesses() override;
  bool settingsWritable() override;
  bool writeSetting(const char* value) override;
  int readSetting(int def) override;
  u32 rebindLibraries() override;
  u32 startServer() override;

 private:
  bool started_ = false;
};

}  // namespace ipswitch
