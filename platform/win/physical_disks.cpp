/*
 * Lists the machine's whole disks from sysfs, sorted by name, then moves the one holding the root
 * file system to the front. If that disk cannot be determined, plain name order stays.
 */
#include "platform/win/physical_disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plat {
namespace {

bool ignored(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Name of the whole disk that holds "/" ("" when it is no block device, e.g. an overlay).
std::string rootDisk() {
  struct stat st {};
  if (::stat("/", &st) != 0) return {};
  std::error_code ec;
  fs::path dev = fs::canonical(
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
      ec);
  if (ec) return {};
  // A partition's directory lies inside its disk's: .../sda/sda1 contains a "partition" file, so
  // the parent gives sda.
  if (fs::exists(dev / "partition", ec)) dev = dev.parent_path();
  return dev.filename().string();
}

}  // namespace

std::vector<std::string> physicalDisks() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    std::string n = e.path().filename().string();
    if (!ignored(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::string root = rootDisk();
  // Moves only the root disk and keeps the order of the rest: sda, sdb, vda with root vda becomes
  // vda, sda, sdb.
  if (auto it = std::find(names.begin(), names.end(), root); it != names.end())
    std::rotate(names.begin(), it, it + 1);
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back("/dev/" + n);
  return out;
}

}  // namespace plat
