// The run against canned server messages: what the view shows, which library calls the scanner
// makes (task set-up, questions, actions, the end) and the exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tools/cmdscan/tests/scanner_fakes.h"

using namespace scantest;
namespace fs = std::filesystem;

namespace {

class ScannerRun : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args, bool interactive = false) {
    view.isInteractive = interactive;
    scanner = std::make_unique<CCmdScanner>(host, view);
    ASSERT_EQ(scanner->ParseArguments(args, {"/work", "/log", dataFolder}).code, 0u);
  }
  u32 run() {
    auto list = std::make_unique<CVirusListMap>();
    list->Adopt(virusList({{"EICAR-Test", 0x01, 0x02}, {"MW97.Foo", 0, 0x08}}));
    return scanner->Run(std::move(list));
  }
  void send(const MessageBody& b) { scanner->OnServerMessage(b); }
  // The notices of a run that ends: running, job ended, cleaned.
  void endRun(u32 task = 42) {
    send(taskChanged(task, kPrepared));
    send(taskChanged(task, 0));
  }

  FakeHost host;
  RecordingView view;
  std::unique_ptr<CCmdScanner> scanner;
  std::string dataFolder = "/nonexistent";
};

TEST_F(ScannerRun, TemporaryTaskOverAFolderWithFindingsAndTheEnd) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-C", "dir", "-Pcom;exe"});
  ASSERT_EQ(run(), 0u);
  const std::vector<std::string> setUp = {"Initialize 4",
                                          "NewTask 7 80100000",
                                          "Lock 42 1",
                                          "Set TaskName=*QnScan32",
                                          "Set Priority=00000000",
                                          "Set FlagsScan=00000007",
                                          "Set FlagsEngine=00200000",
                                          "Set FlagsFile=00000010",
                                          "Set InclFileTypes=COM\tEXE",
                                          "PathToUNC dir 400000",
                                          "Areas 100 /work/dir",
                                          "Lock 42 0",
                                          "Prepare 42",
                                          "Start 42"};
  EXPECT_EQ(host.calls, setUp);
  EXPECT_TRUE(view.has("definitions Virus definitions 1.2.3 of 14.12.2026"));
  EXPECT_TRUE(view.has("info 41139"));

  send(taskChanged(42, kPrepared | kRunning));
  // Notices to every session may come late: one older than the start answer ends nothing.
  send(taskChanged(42, 0, "*QnScan32", 0, 0));
  send(taskChanged(42, kPrepared, "*QnScan32", 0, 0));
  EXPECT_FALSE(scanner->finished().isSet());
  EXPECT_FALSE(host.called("Clean 42"));
  send(objectResult(42, "/work/dir/a.com", 0));
  send(objectResult(42, "/work/dir/eicar.com", RC_VIRUS_FOUND, "EICAR-Test", 0x0201));
  send(objectResult(42, "/work/dir/locked.exe", 5));
  send(objectResult(99, "/work/other/task.com", 0));  // another task's result
  MessageBody counts = statistics(42, 3, 3, 1, 1);
  counts.setU32(kStatisticsSkippedType, 2);
  counts.setU32(kStatisticsJob + 20, 1);  // errors
  send(counts);
  EXPECT_FALSE(scanner->finished().isSet());
  endRun();
  EXPECT_TRUE(scanner->finished().isSet());

  EXPECT_EQ(view.starting("object"),
            (std::vector<std::string>{"object /work/dir/a.com 0 ",
                                      "object /work/dir/eicar.com 34520 EICAR-Test",
                                      "object /work/dir/locked.exe 5 "}));
  EXPECT_TRUE(view.has("results 10 COM\tEXE"));
  EXPECT_TRUE(view.has("header EICAR-Test 1"));
  EXPECT_TRUE(view.has("outcome 2 /work/dir/eicar.com  deleted"));
  EXPECT_TRUE(view.has("stats 3 3 1 1"));
  // Nobody to ask: not repairable, so deleted at once, the task never paused.
  EXPECT_TRUE(host.called("Event 82002882 EICAR-Test /work/dir/eicar.com"));
  EXPECT_TRUE(host.called("Delete /work/dir/eicar.com 100"));
  EXPECT_TRUE(host.callsStartingWith("Pause").empty());
  EXPECT_TRUE(host.called("Clean 42"));
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedFiles);
  EXPECT_EQ(scanner->actionsDone(), 1u);

  scanner->ShowSummary();
  EXPECT_TRUE(view.has("summary 1 3 3 1 0 2"));
  EXPECT_TRUE(view.has("skipped Checked: 3 files. Not checked: 2 by type, 0 by size, 1 by error."));
  host.calls.clear();
  scanner->Finish();
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"Delete 42", "ResultsClose 42", "Logout 7", "Release 0"}));
}

TEST_F(ScannerRun, ExitCodes) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"dir"});
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  send(objectResult(42, "/work/dir/a.com", 0));
  send(statistics(42, 1, 1, 1, 0));
  endRun();
  EXPECT_EQ(scanner->ExitCode(), kExitClean);

  // No file checked (an empty folder, only links, all left out by type) is not clean; a scan of
  // the memory alone checks no file.
  for (const auto& args : {std::vector<std::string>{"dir"}, {"-S", "dir"}, {"-M"}}) {
    start(args);
    ASSERT_EQ(run(), 0u);
    send(taskChanged(42, kPrepared | kRunning));
    MessageBody none = statistics(42, 1, 0, 1, 0);
    none.setU32(kStatisticsSkippedType, 1);
    send(none);
    endRun();
    EXPECT_EQ(scanner->ExitCode(), args[0] == "-M" ? kExitClean : kExitNotAllChecked) << args[0];
  }

  // An infection in memory makes it 1 whatever else was found.
  start({"-S", "-L", "dir"});
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  send(objectResult(42, "*MEM", RC_VIRUS_FOUND, "EICAR-Test"));
  send(objectResult(42, "/work/dir/b.com", RC_VIRUS_FOUND, "EICAR-Test"));
  endRun();
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedMemory);
  host.calls.clear();
  scanner->Finish();
  EXPECT_TRUE(host.called("Release 1"));

  // The server goes away during the scan: the run ends with the failure, not as clean.
  start({"dir"});
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
  logout.setSession(7);
  send(logout);
  EXPECT_TRUE(scanner->finished().isSet());
  EXPECT_EQ(scanner->ExitCode(), RC_PEER_UNREACHABLE);

  // Stopped before its end (Ctrl-C, Esc): what was left is unchecked, so never clean, and the
  // summary says it stopped whatever it had checked before.
  const struct {
    u32 infected;
    u32 exit;
    const char* said;
  } stops[] = {{0, kExitNotAllChecked, "Scanning stopped. No virus found before the stop."},
               {1, kExitInfectedFiles, "Scanning stopped. Virus found."}};
  for (const auto& c : stops) {
    start({"dir"});
    ASSERT_EQ(run(), 0u);
    send(taskChanged(42, kPrepared | kRunning));
    send(statistics(42, 5, 3, 1, c.infected));
    scanner->RequestStop(false);
    ASSERT_FALSE(host.posted.empty());
    send(host.posted.back());
    EXPECT_TRUE(host.called("Stop 42"));
    endRun();
    EXPECT_EQ(scanner->ExitCode(), c.exit) << c.infected;
    scanner->ShowSummary();
    EXPECT_TRUE(view.has(std::string("skipped ") + c.said +
                         "\nChecked: 3 files. Not checked: 0 by type, 0 by size, 0 by error."))
        << c.infected;
  }
}

TEST_F(ScannerRun, StartFailures) {
  start({"dir"});
  EXPECT_EQ(run(), kExitNoDefinitionsDate);

  // A server that loaded no definitions publishes no virus list: that is said, not only the
  // missing file's error.
  {
    const fs::path empty = fs::temp_directory_path() / ("qn-no-list-" + std::to_string(getpid()));
    fs::create_directories(empty);
    const char* old = std::getenv("QUARN32_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("QUARN32_RUNTIME_DIR", empty.c_str(), 1);
    start({"dir"});
    EXPECT_NE(scanner->Run(nullptr), 0u);
    old ? ::setenv("QUARN32_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("QUARN32_RUNTIME_DIR");
    fs::remove_all(empty);
    EXPECT_TRUE(
        view.has("error The scanning server has no virus definitions: its definitions file "
                 "is missing or damaged (see the server's log)."));
  }

  host.qdfTime = 1;  // decades old
  host.taskFailures[TaskCall::kStart] = 1460;
  start({"dir"});
  EXPECT_EQ(run(), kExitTaskNotStarted);
  EXPECT_TRUE(host.called("Clean 42"));
  EXPECT_TRUE(view.has("age Your virus definitions of 14.12.2026 are old.\nPlease update them."));

  host.taskFailures.clear();
  host.setFailures["FlagsFile"] = 5;
  host.calls.clear();
  start({"dir"});
  EXPECT_EQ(run(), 5u);
  EXPECT_TRUE(host.called("Lock 42 0"));  // unlocked again; the end deletes it
  host.calls.clear();
  scanner->Finish();
  EXPECT_TRUE(host.called("Delete 42"));

  host.initializeResult = 0x7FE00001;
  start({"dir"});
  EXPECT_EQ(run(), 0x7FE00001u);
}

TEST_F(ScannerRun, NamedTask) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  host.properties = {{"FlagsFile", "00001006"}, {"InclFileTypes", "com"},
                     {"FlagsArea", "00000010"}, {"FlagsGui", "0"},
                     {"NetAlert", "a\rb"},      {"RunVirus", "x %1\ty %2"}};
  start({"@nightly", "ignored/target"});
  // The server's listing names the task (names compare without regard to case).
  send(taskChanged(55, 0, "Nightly", 0, 0));  // the listing: notices
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(host.callsStartingWith("Initialize"), std::vector<std::string>{"Initialize 7"});
  EXPECT_TRUE(host.callsStartingWith("Set").empty());
  EXPECT_TRUE(host.called("Start 55"));
  EXPECT_EQ(scanner->flagsFile(), 0x1006u);
  EXPECT_EQ(scanner->patterns(), "COM");
  EXPECT_TRUE(scanner->flags() & kScanNoMemory);
  EXPECT_EQ(scanner->alertRecipients(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(scanner->runVirus().size(), 2u);
  host.calls.clear();
  scanner->Finish();
  EXPECT_FALSE(host.called("Delete 55"));  // an existing task stays
  EXPECT_TRUE(host.called("ResultsClose 55"));

  // The listing ends without the task.
  start({"@missing"});
  send(taskChanged(0, 0, "", 259, 0));
  EXPECT_EQ(run(), kExitTaskUnknown);
  EXPECT_FALSE(view.starting("error The task is not known to the server.").empty());

  // A property longer than the buffer ends the run with 122.
  host.properties["VirusMessage"] = std::string(300, 'v');
  start({"@nightly"});
  send(taskChanged(55, 0, "nightly", 0, 0));
  EXPECT_EQ(run(), kExitPropertyTooLong);
}

TEST_F(ScannerRun, QuestionsAndActionsOfInteractiveUse) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-C", "dir"}, true);
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));

  // Not repairable: the delete question; yes deletes.
  view.answers = {6};
  send(objectResult(42, "/work/dir/e1.com", RC_VIRUS_FOUND, "EICAR-Test"));
  EXPECT_EQ(host.callsStartingWith("Pause"), std::vector<std::string>{"Pause 42"});
  EXPECT_TRUE(view.has("ask This object cannot be repaired. Delete it? (Y/N)"));
  EXPECT_TRUE(host.called("Delete /work/dir/e1.com 100"));
  EXPECT_EQ(host.callsStartingWith("Continue"), std::vector<std::string>{"Continue 42"});

  // A macro virus found by the macro engine can be repaired, but never by the first variant:
  // "Y" beeps, "W" removes all macros.
  scanner->keys().push('y');
  scanner->keys().push('w');
  send(objectResult(42, "/work/dir/doc.doc", RC_VIRUS_FOUND, "MW97.Foo", 0x800, 2));
  EXPECT_TRUE(
      view.has("prompt 17 Macro virus: remove all macros (W), delete (D) or leave it (N)?"));
  EXPECT_TRUE(host.called("Repair /work/dir/doc.doc 4000"));
  EXPECT_TRUE(view.has("outcome 2 /work/dir/doc.doc  repaired, all macros removed"));

  // A failed action shows the error text on the object's line.
  host.actionResult = 5;
  scanner->keys().push('d');
  send(objectResult(42, "/work/dir/doc2.doc", RC_VIRUS_FOUND, "MW97.Foo", 0x800, 2));
  EXPECT_TRUE(view.has("outcome 3 /work/dir/doc2.doc : error 5 (30094)"));
  EXPECT_EQ(scanner->actionsDone(), 2u);
}

TEST_F(ScannerRun, NoActionQuestionShowsInformationAndTurnsQuestionsOff) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"dir"}, true);
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  for (u16 k : {kKeyF1, kKeyF2, u16('a')}) scanner->keys().push(k);
  send(objectResult(42, "/work/dir/e1.com", RC_VIRUS_FOUND, "EICAR-Test", 0x0201));
  EXPECT_TRUE(view.has("popup EICAR-Test | description 201"));
  EXPECT_TRUE(
      view.has("popup /work/dir/e1.com | Size: 68 bytes\nAttributes: [ A R h s c ]\nCreated: (not "
               "specified)\nLast written: (not specified)"));
  EXPECT_TRUE(scanner->flags() & kScanAutomatic);
  EXPECT_TRUE(scanner->flags() & kScanQuiet);
  EXPECT_EQ(view.starting("beep").size(), 1u);
  // From now on: no pause, no question, no beep.
  send(objectResult(42, "/work/dir/e2.com", RC_VIRUS_FOUND, "EICAR-Test"));
  EXPECT_EQ(host.callsStartingWith("Pause").size(), 1u);
  EXPECT_EQ(view.starting("beep").size(), 1u);
  EXPECT_TRUE(view.has("header EICAR-Test 2"));
}

TEST_F(ScannerRun, MoveWithAndWithoutQuestion) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-O/srv/q", "dir"}, true);
  ASSERT_EQ(run(), 0u);
  EXPECT_TRUE(host.called("Set MoveFolder=/srv/q"));
  view.answers = {7, 6};
  send(objectResult(42, "/work/dir/e1.com", RC_VIRUS_FOUND, "EICAR-Test"));
  EXPECT_TRUE(host.callsStartingWith("Move").empty());
  send(objectResult(42, "/work/dir/e2.com", RC_VIRUS_FOUND, "EICAR-Test"));
  EXPECT_TRUE(host.called("Move /work/dir/e2.com /srv/q/e2.com 300000"));
  EXPECT_TRUE(view.has("outcome 2 /work/dir/e2.com  moved to /srv/q/e2.com"));
  scanner->ShowSummary();
  EXPECT_TRUE(view.has("summary 2 0 0 0 1 2"));  // a move is not an action done
  // Nothing checked is said, whatever was found.
  EXPECT_TRUE(view.has("skipped Checked: 0 files. Not checked: 0 by type, 0 by size, 0 by error."));

  // Both actions asked for: none is taken.
  start({"-C", "-O", "dir"});
  ASSERT_EQ(run(), 0u);
  host.calls.clear();
  send(objectResult(42, "/work/dir/e3.com", RC_VIRUS_FOUND, "EICAR-Test"));
  EXPECT_TRUE(host.callsStartingWith("Move").empty());
  EXPECT_TRUE(host.callsStartingWith("Delete").empty());
}

// Actions the server put off (34605) count once it answers them again; those it never answers
// before the end, and those that failed, are said and make the run end with 3.
TEST_F(ScannerRun, PutOffAndFailedActionsAreSettledOrLeft) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-CD", "dir"});
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  host.actionResult = RC_CONTAINER_IN_USE;
  send(objectResult(42, "/work/dir/a.zip\\v1.com", RC_VIRUS_FOUND, "EICAR-Test"));
  send(objectResult(42, "/work/dir/a.zip\\v2.com", RC_VIRUS_FOUND, "EICAR-Test"));
  host.actionResult = RC_OBJECT_CHANGED;  // no longer the infected file: nothing is left
  send(objectResult(42, "/work/dir/swapped.com", RC_VIRUS_FOUND, "EICAR-Test"));
  endRun();
  MessageBody answer = MessageBody::request(MSG_FILE_ACTION, 568);
  answer.setText(kFileActionPath, kFileActionPathSize, "/work/dir/a.zip\\v1.com");
  answer.setStatus(RC_CONTAINER_IN_USE);  // put off once more
  send(answer);
  EXPECT_EQ(scanner->actionsDone(), 0u);
  answer.setStatus(0);
  send(answer);
  EXPECT_EQ(scanner->actionsDone(), 1u);
  scanner->SettlePutOff(std::chrono::milliseconds(100));
  const std::vector<std::string> outcomes = view.starting("outcome");
  ASSERT_EQ(outcomes.size(), 5u) << testing::PrintToString(outcomes);
  EXPECT_EQ(outcomes[3], "outcome 1 /work/dir/a.zip/v1.com  deleted");
  EXPECT_NE(outcomes.back().find("v2.com : not done"), std::string::npos) << outcomes.back();
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedLeft);

  // A plain file whose deletion failed is left as well.
  start({"-CD", "dir"});
  ASSERT_EQ(run(), 0u);
  host.actionResult = 5;
  send(objectResult(42, "/work/dir/locked.com", RC_VIRUS_FOUND, "EICAR-Test"));
  endRun();
  scanner->SettlePutOff(std::chrono::milliseconds(100));
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedLeft);

  // A stop signal ends the wait for put-off answers at once (else it would last an hour here).
  start({"-CD", "dir"});
  ASSERT_EQ(run(), 0u);
  host.actionResult = RC_CONTAINER_IN_USE;
  send(objectResult(42, "/work/dir/busy.com", RC_VIRUS_FOUND, "EICAR-Test"));
  endRun();
  scanner->SettlePutOff(std::chrono::hours(1), [] { return true; });
  EXPECT_NE(view.starting("outcome").back().find("busy.com : not done"), std::string::npos);
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedLeft);
}

// A server that keeps putting an action off (34605 again and again) for longer than the quiet time
// is still at work on it: the wait goes on, and its answer at last is counted.
TEST_F(ScannerRun, AnActionPutOffAgainAndAgainIsAwaited) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-CD", "dir"});
  ASSERT_EQ(run(), 0u);
  host.actionResult = RC_CONTAINER_IN_USE;
  send(objectResult(42, "/work/dir/b.zip\\v1.com", RC_VIRUS_FOUND, "EICAR-Test"));
  endRun();
  constexpr auto kQuiet = std::chrono::seconds(1);
  const auto settleStart = std::chrono::steady_clock::now();
  std::mutex settleLock;
  std::condition_variable settleEnded;
  bool settled = false;
  std::thread settle([&] {
    scanner->SettlePutOff(kQuiet);
    std::lock_guard<std::mutex> lock(settleLock);
    settled = true;
    settleEnded.notify_all();
  });
  MessageBody answer = MessageBody::request(MSG_FILE_ACTION, 568);
  answer.setText(kFileActionPath, kFileActionPathSize, "/work/dir/b.zip\\v1.com");
  answer.setStatus(RC_CONTAINER_IN_USE);
  // The server's answers come every 10 ms while the wait lasts; a wait that gives up ends them.
  // Only a run where no put-off answer was late by the quiet time itself shows anything.
  auto longest = std::chrono::steady_clock::duration::zero();
  for (auto last = std::chrono::steady_clock::now(); last - settleStart < 2 * kQuiet;) {
    send(answer);
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
    std::unique_lock<std::mutex> lock(settleLock);
    if (settleEnded.wait_for(lock, std::chrono::milliseconds(10), [&] { return settled; })) break;
  }
  answer.setStatus(0);
  send(answer);
  settle.join();
  if (longest >= kQuiet) GTEST_SKIP() << "the machine held the answers back";
  EXPECT_EQ(view.starting("outcome").back(), "outcome 1 /work/dir/b.zip/v1.com  deleted");
  EXPECT_EQ(scanner->ExitCode(), kExitInfectedFiles);
}

TEST_F(ScannerRun, VirusMessageAlertsAndCommands) {
  char tmpl[] = "/tmp/qnscanmsgXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  dataFolder = tmpl;
  // The message file is read up to 512 bytes.
  std::ofstream(dataFolder + "/QnScan32.msg") << "Found %2 in %1 (%3)" << std::string(600, '.');
  host.qdfTime = static_cast<u32>(time(nullptr));
  host.settingsRunVirus = {"logger %1"};
  start({"-Wok", "-Tbob", "dir"}, true);
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(scanner->virusMessageText().size(), 512u);
  scanner->setVirusMessageText("Found %2 in %1 (%3)");
  // The release text must be typed in one go: a wrong key starts over. The box clears the keys
  // typed before it shows, so these come once it waits.
  std::thread found(
      [&] { send(objectResult(42, "/work/dir/e.com", RC_VIRUS_FOUND, "EICAR-Test")); });
  for (int i = 0; i < 2000 && scanner->keys().waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (u16 k : {u16('o'), u16('x'), u16('o'), u16('k'), u16('n')}) scanner->keys().push(k);
  found.join();
  EXPECT_TRUE(
      host.called("Alert WORKGROUP/alice [Found EICAR-Test in /work/dir/e.com (Command "
                  "line scan)] bob"));
  EXPECT_TRUE(view.has("message Found EICAR-Test in /work/dir/e.com (Command line scan)"));
  EXPECT_TRUE(host.called("Run 1 /work/dir/e.com EICAR-Test Command line scan"));
  // The box waited with a beep; none follows for the object.
  EXPECT_EQ(view.starting("beep").size(), 1u);
  fs::remove_all(dataFolder);
}

TEST_F(ScannerRun, PreviewOfTheVirusMessage) {
  FakeHost h;
  RecordingView v;
  CCmdScanner s(h, v);
  ASSERT_EQ(s.ParseArguments({"-W+"}, {"/", "/log", "/nonexistent"}).code, kExitPreview);
  s.ShowPreview();
  EXPECT_TRUE(
      v.has("preview This is how the virus message will look: | File "
            "/home/user/sample.com is infected by virus Sample.Virus."));
}

TEST_F(ScannerRun, EscapeAsksAndDropsTheRestAfterYes) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"dir"}, true);
  ASSERT_EQ(run(), 0u);
  send(taskChanged(42, kPrepared | kRunning));
  scanner->RequestStop(true);
  ASSERT_EQ(host.posted.size(), 1u);
  view.answers = {7};
  send(host.posted[0]);
  EXPECT_TRUE(host.called("Continue 42"));
  EXPECT_TRUE(host.callsStartingWith("Stop").empty());
  view.answers = {6};
  send(host.posted[0]);
  EXPECT_TRUE(host.called("Stop 42"));
  send(objectResult(42, "/work/dir/late.com", 0));
  EXPECT_TRUE(view.starting("object").empty());
  endRun();
  EXPECT_TRUE(scanner->finished().isSet());
}

TEST_F(ScannerRun, VirusListMode) {
  host.qdfTime = static_cast<u32>(time(nullptr));
  start({"-V"}, true);
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].id(), MSG_CMDSCAN_SHOW_VIRUS_LIST);
  EXPECT_TRUE(host.callsStartingWith("NewTask").empty());
  // Filter "m*", page through, then leave with Esc and yes.
  for (u16 k : {kKeyBackspace, u16('m'), u16('*'), kKeyEnter, kKeyEscape}) scanner->keys().push(k);
  view.answers = {6};
  send(host.posted[0]);
  EXPECT_TRUE(view.has("page 0/2 C...W EICAR-Test"));
  EXPECT_TRUE(view.has("filter m* 2"));
  EXPECT_TRUE(view.has("page 0/1 M.... MW97.Foo"));
  EXPECT_TRUE(scanner->finished().isSet());
  EXPECT_EQ(scanner->ExitCode(), kExitVirusList);
}

}  // namespace
