// Whole disks of this machine, numbered as physical drives: disk 0 is the disk that holds "/",
// the other block disks follow in name order (loop, RAM and compressed-RAM devices are left out).
#pragma once
#include <string>
#include <vector>

namespace plat {

// Device paths ("/dev/vda", ...); empty when /sys/block cannot be read.
std::vector<std::string> physicalDisks();

}  // namespace plat
