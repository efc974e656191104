// What the server does when the desktop session it runs in, or the machine, ends (the window
// message's work on Windows): with a medium in a watched drive the user is warned of the
// diskette; otherwise, unless the server runs as a service, the session is marked ending, the
// residents stop and the clients and then the server are asked to stop. Here nothing can be
// refused: logind's delay lock only holds the end while this runs.
#pragma once
#include <functional>
#include <vector>

#include "platform/win/drive_map.h"
#include "platform/win/types.h"

namespace qn::engine {

// Where a medium is looked for: [Qnrx] CheckFloppies (default 1) for A:, CheckCDROM (default 1)
// and CheckRemovables (default 0) for the drives after B: (a mounted one holds a medium).
struct MediumProbe {
  std::function<int(const char* key, int def)> qnrxKey;
  std::function<bool(char letter)> diskInDrive;  // A:
  std::vector<plat::Drive> drives;
};
// The first drive with a medium; false when none.
bool FindMediumInDrive(const MediumProbe& probe, char& letter);

struct SessionEndSteps {
  std::function<bool(char& letter)> findMedium;
  std::function<void(char letter)> warnDiskette;
  std::function<bool()> runsAsService;
  std::function<void()> setSessionEnding;
  std::function<void()> stopResidents;
  std::function<void()> stopClientsAndServer;
};
// The end of the session: true when a medium was found (the warning was shown instead).
bool QnEngineQueryEndSession(const SessionEndSteps& steps);

}  // namespace qn::engine
