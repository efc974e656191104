/*
 * Turns the command line into a command and runs it between the start and the close of the core
 * library. Parsing yields the command and, for kill, a wait in milliseconds; SupportMain then acts
 * through the SupportActions it was given, whose defaults reach the server control and stdout. The
 * definitions report needs the header first, and a failure there replaces the whole report with
 * one message that carries the error code.
 */
#include "maint/support/support.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/pe_resource.h"
#include "core/qdf.h"
#include "core/server_control.h"
#include "core/startup.h"
#include "core/version_info.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"

namespace qn::support {
namespace {

constexpr u32 kDefaultWaitS = 20;
constexpr long long kMaxWaitS = 3600;

template <class... Args>
std::string format(const char* fmt, Args... args) {
  return plat::formatString(511, fmt, args...);
}

// The number after "kill": 0 (the default wait) when there is none; otherwise clamped to an hour
// so that neither an overflowing nor a negative number waits for ever.
u32 killWaitMs(const std::string& text) {
  long long seconds = 0;
  // Offset 5 skips "kill" and the blank. For "killupdate" the rest is "pdate", which holds no
  // number, so the result is 0 and the default wait applies.
  if (text.size() > 5) {
    errno = 0;
    seconds = std::strtoll(text.c_str() + 5, nullptr, 10);
    // On overflow strtoll returns its largest or smallest value, so the sign still tells which
    // limit to use.
    if (errno == ERANGE) seconds = seconds < 0 ? 1 : kMaxWaitS;
  }
  if (seconds == 0) return kDefaultWaitS * 1000;
  if (seconds < 1) seconds = 1;
  // Limited before the multiplication: 4294968 s would be 4294968000 ms, more than a u32 holds.
  if (seconds > kMaxWaitS) seconds = kMaxWaitS;
  return static_cast<u32>(seconds * 1000);
}

// Bullet of the information lines.
constexpr const char* kBullet = "\u00B7";

// fmt must take the bullet as a string and then four unsigned numbers. Each dword holds two of
// them: 0x00010002 gives 1 and 2.
std::string versionLine(const std::string& file, u32 which, const char* fmt) {
  u32 high = 0, low = 0;
  if (aGetVersionNumber(file.c_str(), which, &high, &low) != 0)
    return format("%sNo product version information found...\n", kBullet);
  return format(fmt, kBullet, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

}  // namespace

ParsedCommand SupportParse(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested before "kill", which "killserver" also begins with. The first two words may stand
  // anywhere, but "kill" must open the text, so "xkill" is no command.
  if (text.find("killserver") != std::string::npos) return {SupportCommand::KillServer, 0};
  if (text.find("qdfinfo") != std::string::npos) return {SupportCommand::QdfInfo, 0};
  if (text.rfind("kill", 0) == 0) return {SupportCommand::Kill, killWaitMs(text)};
  return {};
}

std::string SupportQdfInfo() {
  std::string file = qdfFindFile();
  if (file.empty()) file = QDF_FILE_NAME;
  u8 header[QDF_HEADER_SIZE] = {};
  u32 rc = orxReadQDFHeader(header, sizeof header);
  if (rc == kErrResourceTypeNotFound || rc == kErrResourceNameNotFound)
    return format("Can not find QDF data in file %s (%u)", file.c_str(), rc);
  if (rc == kErrResourceDataNotFound || rc == 13 || rc == 234)
    return format("Can not load QDF data in file %s (%u)", file.c_str(), rc);
  if (rc) return format("Can not load QDF file %s (%u)", file.c_str(), rc);
  const u8* h = header + 4;  // the decoded header follows the length dword
  std::string text = "Virus Definitions was successfuly found\n\nQDF Header info\n";
  // The mask drops the top bit of the third part: 0x8001 prints as 1.
  text += format("%sVersion is %x.%x.%x\n", kBullet, h[1], h[0], plat::loadLe16(h + 2) & 0x7FFF);
  // The precision stops the read after ten characters, so the field needs no closing zero.
  text += format("%sCompiling date is %.10s\n", kBullet, reinterpret_cast<const char*>(h + 4));
  text += format("%sNumber of strigs %u = %u + %u\n\n", kBullet, plat::loadLe16(h + 18),
                 plat::loadLe16(h + 22), plat::loadLe16(h + 24));
  text += "QDF File info\n";
  text += versionLine(file, 0, "%sProduct version is %u.%02u.%02u.%04u\n");
  text += versionLine(file, 1, "%sFile version is %u.%02x.%02x.%04x\n");
  return text;
}

SupportActions SupportDefaultActions() {
  SupportActions a;
  a.stopServer = [](bool wait, u32 ms) { return orxStopServer(wait, ms); };
  a.stopClients = [] { return orxStopClients(); };
  a.show = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  return a;
}

u32 SupportMain(int argc, const char* const* argv, const SupportActions& actions) {
  u32 init = qncoreInitialize(nullptr, false, nullptr);
  ParsedCommand cmd = SupportParse(argc, argv);
  u32 rc = 0;
  switch (cmd.command) {
    case SupportCommand::KillServer:
      rc = actions.stopServer(false, 0);
      break;
    case SupportCommand::QdfInfo:
      actions.show(SupportQdfInfo());
      break;
    case SupportCommand::Kill:
      // The clients go first and their result is dropped; the exit code speaks for the server
      // alone.
      actions.stopClients();
      rc = actions.stopServer(true, cmd.waitMs);
      break;
    case SupportCommand::None:
      break;
  }
  // The command runs even when the start failed, but only a successful start is closed.
  if (init == 0) qncoreClose(false);
  return rc;
}

}  // namespace qn::support
