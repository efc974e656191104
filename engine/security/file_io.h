// Whole-file read and crash-safe replace for the server's data files.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::security {

// Reads a whole file; 0 or the Win32 error.
u32 readWholeFile(const std::string& path, std::vector<u8>& out);
// Replaces path with data: writes a temporary file in the same folder, flushes it to disk,
// copies the old file to the same name with the backup extension, and renames the new file over
// the old one. A crash at any point leaves either the old or the new file whole. 0 or the error.
u32 replaceFileAtomically(const std::string& path, const std::vector<u8>& data,
                          const std::string& backupExtension);

// True when path names an existing regular file inside folder (both resolved, links followed).
bool regularFileInside(const std::string& path, const std::string& folder);

}  // namespace qn::security
