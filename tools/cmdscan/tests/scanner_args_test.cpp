// The command line: targets, options and their letters (from the private language module),
// conflicts and bad arguments, and the task that is made from them.
#include <gtest/gtest.h>

#include "tools/cmdscan/tests/scanner_fakes.h"

using namespace scantest;

namespace {

// Checks how command-line arguments become flags, targets, texts and exit codes, without starting
// a scan. Each case goes through parse(), which builds a new scanner on a fake host and a
// recording view and keeps the outcome's code and error text beside them. The table test compares
// whole flag words; the other tests look at the texts behind options, at options that exclude each
// other and at the string helpers. Host and view are held by pointer so that their addresses stay
// the same when a Parsed is moved, because the scanner was built on references to them.
struct Parsed {
  u32 code;
  std::string error;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<RecordingView> view;
  std::unique_ptr<CCmdScanner> scanner;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  p.host = std::make_unique<FakeHost>();
  // These must be in place before parsing: the alert recipients the tests expect start with them.
  p.host->settingsRecipients = {"ops", "sec"};
  p.view = std::make_unique<RecordingView>();
  p.scanner = std::make_unique<CCmdScanner>(*p.host, *p.view);
  // The first folder replaces a target of ".", and the second is put before bare report names.
  ParseOutcome o = p.scanner->ParseArguments(args, {"/here", "/var/log/quarn32", "/var/rw"});
  p.code = o.code;
  p.error = o.error;
  return p;
}

// One row of the table. In rows with a nonzero code the flag words and targets are only
// placeholders, because the loop never compares them.
struct ArgCase {
  std::vector<std::string> args;
  u32 code;
  u32 flags, flagsArea, flagsFile, flagsEngine, flagsGui;
  std::vector<std::string> targets;
};

TEST(ScannerArguments, Table) {
  const u32 kAction = kActionBits;
  // With no options the words are 0x100 for the area, 6 for the files and 0x200000 for the engine,
  // so a row shows an option's effect by its difference: "*" adds 0x10 to the area (0x110), and
  // "-Pa;b;c" replaces the 6 with 0x10.
  const ArgCase cases[] = {
      // No arguments: memory only, executables and documents.
      {{}, 0, 0, 0x100, 6, 0x200000, 0, {}},
      {{"*"}, 0, 0, 0x110, 6, 0x200000, 0, {}},
      {{"*:", "#:x"}, 0, 0, 0x150, 6, 0x200000, 0, {}},
      {{".", "src", "./a", "../b", "..", "/abs"},
       0,
       0,
       0x100,
       6,
       0x200000,
       0,
       {"/here", "src", "./a", "../b", "..", "/abs"}},
      {{"\"quoted name\" tail"}, 0, 0, 0x100, 6, 0x200000, 0, {"quoted name"}},
      {{"-x", "-a", "-q", "-v", "-k"},
       0,
       kScanAutomatic | kScanQuiet | kScanVirusList | kScanKeepMapped,
       0x100,
       6,
       0x210000,
       0,
       {}},
      {{"-S"}, 0, kScanNoMemory, 0, 6, 0x200000, 0, {}},
      {{"-M", "dir"}, 0, kScanMemoryOnly, 0x100, 6, 0x200000, 0, {"dir"}},
      {{"-Pa;b;c"}, 0, 0, 0x100, 0x10, 0x200000, 0, {}},
      {{"-F"}, 0, 0, 0x100, 6, 0x200000, 0, {}},
      {{"-Fez"}, 0, 0, 0x100, 0x1002, 0x200000, 0, {}},
      // "All files" drops what came before; later plain types add nothing, packs still do.
      {{"-FezAdlsc"}, 0, 0, 0x100, 0xE001, 0x200000, 0, {}},
      {{"-C"}, 0, kActionRepair, 0x100, 6, 0x200000, 0, {}},
      {{"-CR"}, 0, kActionRepair, 0x100, 6, 0x200000, 0, {}},
      {{"-CW"}, 0, kActionRepair | kRepairSecond, 0x100, 6, 0x200000, 0, {}},
      {{"-CD"}, 0, kActionRepair | kRepairDelete, 0x100, 6, 0x200000, 0, {}},
      // Two letters after the option's: plain repair.
      {{"-CWD"}, 0, kActionRepair, 0x100, 6, 0x200000, 0, {}},
      {{"-C", "-O"}, 0, kActionRepair | kActionMove, 0x100, 6, 0x200000, 0, {}},
      {{"-O", "-CD"}, 0, kActionRepair | kRepairDelete, 0x100, 6, 0x200000, 0, {}},
      {{"-L"}, 0, kScanStopServer, 0x100, 6, 0x200000, 0, {}},
      {{"-R"}, 0, 0, 0x100, 6, 0x200000, 0x300, {}},
      {{"-R*"}, 0, kScanReportAll, 0x100, 6, 0x200000, 0x300, {}},
      // Errors.
      {{"*x"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{".x"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{"-J"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{"-"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{"-CX"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{"-Fq"}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{""}, kExitBadArgument, 0, 0, 0, 0, 0, {}},
      {{"-H"}, kExitHelp, 0, 0, 0, 0, 0, {}},
      {{"-?"}, kExitHelp, 0, 0, 0, 0, 0, {}},
      {{"-W+"}, kExitPreview, 0, 0, 0, 0, 0, {}},
  };
  for (const ArgCase& c : cases) {
    std::string label;
    // The brackets tell an empty argument, "[]", from no arguments at all, which gives an empty
    // label.
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    Parsed p = parse(c.args);
    // ASSERT leaves the whole test, so a wrong code in one row also keeps the rows after it from
    // running.
    ASSERT_EQ(p.code, c.code);
    if (c.code == kExitBadArgument) {
      EXPECT_NE(p.error.find("Bad argument"), std::string::npos) << p.error;
      continue;
    }
    // Help and preview also end with a nonzero code, but they have no error text to look for.
    if (c.code) continue;
    // Only these bits of flags() are compared. A bit that a row expects must be in the mask, or
    // the row can never match; a bit outside it goes unnoticed.
    const u32 mask = kScanAutomatic | kScanQuiet | kScanVirusList | kScanKeepMapped |
                     kScanMemoryOnly | kScanNoMemory | kScanStopServer | kScanReportAll | kAction;
    EXPECT_EQ(p.scanner->flags() & mask, c.flags);
    EXPECT_EQ(p.scanner->flagsArea(), c.flagsArea);
    EXPECT_EQ(p.scanner->flagsFile(), c.flagsFile);
    EXPECT_EQ(p.scanner->flagsEngine(), c.flagsEngine);
    EXPECT_EQ(p.scanner->flagsGui(), c.flagsGui);
    EXPECT_EQ(p.scanner->targets(), c.targets);
    EXPECT_EQ(p.scanner->flagsScan(), 7u);
  }
}

TEST(ScannerArguments, TextsBehindOptions) {
  Parsed p = parse({"-Pa;b;c", "@\"Nightly scan\"", "-O\"/srv/q\"", "-Wgo on", "-T*"});
  ASSERT_EQ(p.code, 0u);
  // The patterns come back in upper case and joined by tabs, whatever separator was typed.
  EXPECT_EQ(p.scanner->patterns(), "A\tB\tC");
  EXPECT_EQ(p.scanner->taskName(), "Nightly scan");
  EXPECT_EQ(p.scanner->moveFolder(), "/srv/q");
  EXPECT_EQ(p.scanner->releaseText(), "go on");
  EXPECT_TRUE(p.scanner->flags() & kScanVirusMessageBox);
  // The settings' recipients come first, then the domain.
  EXPECT_EQ(p.scanner->alertRecipients(), (std::vector<std::string>{"ops", "sec", "WORKGROUP"}));

  // With names given, the domain is not added; above it came from "*".
  p = parse({"-Tbob;carol"});
  EXPECT_EQ(p.scanner->alertRecipients(), (std::vector<std::string>{"ops", "sec", "bob", "carol"}));

  // Report names: bare names go to the log folder, paths stay; "*" before a name reports all.
  p = parse({"-R*daily"});
  EXPECT_EQ(p.scanner->reportName(), "/var/log/quarn32/daily");
  EXPECT_TRUE(p.scanner->flags() & kScanReportAll);
  p = parse({"-R/tmp/r.txt"});
  EXPECT_EQ(p.scanner->reportName(), "/tmp/r.txt");
  p = parse({"-R"});
  EXPECT_EQ(p.scanner->reportName(), "*");
}

// The message names the option that came second first, so both orders are tried.
TEST(ScannerArguments, MemoryOptionsExcludeEachOther) {
  Parsed p = parse({"-M", "-S"});
  EXPECT_EQ(p.code, kExitBadArgument);
  EXPECT_EQ(p.error, "Option -S cannot be used together with option -M.");
  p = parse({"-S", "-M"});
  EXPECT_EQ(p.code, kExitBadArgument);
  EXPECT_EQ(p.error, "Option -M cannot be used together with option -S.");
}

TEST(ScannerArguments, SplitAndUnquote) {
  std::vector<std::string> out;
  CCmdScanner::SplitToArray(out, "a;;b;", ';');
  // Empty parts are kept, also after the last separator: three separators give four parts.
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(CCmdScanner::AssignUnquoted("\"a b\" c"), "a b");
  // A missing closing quote takes the rest of the text, and a quote that is not at the start is an
  // ordinary character.
  EXPECT_EQ(CCmdScanner::AssignUnquoted("\"open"), "open");
  EXPECT_EQ(CCmdScanner::AssignUnquoted("plain\""), "plain\"");
}

}  // namespace
