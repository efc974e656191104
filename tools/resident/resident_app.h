// QnResi32's one pass: credentials, connection, optional server lookup, login, task list, then
// start the named resident task, stop the running one, or report which one runs. Messages are
// QnShared's message boxes with the language module's texts.
#pragma once
#include "tools/resident/resident_args.h"

namespace qn::resident {

// The server's answers for a server the lookup could not find.
inline constexpr u32 kServerNotFound = 0x7FE06000u;

// Runs the program; the exit code: 0 done, 2 the task was not found, otherwise the failure's code.
int runResident(const ResidentArgs& args);

}  // namespace qn::resident
