#include "Kernel/QnWatchSys/core/own_process.h"

#include <sys/stat.h>

namespace qnwatch {

OwnProcesses::OwnProcesses(std::string programFolder, u32 trustedOwner)
    : folder_(std::move(programFolder)), trustedOwner_(trustedOwner) {}

const std::vector<std::string>& OwnProcesses::programNames() {
  static const std::vector<std::string> names = {"QnEngine", "QnConsole",  "QnLite",
                                                 "Quarn32",  "QnSS30.scr", "QnFast32",
                                                 "QnResi32", "QnScan32",   "QnRefresh"};
  return names;
}

Exemption OwnProcesses::QnWatchIsOwnProcess(pid_t pid, int pidfd) const {
  plat::ProcessImage image;
  if (folder_.empty() || !plat::processImage(pid, pidfd, image)) return Exemption::kNone;
  for (const auto& name : programNames()) {
    plat::FileIdentity installed;
    if (!plat::fileIdentity(folder_ + "/" + name, installed)) continue;
    if (installed.device != image.exe.device || installed.inode != image.exe.inode) continue;
    if (!S_ISREG(installed.mode) || installed.owner != trustedOwner_ ||
        (installed.mode & (S_IWGRP | S_IWOTH)))
      return Exemption::kNone;
    return image.uid == 0 && image.euid == 0 ? Exemption::kFull : Exemption::kNoticesOnly;
  }
  return Exemption::kNone;
}

}  // namespace qnwatch
