// Reaching a file by an absolute name without following a link anywhere on the way: an action
// decided on one file cannot be led to another by a folder or file swapped for a link since.
#pragma once
#include <string>

#include "platform/win/file.h"
#include "platform/win/types.h"

namespace qn {

// "/dir/name" into its folder and name; false unless the name is one plain name (not empty, "."
// or "..").
bool splitPath(const std::string& path, std::string& folder, std::string& name);

// The folder `dir` (absolute) reached without following a link; its last part open for reading.
// 0, 5 for a link on the way, 87 for "..", or the error.
u32 openFolderNoLinks(const std::string& dir, plat::File& out);

// The file `path` (absolute) opened with `flags` (O_NOFOLLOW and O_CLOEXEC added) in its folder
// reached as above. 0, 5 for a link on the way or as the name, 87 for a bad name, or the error.
u32 openFileNoLinks(const std::string& path, int flags, plat::File& out);

}  // namespace qn
