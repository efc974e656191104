// QnScan32: scans through the local scanning server from the command line. On a terminal it draws
// the full-screen console window and asks what to do with infected objects; without a terminal,
// or with the automatic option, it prints plain lines and asks nothing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/sync/client_text.h"
#include "core/exit_status.h"
#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "tools/cmdscan/cmd_scanner.h"
#include "tools/cmdscan/console_view.h"
#include "tools/cmdscan/library_host.h"
#include "tools/cmdscan/plain_view.h"

namespace {

constexpr u32 kCheckWarning = 0x7FE01007u;
constexpr u32 kShownErrors = 0x7FE00000u;
constexpr int kKeySliceMs = 100;
// How long the end of a run waits for another answer to an action the server put off.
constexpr std::chrono::seconds kPutOffQuiet{30};

volatile std::sig_atomic_t g_signals = 0;

void onSignal(int) { g_signals = g_signals + 1; }

void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A terminal closed under the scan ends it the same way: the run's own files go with it.
  sigaction(SIGHUP, &sa, nullptr);
}

// Shows nothing; the program picks its real view once the command line is known.
class NoView : public PlainView {
 public:
  NoView() : PlainView(nullptr, nullptr) {}
};

std::string currentFolder() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

// Codes a caller of the program expects; anything else is a failure worth a line of text.
bool documentedOutcome(u32 code) {
  switch (code) {
    case kExitInfectedLeft:
    case kExitClean:
    case kExitInfectedMemory:
    case kExitInfectedFiles:
    case kExitNotAllChecked:
    case kExitTaskUnknown:
    case kExitBadArgument:
    case kExitPreview:
    case kExitVirusList:
    case kExitHelp:
      return true;
    default:
      return false;
  }
}

// The main thread until the run is over: keys from the terminal into the queue (Esc asks to
// stop), or with plain output progress lines; a stop signal stops the task, a second one stops
// waiting.
void WaitForEnd(CCmdScanner& scanner, CConsoleWindow* window, PlainView* plain) {
  int stops = 0;
  while (!scanner.finished().isSet()) {
    if (g_signals > stops) {
      stops = g_signals;
      if (stops > 1) return;
      scanner.RequestStop(false);
    }
    if (window) {
      u16 key = 0;
      if (!window->ReadKey(key, kKeySliceMs)) continue;
      if (key == kKeyEscape && !(scanner.flags() & kScanVirusList)) scanner.RequestStop(true);
      scanner.keys().push(key);
    } else {
      if (scanner.finished().waitFor(kKeySliceMs * 2)) break;
      if (plain) plain->progress();
    }
  }
}

u32 CmdScanMain(const std::vector<std::string>& args) {
  if (u32 r = sclInitLibrary(true)) {
    std::fprintf(stderr, "QnScan32: %s\n", sclInitFailureText(r).c_str());
    return r;
  }
  if (u32 r = comInitLibrary()) {
    sclFreeLibrary();
    return r;
  }
  std::setlocale(LC_ALL, "");
  plat::ResourceModule* privateTexts = sclLoadPrivateResources("%s/QnLangSC.so");
  u32 code = 0;
  bool said = false;  // the failure has been shown already
  {
    LibraryHost host(privateTexts);
    const u32 check = comCheck();
    if (check != 0 && check != kCheckWarning) code = check;

    NoView none;
    CCmdScanner scanner(host, none);
    g_pScanner = &scanner;
    const ParseOutcome parsed =
        code ? ParseOutcome{}
             : scanner.ParseArguments(args, {currentFolder(), orxGetLOGFolder(), orxGetRWFolder()});

    auto text = [&host](u32 id) { return host.Text(id); };
    auto errorText = [&host](u32 id) { return host.ErrorString(id, 0); };
    PlainView plain(text, errorText, stdout, stderr, ::isatty(STDERR_FILENO));
    QueueKeySource keySource(scanner.keys());
    std::unique_ptr<CConsoleWindow> window;
    std::unique_ptr<ConsoleView> console;
    const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (terminal && !(scanner.flags() & kScanAutomatic)) {
      window = std::make_unique<CConsoleWindow>(
          [&host](u32 id) -> std::optional<std::string> {
            std::string t = host.Text(id);
            if (t.empty()) return std::nullopt;
            return t;
          },
          &keySource, scanner.letters(),
          [&scanner] { return (scanner.flags() & kScanQuiet) != 0; });
      // A terminal the window cannot drive gets plain lines like a pipe does.
      if (window->Open(orxGetVersion()) == 0)
        console = std::make_unique<ConsoleView>(*window, text, errorText);
      else
        window.reset();
    }
    ScanView& view = console ? static_cast<ScanView&>(*console) : plain;
    scanner.setView(view);
    catchStopSignals();

    if (check == kCheckWarning) {
      std::string warning = host.Text(kTextUnsupportedSystem);
      const size_t tab = warning.find('\t');
      if (tab != std::string::npos) warning.erase(0, tab + 1);
      view.error(warning);
    }
    if (!code && parsed.code) {
      code = parsed.code;
      if (code == kExitHelp)
        view.help();
      else if (code == kExitPreview)
        scanner.ShowPreview();
      else if (!parsed.error.empty())
        view.error(parsed.error);
    } else if (!code) {
      code = scanner.Run(nullptr);
      // A failure before the scan whose number reads as a scan's outcome (2: a file not found)
      // is shown and ends as a failure, never as "infected" or "not everything checked".
      if (code == kExitInfectedMemory || code == kExitInfectedFiles || code == kExitNotAllChecked) {
        std::string reason;
        GetWin32ErrorString(code, &reason);
        view.error(reason.empty() ? plat::formatText("error %u", {code}) : reason);
        code = kExitFailure;
        said = true;
      }
      if (code == 0) {
        WaitForEnd(scanner, window.get(), console ? nullptr : &plain);
        // A stop signal (before or during the wait) ends it: what is left is said not done.
        scanner.SettlePutOff(kPutOffQuiet, [] { return g_signals > 0; });
        plain.endProgress();
        scanner.ShowSummary();
        code = scanner.ExitCode();
        said = scanner.failureShown();
      }
    }
    scanner.Finish();
    if (!documentedOutcome(code) && !said) {
      std::string reason;
      GetWin32ErrorString(code, &reason);
      if (reason.empty()) reason = plat::formatText("error %u", {code});
      if (window && code >= kShownErrors) {
        std::string box = "QnScan32: " + reason + "\n" + host.Text(kTextSeriousError);
        CConsoleWindow::WrapText(box, window->width() - 4);
        window->MessageBox(box, FrameStyle::kSingle, nullptr, kAttrError, kRowCentered);
      }
      if (window) window->Close();
      std::fprintf(stderr, "QnScan32: %s\n", reason.c_str());
    }
    if (window) window->Close();
    g_pScanner = nullptr;
  }
  sclFreePrivateResources(privateTexts);
  comFreeLibrary();
  sclFreeLibrary();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  u32 code;
  try {
    code = CmdScanMain(args);
  } catch (...) {
    code = kExitFailure;
  }
  return qnExitStatus(code);
}
