#include "engine/session_end.h"

namespace qn::engine {

bool FindMediumInDrive(const MediumProbe& probe, char& letter) {
  if (probe.qnrxKey("CheckFloppies", 1) != 0 && probe.diskInDrive('A')) {
    letter = 'A';
    return true;
  }
  const bool cdrom = probe.qnrxKey("CheckCDROM", 1) != 0;
  const bool removable = probe.qnrxKey("CheckRemovables", 0) != 0;
  if (!cdrom && !removable) return false;
  // B: is never looked at; a drive of the map after it holds a medium when it is mounted.
  for (char l = 'C'; l <= 'Z'; ++l) {
    for (const plat::Drive& d : probe.drives) {
      if (d.letter != l || d.mountPoint.empty()) continue;
      if ((removable && d.type == plat::kDriveRemovable) ||
          (cdrom && d.type == plat::kDriveCdRom)) {
        letter = l;
        return true;
      }
    }
  }
  return false;
}

bool QnEngineQueryEndSession(const SessionEndSteps& steps) {
  char letter = 0;
  if (steps.findMedium(letter)) {
    steps.warnDiskette(letter);
    return true;
  }
  if (steps.runsAsService()) return false;
  steps.setSessionEnding();
  steps.stopResidents();
  steps.stopClientsAndServer();
  return false;
}

}  // namespace qn::engine
