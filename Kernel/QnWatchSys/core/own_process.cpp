#include "Kernel/QnWatchSys/core/own_process.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/win/clock.h"

namespace qnwatch {

namespace {
constexpr i64 kFolderStampGrainSec = 2;
}  // namespace

OwnProcesses::OwnProcesses(std::string programFolder, u32 trustedOwner)
    : folder_(std::move(programFolder)), trustedOwner_(trustedOwner) {}

const std::vector<std::string>& OwnProcesses::programNames() {
  static const std::vector<std::string> names = {"QnEngine", "QnConsole",  "QnLite",
                                                 "Quarn32",  "QnSS30.scr", "QnFast32",
                                                 "QnResi32", "QnScan32",   "QnRefresh"};
  return names;
}

bool OwnProcesses::mayBeInstalled(const plat::FileIdentity& exe) const {
  i64 stampSec, stampNsec;
  plat::fileStampNow(stampSec, stampNsec);
  plat::FileIdentity folder;
  if (!plat::fileIdentity(folder_, folder)) return true;
  auto same = [](const plat::FileIdentity& a, const plat::FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
  };
  std::lock_guard<std::mutex> lock(knownLock_);
  if (!known_ || !same(folder, knownFolder_) || folder.changeSec != knownFolder_.changeSec ||
      folder.changeNsec != knownFolder_.changeNsec) {
    known_ = false;
    knownPrograms_.clear();
    for (const auto& name : programNames()) {
      const std::string path = folder_ + "/" + name;
      std::error_code ec;
      // A link's target may change without the folder changing.
      if (std::filesystem::is_symlink(path, ec)) return true;
      plat::FileIdentity installed;
      if (plat::fileIdentity(path, installed)) knownPrograms_.push_back(installed);
    }
    knownFolder_ = folder;
    // A change in the same tick of a coarse clock (down to two seconds) can leave the folder's
    // time stamp as it was: the programs read so are trusted only once it is older than that.
    known_ = folder.changeSec + kFolderStampGrainSec < stampSec ||
             (folder.changeSec + kFolderStampGrainSec == stampSec && folder.changeNsec < stampNsec);
  }
  for (const auto& installed : knownPrograms_)
    if (same(installed, exe)) return true;
  return false;
}

bool OwnProcesses::mayBeOwn(pid_t pid) const {
  if (folder_.empty()) return false;
  plat::FileIdentity exe;
  return plat::fileIdentity("/proc/" + std::to_string(pid) + "/exe", exe) && mayBeInstalled(exe);
}

Exemption OwnProcesses::QnWatchIsOwnProcess(pid_t pid, int pidfd) const {
  if (folder_.empty()) return Exemption::kNone;
  // Most processes are no program of the suite: their executable alone tells, without reading
  // their status or every installed program again.
  plat::FileIdentity exe;
  if (!plat::processHandleRunning(pidfd) ||
      !plat::fileIdentity("/proc/" + std::to_string(pid) + "/exe", exe) || !mayBeInstalled(exe))
    return Exemption::kNone;
  plat::ProcessImage image;
  if (!plat::processImage(pid, pidfd, image)) return Exemption::kNone;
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
