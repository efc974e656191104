// Whole-file read of the server's data files, and where an update file may lie.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::security {

// Reads a whole file; 0 or the Win32 error.
u32 readWholeFile(const std::string& path, std::vector<u8>& out);
// True when path names an existing regular file inside folder (both resolved, links followed).
bool regularFileInside(const std::string& path, const std::string& folder);

}  // namespace qn::security
