// The suite's own processes are not checked, so the scanner is never stopped by its own
// protection. A process counts as one only when the file it runs is one of the installed programs
// (the same device and inode as the file in the program folder), and that file belongs to the
// trusted account and nobody else may write it. A copy of a program elsewhere, or a process that
// merely took a program's name, is not exempt. Processes of other accounts than root are exempt
// from notices only: their owner could put code into them.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/process_image.h"

namespace qnwatch {

enum class Exemption { kNone, kNoticesOnly, kFull };

class OwnProcesses {
 public:
  // programFolder: the installed program folder (RO); trustedOwner: the account the installed
  // files must belong to (root in an installed system).
  OwnProcesses(std::string programFolder, u32 trustedOwner = 0);

  // The names of the installed programs that are exempt.
  static const std::vector<std::string>& programNames();

  // QnWatchIsOwnProcess for the process pid behind pidfd.
  Exemption QnWatchIsOwnProcess(pid_t pid, int pidfd) const;
  // False when the file pid runs is none of the installed programs: a look at that file alone,
  // without a handle on the process, rules most processes out before QnWatchIsOwnProcess.
  bool mayBeOwn(pid_t pid) const;

 private:
  // False only when no installed program is the file exe: known from the programs' identities as
  // last read, while the folder has not changed since (any entry added, removed or renamed in it
  // changes it) and none of them is a link.
  bool mayBeInstalled(const plat::FileIdentity& exe) const;

  std::string folder_;
  u32 trustedOwner_;
  mutable std::mutex knownLock_;
  mutable bool known_ = false;
  mutable plat::FileIdentity knownFolder_;
  mutable std::vector<plat::FileIdentity> knownPrograms_;
};

}  // namespace qnwatch
