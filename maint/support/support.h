// QnSupport: stops the suite ("kill", "killserver") or shows the definitions header ("qdfinfo").
#pragma once
#include <functional>
#include <string>

#include "platform/win/types.h"

namespace qn::support {

enum class SupportCommand { None, KillServer, QdfInfo, Kill };

struct ParsedCommand {
  SupportCommand command = SupportCommand::None;
  u32 waitMs = 0;  // Kill only
};

// The command of the arguments after the program name, joined with blanks and lower-cased.
ParsedCommand SupportParse(int argc, const char* const* argv);

// The definitions-header text shown by "qdfinfo" (every failure becomes the text).
std::string SupportQdfInfo();

// What the commands act through; tests replace them.
struct SupportActions {
  std::function<u32(bool wait, u32 timeoutMs)> stopServer;
  std::function<u32()> stopClients;
  std::function<void(const std::string& text)> show;
};
SupportActions SupportDefaultActions();

// The whole run: QnCore set up around the command. The result is the exit code: the stop
// result for the stop commands, else 0.
u32 SupportMain(int argc, const char* const* argv, const SupportActions& actions);

}  // namespace qn::support
