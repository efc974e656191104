// The process walk behind the stopper's exports.
#pragma once
#include <string>
#include <vector>

#include "platform/win/process_list.h"

namespace qn::stopper {

// Program names of the suite, as they stand in the program folder.
extern const char* const QnStopperProcessTable[16];

class CProcessApi {
 public:
  // Chooses the program folder: [HKLM\Software\Orlex Software\Quarn32] ROPath, else the folder
  // this module was loaded from. 0, or 2 when neither is known.
  u32 Load();
  // Lists the processes and keeps the suite's. 0 or the listing's error.
  u32 Collect();
  // True when the file of a process makes it one of the suite's (the server is remembered).
  bool Classify(const plat::ListedProcess& process);

  const std::string& folder() const { return folder_; }
  const plat::ProcessList& kept() const { return list_; }
  bool serverFound() const { return serverFound_; }

 private:
  std::string folder_;
  plat::ProcessList list_;
  bool serverFound_ = false;
};

// SIGTERM to every kept process, up to termWaitMs for them to end (so the server can save), then
// SIGKILL to the rest. True when every one ended.
bool stopKept(const plat::ProcessList& list, int termWaitMs);

}  // namespace qn::stopper
