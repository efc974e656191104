// QnInstCheck: tells an installer script by its exit code whether the suite is installed and
// current (0), or not (9, after starting the given command). 99: bad arguments; 98: the command
// could not be started.
#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "platform/win/types.h"

namespace qn::instcheck {

using Version = std::array<u16, 4>;

// Up to four decimal numbers separated by '.' or ',' (each separator may be followed by blanks);
// missing numbers are 0. Nothing when the text is not such a version or a number passes 65535.
std::optional<Version> parseVersion(std::string_view text);
// The wanted version of the command line: a single number N means 3.0.N.0.
std::optional<Version> parseWantedVersion(std::string_view text);

int InstCheckMain(int argc, const char* const* argv);

}  // namespace qn::instcheck
