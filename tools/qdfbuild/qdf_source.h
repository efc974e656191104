// The text source of the definitions (see README.md for its statements).
#pragma once
#include <string>

#include "tools/qdfbuild/qdf_writer.h"

namespace qdfbuild {

// Parses `text`; `baseDir` resolves "@file" parts. Returns "" or "line N: what is wrong".
std::string parseSource(const std::string& text, const std::string& baseDir, Definitions* defs);

}  // namespace qdfbuild
