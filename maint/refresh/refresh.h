// QnRefresh: one run brings one update kind (or one install) in: fetch the update, its stamp and
// its signature, accept them only when the stamp is newer and the signature holds, then carry out
// the package or hand the users or tasks file to the running server, and record the stamp.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::refresh {

inline constexpr u32 RC_UPDATE_REFUSED = 34537;
inline constexpr u32 kErrServiceNotActive = 1062;
inline constexpr int kKindCount = 6;
// Section of each kind; kind 2 has none.
const char* kindSection(int kind);

struct RefreshCommand {
  int kind = -1;        // update run of this kind
  bool install = false;  // install run from address
  bool gui = false;
  std::string address, working, keep;
};

// Arguments after the program name; values keep their case. 87 when they hold no command.
u32 parseRefreshArguments(const std::vector<std::string>& args, RefreshCommand& out);

// The stamp file's source: the update source with the extension of its last name part replaced
// by "tm" (added when it has none).
std::string stampSourceFor(const std::string& source);

struct RefreshOptions {
  u32 runWaitMs = 10 * 60 * 1000;
};

// A whole run; its result (also left in dwLastUpdateResult), and in outcome its words.
u32 runRefresh(const RefreshCommand& cmd, const RefreshOptions& options = {},
               std::string* outcome = nullptr);

int refreshMain(int argc, char** argv);

}  // namespace qn::refresh
