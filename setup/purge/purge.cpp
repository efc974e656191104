/*
 * Removes the suite's files, its registry entries or both, and reports what stayed behind.
 * PurgeMain parses the options and hands a TerminalUi to PurgeRun, which asks, deletes and reports
 * through the PurgeUi interface. PurgeFiles takes the folders from the machine hive and works only
 * in those that folderUsable accepts. One Outcome passes through the steps; once its remains list
 * has an entry, the registry is left alone, because a repeated run needs the folder paths stored
 * there.
 */
#include "setup/purge/purge.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/text.h"

namespace qn::purge {
namespace {

using removal::Folder;
using removal::Outcome;

// The suite's programs and modules as they stand in the program folder, for an installation whose
// manifest is gone.
const char* const kProgramFiles[] = {"QnEngine",
                                     "QnFaultRep",
                                     "QnProgSetup.so",
                                     "QnTaskSetup.so",
                                     "libQnSyncLink.so",
                                     "QnLogDump",
                                     "QnIntegDb1.so",
                                     "QnUnpack.so",
                                     "libQnCore.so",
                                     "QnRefresh",
                                     "QnIpSwitch",
                                     "QnStopper.so",
                                     "QnSupport",
                                     "libQnLink.so",
                                     "libQnrxRpc.so",
                                     "QnResi32",
                                     "QnScan32",
                                     "QnAssist.so",
                                     "QnIntegBuild",
                                     "QnForms.so",
                                     "QnConsole",
                                     "QnLite",
                                     "QnRemoval.so",
                                     "QnLangEn.so",
                                     "QnShared.so",
                                     "libQnSharedUi.so",
                                     "QnUiKit.so",
                                     "Qnrx32.so",
                                     "QnrxCtl.so",
                                     "QnrxStdUi.so",
                                     "libQnrxKer.so",
                                     "QnDosVdd.so",
                                     "QnLaunch32",
                                     "QnLangSC.so",
                                     "QnLangCfg.so",
                                     "QnTaskGen",
                                     "QnIniSeal",
                                     "QnInstCheck",
                                     "QnPurge",
                                     "QnUninstall",
                                     "QnPostInstall",
                                     "QnWatch",
                                     "QnSessionAgent",
                                     "QnMakeUpdate",
                                     "Quarn32.qdf",
                                     "Quarn32.ref",
                                     "ReadMe.txt",
                                     "Quarn32.log",
                                     "qn32_3.bmp",
                                     "qn32_s1.bmp",
                                     "libQnPlatformWin.so",
                                     "libQnPlatformRpc.so",
                                     "libQnPlatformRes.so",
                                     "libQnPlatformUi.so",
                                     "libQnPlatformConsole.so",
                                     "libQnPlatformScheduler.so",
                                     "install_manifest.txt"};

// Indexed by text id minus 10100, so the order is fixed: the first entry is 10100 and the tenth
// 10109. PurgeText checks the id against these bounds, which must change together with the number
// of entries.
const char* const kEnglish[] = {
    "This program deletes QUARN32 from registry.\nYou can choose to delete files/registry.",
    "OK",
    "Cancel",
    "Done. Everything about QUARN32 was deleted.",
    "Are you sure you want to delete everything about QUARN32?",
    "Sorry, you must have administrator rights to run this program!",
    "QnPurge 3.00",
    "Delete &registry values",
    "Delete &files",
    "Done. Everything about QUARN32 was deleted. Now you MUST REBOOT."};
// Must match kEnglish entry for entry, since the same index is used for both.
const char* const kCzech[] = {
    "Tento program odstraní QUARN32 z registru.\nMůžete zvolit odstranění souborů/registru.",
    "OK",
    "Storno",
    "Hotovo. Vše o QUARN32 bylo odstraněno.",
    "Opravdu chcete odstranit vše o QUARN32?",
    "Litujeme, ke spuštění tohoto programu potřebujete práva správce!",
    "QnPurge 3.00",
    "Odstranit hodnoty &registru",
    "Odstranit &soubory",
    "Hotovo. Vše o QUARN32 bylo odstraněno. Nyní MUSÍTE RESTARTOVAT."};

// The first variable that is set and not empty decides alone: LC_ALL=de_DE with LANG=cs_CZ gives
// English. Slovak locales get the Czech texts too.
bool czechLocale() {
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* l = std::getenv(v);
    if (l && *l) return std::strncmp(l, "cs", 2) == 0 || std::strncmp(l, "sk", 2) == 0;
  }
  return false;
}

// The folder when its value passes the checks; otherwise the reason is listed and "" returned.
std::string usable(const std::string& what, const std::string& value, Outcome& outcome) {
  // A folder the hive does not name is no failure: nothing is listed, so it does not hold back the
  // registry removal.
  if (value.empty()) return "";
  std::string why;
  if (removal::folderUsable(value, why)) {
    std::string p = value;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Without trailing slashes, so that PurgeFiles can append "/" and compare manifest paths:
    // "/opt/quarn32/" becomes "/opt/quarn32".
    return p;
  }
  // Counts as something that remains, so a refused folder also keeps the registry entries and
  // makes the exit code 2.
  outcome.remain(what + " folder " + value, "skipped: " + why);
  return "";
}

}  // namespace

PurgeOptions PurgeParseArgs(int argc, const char* const* argv) {
  PurgeOptions o;
  // Kept apart from o.registry, which is settled only after the loop: --files alone means files
  // only, --files --registry means both, and --yes alone means the registry.
  bool registryNamed = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--files") {
      o.files = true;
    } else if (a == "--registry") {
      registryNamed = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else {
      // An unknown argument does not stop the parsing, but PurgeMain then prints the usage and
      // deletes nothing, so a mistyped option cannot start a removal.
      o.help = true;
    }
  }
  // Nothing chosen: the registry only, as the dialog's defaults are.
  o.registry = registryNamed || !o.files;
  return o;
}

std::string PurgeText(u32 id) {
  // Keeps the index below within the tables; 10104, for example, gives index 4, the question.
  if (id < 10100 || id > 10109) return "Resource not found.";
  return (czechLocale() ? kCzech : kEnglish)[id - 10100];
}

void PurgeFiles(Outcome& outcome) {
  const removal::ProductFolders f = removal::readProductFolders();
  const std::string ro = usable("program", f.ro, outcome);
  // Has to come before the deletions, because stopping the suite runs QnSupport from this same
  // folder. When the program folder was missing or refused, ro is empty here.
  removal::stopSuite(ro, outcome);
  if (!ro.empty()) {
    Folder dir(ro);
    // What the installation recorded, where it lies directly in the program folder.
    for (const std::string& entry : dir.names()) {
      // names() returns its own list, so the deletions made inside this loop do not disturb the
      // iteration.
      if (entry != "install_manifest.txt") continue;
      FILE* m = std::fopen((ro + "/" + entry).c_str(), "r");
      char line[4096];
      while (m && std::fgets(line, sizeof line, m)) {
        std::string p(line);
        while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
        // With ro "/opt/quarn32", the line "/opt/quarn32/QnEngine" passes and yields "QnEngine".
        // "/opt/quarn32/help/a.htm" fails on its further slash, and "/opt/quarn32x/QnEngine" fails
        // because the compared prefix includes the slash after ro.
        if (p.size() > ro.size() + 1 && p.compare(0, ro.size() + 1, ro + "/") == 0 &&
            p.find('/', ro.size() + 1) == std::string::npos)
          dir.deleteFile(p.substr(ro.size() + 1), outcome);
      }
      if (m) std::fclose(m);
    }
    // Runs after a manifest pass too: deleteFile treats a missing file as success, so names
    // already deleted add nothing to the outcome. The manifest is in this list itself and so goes
    // only after it has been read.
    for (const char* name : kProgramFiles) dir.deleteFile(name, outcome);
    for (const char* lang : {"CZECH", "ENGLISH", "GERMAN", "FRENCH"})
      removal::removeLanguageFolder(dir, lang, outcome);
    removal::removeHelpFolder(dir, outcome);
  }
  if (const std::string rw = usable("data", f.rw, outcome); !rw.empty()) {
    Folder dir(rw);
    removal::removeDataFiles(dir, outcome);
    // The folder is still open through dir here, which on Linux does not prevent its removal.
    removal::removeFolderIfEmpty(rw, outcome);
  }
  if (const std::string log = usable("log", f.log, outcome); !log.empty()) {
    Folder dir(log);
    // Files outside these masks are left, and the folder then stays with them.
    for (const char* mask : {"*.log", "*.ori", "*.batch", "*.rpt"}) dir.deleteByMask(mask, outcome);
    removal::removeFolderIfEmpty(log, outcome);
  }
  if (const std::string dbf = usable("database", f.dbf, outcome); !dbf.empty()) {
    Folder dir(dbf);
    dir.deleteByMask("dbfInt1.*", outcome);
    removal::removeFolderIfEmpty(dbf, outcome);
  }
  removal::removeServiceUnits(ro, outcome);
  if (!ro.empty()) removal::removeFolderIfEmpty(ro, outcome);
}

void PurgeRegistry(Outcome& outcome) { removal::removeRegistryEntries(outcome); }

// Returns 1 when the caller is refused, 2 when something remained, and 0 both after a complete
// removal and when the question is answered with no.
int PurgeRun(const PurgeOptions& o, PurgeUi& ui) {
  // Only the machine's administrator removes the machine's installation; a hive named in the
  // environment is the caller's own.
  if (::geteuid() != 0 && !std::getenv("QUARN32_MACHINE_HIVE")) {
    ui.refuse(PurgeText(10105));
    return 1;
  }
  if (!ui.confirm(PurgeText(10104))) return 0;
  Outcome outcome;
  // Files first and the registry last, so a failed run can be repeated.
  if (o.files) PurgeFiles(outcome);
  // When only the registry was chosen, no step has run yet and remains is empty, so the removal
  // goes ahead. Entries in kept, such as the quarantine, are not failures and do not block it.
  if (o.registry && outcome.remains.empty()) PurgeRegistry(outcome);
  ui.finish(outcome, o.registry);
  return outcome.remains.empty() ? 0 : 2;
}

namespace {

// The terminal side of PurgeRun. It borrows both streams and never closes them; the input may be
// null, which counts as no answer.
class TerminalUi final : public PurgeUi {
 public:
  TerminalUi(bool yes, std::FILE* in, std::FILE* out) : yes_(yes), in_(in), out_(out) {}
  void refuse(const std::string& text) override { std::fprintf(out_, "%s\n", text.c_str()); }
  bool confirm(const std::string& question) override {
    if (yes_) return true;
    std::fprintf(out_, "%s [y/N] ", question.c_str());
    // The prompt ends without a newline, so it could otherwise stay in the buffer while the
    // program already waits for input.
    std::fflush(out_);
    char answer[16] = {};
    // Only the first character counts, so "yes" is accepted as well; an empty line, end of input
    // or a read error means no.
    return in_ && std::fgets(answer, sizeof answer, in_) && (answer[0] == 'y' || answer[0] == 'Y');
  }
  // Kept items are listed in either case, but the closing "Done" text is printed only when nothing
  // remains.
  void finish(const Outcome& outcome, bool registryKept) override {
    for (const auto& k : outcome.kept) std::fprintf(out_, "kept: %s\n", k.c_str());
    if (!outcome.remains.empty()) {
      for (const auto& r : outcome.remains) std::fprintf(out_, "remains: %s\n", r.c_str());
      if (registryKept)
        std::fprintf(out_, "registry entries kept, so the removal can be run again\n");
      return;
    }
    std::fprintf(out_, "%s\n", PurgeText(10103).c_str());
  }

 private:
  bool yes_;
  std::FILE* in_;
  std::FILE* out_;
};

}  // namespace

// The title and the description come before the help test, so the usage line appears below them.
// With help set the function returns before the question, even if --yes was given too.
int PurgeMain(int argc, const char* const* argv, std::FILE* in, std::FILE* out) {
  PurgeOptions o = PurgeParseArgs(argc, argv);
  std::fprintf(out, "%s\n\n%s\n\n", PurgeText(10106).c_str(), PurgeText(10100).c_str());
  if (o.help) {
    std::fprintf(out, "QnPurge [--files] [--registry] [--yes]\n");
    return 0;
  }
  TerminalUi ui(o.yes, in, out);
  return PurgeRun(o, ui);
}

}  // namespace qn::purge
