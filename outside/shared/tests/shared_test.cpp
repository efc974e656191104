// QnShared's headless core without a server: stored credentials and settings, command lines run
// on findings, the event log, message boxes and error texts, the second-instance check and the
// default handling of task notices.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "core/tests/smtp_sink.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/single_instance.h"
#include "outside/shared/tests/private_env.h"
#include "platform/win/event_log.h"
#include "platform/win/registry.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The fixture Shared gives its tests a private folder tree and catches what the library would
// show: a message sink gathers box texts, and event sinks and a presenter are set where a test
// needs them. The tests then compare return codes, files below the root and the caught texts.
// Programs, other instances and mail finish on their own time, so those tests poll for a file or
// wait on a condition variable. The sinks belong to the library and hold references into a test,
// so they are reset before the library is freed.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Private folders, hives and runtime directory; the English module loaded; QnShared started.
class Shared : public ::testing::Test {
 protected:
  // The order counts: the private environment comes before any library call, so nothing touches
  // the user's real files, and the locale is in the hive before the libraries start and load their
  // texts.
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the X characters in place.
    char tmpl[] = "/tmp/qn_sharedXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    qn::shared::testing::enterPrivateEnvironment(root_);
    ASSERT_EQ(plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                                "Locale", 1033),
              0u);
    ASSERT_EQ(sclInitLibrary(true), 0u);
    ASSERT_EQ(comInitLibrary(), 0u);
    // The sink captures the fixture, and the mutex lets a message come from a thread other than
    // the test's.
    qn::shared::setMessageSink([this](const std::string& m) {
      std::lock_guard l(mutex_);
      messages_.push_back(m);
    });
  }
  void TearDown() override {
    // The message sink points to this fixture and a test's event sink may point to locals that are
    // already gone, so both are taken out before freeing the library could report anything.
    qn::shared::setMessageSink(nullptr);
    plat::setEventSink(nullptr);
    comFreeLibrary();
    sclFreeLibrary();
    qn::shared::testing::leavePrivateEnvironment();
    fs::remove_all(root_);
  }
  // Hands out a copy, so a test can look through it without holding the mutex while more messages
  // come in.
  std::vector<std::string> messages() {
    std::lock_guard l(mutex_);
    return messages_;
  }

  fs::path root_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST_F(Shared, PasswordsLiveInAPrivateFileNotInTheHive) {
  ASSERT_EQ(comSaveString("AutologinUser", "joe"), 0u);
  // The value has equals signs of its own: a line of the file must be split at the first one only,
  // or the 18 characters would not come back whole.
  ASSERT_EQ(comSaveString("AutologinPass", "s3cret=with=equals"), 0u);
  ASSERT_EQ(comSaveString("LastPass", "other"), 0u);
  const fs::path file = root_ / "cfg/credentials";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(root_ / "cfg/user.reg").find("s3cret"), std::string::npos);

  char buf[64];
  EXPECT_EQ(comLoadString(buf, sizeof buf, "AutologinUser"), 3u);
  EXPECT_STREQ(buf, "joe");
  EXPECT_EQ(comLoadString(buf, sizeof buf, "AutologinPass"), 18u);
  EXPECT_STREQ(buf, "s3cret=with=equals");
  CodeStringPassword(buf);  // callers decode what they load: the text stays
  EXPECT_STREQ(buf, "s3cret=with=equals");
  // Room for 4 is three characters and the terminator. The result counts what was copied, 3, not
  // the 5 of the stored text.
  EXPECT_EQ(comLoadString(buf, 4, "LastPass"), 3u);
  EXPECT_STREQ(buf, "oth");

  ASSERT_EQ(comSaveString("LastPass", ""), 0u);  // removed
  EXPECT_EQ(comLoadString(buf, sizeof buf, "LastPass"), 0u);
  // The file keeps one entry to a line, so a line break in a name or a value would start a second
  // entry; both are refused with 87.
  EXPECT_EQ(qn::shared::saveCredential("bad\nname", "x"), 87u);
  EXPECT_EQ(qn::shared::saveCredential("name", "two\nlines"), 87u);

  std::string v;
  ::chmod(file.c_str(), 0640);  // others may read it now: not used, not rewritten
  EXPECT_EQ(qn::shared::loadCredential("AutologinPass", v), 5u);
  EXPECT_EQ(v, "");
  EXPECT_EQ(comLoadString(buf, sizeof buf, "AutologinPass"), 0u);
  // Saving is refused as well, or the new password would land in a file that others can read.
  EXPECT_EQ(qn::shared::saveCredential("AutologinPass", "new"), 5u);
  ::chmod(file.c_str(), 0600);
  // Only root can give a file away. The mode is 0600 again here, so the refusal comes from the
  // foreign owner alone.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
    EXPECT_EQ(qn::shared::loadCredential("AutologinPass", v), 5u);
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  }
  // Truncating keeps the owner and the mode, so the file passes those checks and the load fails on
  // its contents: 13 instead of 5.
  std::ofstream(file, std::ios::trunc) << "no equals sign\n";
  EXPECT_EQ(qn::shared::loadCredential("AutologinPass", v), 13u);
}

TEST_F(Shared, SettingsRecordWordsListsAndTheEditLock) {
  CConfigInfo* c = g_pConfigData;
  ASSERT_NE(c, nullptr);
  c->SetDWord(16, 0x20);
  // Only the bits under the mask are taken: 0x1234 & 0xF0 is 0x30, and the rest of the word stays
  // 0.
  c->MergeDWord(24, 0xF0, 0x1234);
  // The last argument sets or clears the given bits: 0x20 becomes 0x60 here and 0x40 after the
  // next line.
  c->ProcessDWord(16, 0x40, true);
  c->ProcessDWord(16, 0x20, false);
  EXPECT_EQ(c->GetDWord(16), 0x40u);
  EXPECT_EQ(c->GetDWord(24), 0x30u);
  EXPECT_TRUE(c->IsFlags(16, kConfigAutologinLast));
  EXPECT_FALSE(c->IsFlags(16, kConfigAutologin));
  // Words are addressed by byte offset, so 3 falls inside a word and 256 lies past the last one,
  // at 252. Both read as 0.
  EXPECT_EQ(c->GetDWord(3), 0u);  // not a word's place
  EXPECT_EQ(c->GetDWord(256), 0u);
  c->SetList(ConfigText::kRunVirus, {"/usr/bin/logger %1", "", "mail %2"});
  // A list is stored as one text with tabs between its entries, so this string reads back through
  // GetList as two recipients.
  c->SetString(ConfigText::kAlertRecipients, "DOMAIN:\tjoe");
  c->SetString(ConfigText::kUiKind, "_Simple30");
  ASSERT_EQ(c->Save(), 0u);

  // A second object starts without the values set above, so what it returns has come through Save
  // and Load.
  CConfigInfo again;
  ASSERT_EQ(again.Load(), 0u);
  EXPECT_EQ(again.GetDWord(16), 0x40u);
  EXPECT_EQ(again.GetDWord(24), 0x30u);
  EXPECT_EQ(again.GetRunVirus(), (std::vector<std::string>{"/usr/bin/logger %1", "mail %2"}));
  EXPECT_EQ(again.GetList(ConfigText::kAlertRecipients),
            (std::vector<std::string>{"DOMAIN:", "joe"}));
  EXPECT_EQ(again.GetString(ConfigText::kUiKind), "_Simple30");
  EXPECT_TRUE(again.GetRunStop().empty());
  EXPECT_EQ(again.GetDWord(kConfigResultQueueLimit), 1000u);
  // The limit is 1000 until the ini file names one. The new value shows without another Load, so
  // it is looked up when asked for.
  std::ofstream(root_ / "rw/Quarn32.ini") << "[Client]\r\nResultQueueLimit=250\r\n";
  EXPECT_EQ(again.GetDWord(kConfigResultQueueLimit), 250u);

  // The lock holds between two objects of the same process too, not just between programs.
  ASSERT_TRUE(c->LockEdit(nullptr));
  EXPECT_FALSE(again.LockEdit(nullptr));  // another editor holds the settings
  c->UnlockEdit();
  EXPECT_TRUE(again.LockEdit(nullptr));
  again.UnlockEdit();
}

TEST_F(Shared, CommandLinesGetEachSubstitutionAsOneArgument) {
  const fs::path out = root_ / "args.txt";
  const fs::path script = root_ / "args.sh";
  // The script takes its first argument as the output path and prints each further one in
  // brackets. It writes beside the target and renames at the end, so once the target exists it is
  // complete.
  std::ofstream(script)
      << "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '[%s]' \"$a\"; "
         "done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
  fs::permissions(script, fs::perms(0755));
  // The name has a blank, a semicolon, a command substitution and both kinds of quote. A shell
  // would create the file "pwned", and a second round of substitution would turn its %2 into
  // Eicar.
  const std::string object = "/srv/a b;$(touch " + (root_ / "pwned").string() + ")\"%2'.com";
  // %1 and %s both stand for the object, %2 for the virus and %3 for the task; %% gives one
  // percent sign, and quotes keep blanks inside one argument.
  const std::vector<std::string> lines = {"\"" + script.string() + "\" \"" + out.string() +
                                          "\" %1 pre%2post %3 %s 100%% \"x y\""};
  ASSERT_EQ(comRunCmdLines(lines, object.c_str(), "Eicar", "My task"), 0u);
  std::string got;
  // The call does not wait for the program to end, so its output is polled for.
  qn::test::pollUntil([&] { return fs::exists(out); }, qn::test::kWaitDeadline);
  got = readFile(out);
  EXPECT_EQ(got, "[" + object + "][preEicarpost][My task][" + object + "][100%][x y]");
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_NE(comRunCmdLines({"/nonexistent/program %1"}, "x", "y", "z"), 0u);
  // Blank lines are skipped and count as success, unlike a program that cannot be started.
  EXPECT_EQ(comRunCmdLines({"", "   "}, "x", "y", "z"), 0u);
}

TEST_F(Shared, EventLogMessagesAndErrorTexts) {
  std::vector<std::tuple<std::string, plat::EventSeverity, std::string>> events;
  plat::setEventSink([&](std::string_view ident, plat::EventSeverity s, std::string_view text) {
    // The views are copied into strings, since what they point to need not outlive the call.
    events.emplace_back(std::string(ident), s, std::string(text));
  });
  CLog log;
  // The top two bits of the id carry the severity: 0x8 at the front is binary 10, a warning, and
  // 0x4 is 01, information.
  EXPECT_TRUE(log.LogEvent(0x82002882u, "Eicar", "/srv/a.com"));
  EXPECT_TRUE(log.LogEvent(0x42002800u, "QnScan32"));
  // No text is known for this id, so the entry falls back to the number in hex with its arguments
  // in order.
  EXPECT_TRUE(log.LogEvent(0xC2FF0001u, "x", "y"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::make_tuple(std::string("Quarn32"), plat::EventSeverity::kWarning,
                                       std::string("Virus Eicar found in file /srv/a.com")));
  EXPECT_EQ(std::get<1>(events[1]), plat::EventSeverity::kInformation);
  EXPECT_EQ(std::get<2>(events[1]), "Application QnScan32 started");
  EXPECT_EQ(std::get<2>(events[2]), "Event 0xC2FF0001: x, y");

  char buf[260];
  comObtainErrorString(34505, buf, sizeof buf, 22059);
  EXPECT_STREQ(buf, "Connection to engine was broken");
  // The text for 2 comes from outside the suite's own strings and is not compared word for word;
  // it only has to be there and differ from the numbered fallback that 99999 gets.
  comObtainErrorString(2, buf, sizeof buf, 22059);
  EXPECT_STRNE(buf, "");
  EXPECT_STRNE(buf, "Error number 2");
  comObtainErrorString(99999, buf, sizeof buf, 22059);
  EXPECT_STREQ(buf, "Error number 99999");
  // The client's start failures are said in words, with what to do.
  comObtainErrorString(ERROR_QN_SERVER_START, buf, sizeof buf, 22059);
  EXPECT_NE(std::string(buf).find("systemctl start quarn32"), std::string::npos) << buf;
  comObtainErrorString(ERROR_QN_LINK_START, buf, sizeof buf, 22059);
  EXPECT_NE(std::string(buf).find("could not be set up"), std::string::npos) << buf;
  std::string text;
  ASSERT_TRUE(GetWin32ErrorString(34511, &text));
  EXPECT_EQ(text, "Ping to remote computer failed");

  EXPECT_EQ(ErrorMessage(MB_QN_ERROR, 34505, 22139, nullptr, "PC1", -1), 1);
  EXPECT_EQ(ErrorMessage(MB_QN_NOTICE, 0, 21783, nullptr, "Guard", -1), 1);
  // A cancelled operation returns 1 like the others but shows nothing, so the five calls here
  // leave four messages.
  EXPECT_EQ(ErrorMessage(MB_QN_ERROR, ERROR_QN_CANCELLED, 22139, nullptr, "PC1", -1), 1);
  EXPECT_EQ(ErrorMessage(MB_QN_WARNING, 0, 22038, nullptr, nullptr, -1), 1);
  // With a sink in place nobody can answer, so a question comes back as 7, No, and a caller does
  // not go on with what it asked about.
  EXPECT_EQ(Confirm(22275, nullptr, nullptr), 7);
  const auto m = messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0],
            "Quarn32 error: Error has occured while logging in into computer \"PC1\". "
            "(Connection to engine was broken)");
  EXPECT_EQ(m[1], "Quarn32 notice: Resident task  \"Guard\" runs");
  EXPECT_EQ(m[2].rfind("Quarn32 warning: On this computer there is installed Service Pack", 0),
            0u);  // the title before the TAB is left out
  EXPECT_NE(m[3].find("Do you want to terminate current operation ?"), std::string::npos);

  // The results dialog's closing notices tell the count and ask nothing.
  EXPECT_EQ(Confirm(256, nullptr, "3"), 6);
  EXPECT_EQ(Confirm(257, nullptr, "1"), 6);
  const auto n = messages();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[4], "Quarn32 notice: 3 result(s) processed successfully.");
  EXPECT_EQ(n[5], "Quarn32 notice: 1 result(s) could not be processed.");

  // The library's own questions and notices have their own texts, not the language strings
  // their codes would name.
  struct {
    u32 code;
    int answer;
    const char* says;
  } own[] = {{11, 7, "Quarn32 question: A scan is running. Do you want to stop it and close"},
             {14, 7, "Quarn32 question: Infected files the last scan found have not been"},
             {262, 6, "Quarn32 notice: The virus definitions are out of date"},
             {267, 6, "Quarn32 notice: No virus definitions are installed"},
             {269, 6, "Quarn32 notice: ops@example.org is already in the list."}};
  for (const auto& c : own) {
    EXPECT_EQ(Confirm(c.code, nullptr, c.code == 269 ? "ops@example.org" : nullptr), c.answer);
    const auto told = messages();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().rfind(c.says, 0), 0u) << told.back();
  }
}

TEST_F(Shared, SecondInstanceHandsItsWordsToTheFirst) {
  CSingleInstance first("QnTestProgram");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  u32 word = 0;
  // The handover may run on another thread, so it fills both values under the mutex before it
  // wakes the test. It is set before the first start is claimed, so no words can arrive without a
  // receiver.
  first.SetHandover([&](u32 dataWord, const std::vector<std::string>& words) {
    std::lock_guard l(m);
    word = dataWord;
    got = words;
    cv.notify_all();
  });
  // False means this start goes on as the first, and its words go nowhere. True, as for the second
  // below, means they were handed over and the caller should end.
  EXPECT_FALSE(CheckSecondInstance(&first, {"ignored"}, 0));  // the first start
  CSingleInstance second("QnTestProgram");
  EXPECT_TRUE(CheckSecondInstance(&second, {"/batch", "task one", "x"}, 0));
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return !got.empty(); }));
  EXPECT_EQ(word, CDS_INSTANCE_PARAMS);
  EXPECT_EQ(got, (std::vector<std::string>{"/batch", "task one", "x"}));
  // The name decides: another program's name is free even while the first one runs.
  CSingleInstance other("QnOtherProgram");
  EXPECT_FALSE(CheckSecondInstance(&other, {}, 0));
}

// The runtime directory is shared with the suite's group: names another member made there first
// are not a user's running instance. Root takes its lock name back, another user runs alone
// rather than wait on a stranger's lock, and no start hands its words to a stranger's socket.
TEST_F(Shared, NamesAnotherUserMadeInTheRuntimeDirectoryAreNoInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of other users";
  constexpr uid_t kNobody = 65534, kOther = 65533;
  const fs::path run = root_ / "run";
  fs::create_directories(run);
  // mkdtemp makes the root for its owner alone; the children below run as other users and must be
  // able to pass through it.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(run.c_str(), 0, kNobody), 0);
  // The group may create names here, but the sticky bit lets only a file's owner, the directory's
  // owner or root remove them. That separates the two outcomes tested below.
  ASSERT_EQ(::chmod(run.c_str(), 03770), 0);
  // A child as `uid` of the directory's group; false in the parent.
  auto childAs = [&](uid_t uid, pid_t& pid) {
    pid = ::fork();
    if (pid != 0) return false;
    // The user id goes last: once root is given up, the groups could no longer be changed. On
    // failure the child leaves by _exit, so it never runs the rest of the test.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(1);
    return true;
  };
  // One pipe tells the parent that the locks and the socket are in place, the other brings back
  // how many bytes the socket received.
  int ready[2], heard[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
  pid_t squatter = -1;
  if (childAs(kNobody, squatter)) {
    // Locked lock files under root's and the other user's names, and a socket under a name.
    for (uid_t uid : {uid_t{0}, kOther}) {
      const std::string lock = (run / ("QnTestProgram." + std::to_string(uid) + ".instance"));
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
      // fchmod undoes what the umask took from the mode, so that others can open the file and meet
      // the lock instead of a permission error. The descriptor stays open on purpose, as closing
      // it would drop the lock.
      if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string sock = run / "QnSquatted.0.instance.sock";
    std::memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 4) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    // What the first caller sent, counted to its end.
    const int c = ::accept(listener, nullptr, nullptr);
    u32 bytes = 0;
    char buf[256];
    // Reads until the caller closes, so a connection that sent nothing leaves the count at 0.
    for (ssize_t n; c >= 0 && (n = ::read(c, buf, sizeof buf)) > 0;) bytes += static_cast<u32>(n);
    (void)!::write(heard[1], &bytes, sizeof bytes);
    for (;;) ::pause();  // keeps its locks until killed
  }
  ASSERT_GT(squatter, 0);
  ::close(ready[1]);
  ::close(heard[1]);
  char byte = 0;
  // Blocks until the child is set up. As the parent has closed its own write end, a child that
  // died early gives 0 here instead of a hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  // Root: its name taken back, and its second start reaches its own first.
  CSingleInstance first("QnTestProgram");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  first.SetHandover([&](u32, const std::vector<std::string>& words) {
    std::lock_guard l(m);
    got = words;
    cv.notify_all();
  });
  // Root is not bound by the sticky bit, so it can clear the squatter's file away and lock its
  // own, although the old one is still locked.
  EXPECT_FALSE(CheckSecondInstance(&first, {}, 0));
  CSingleInstance second("QnTestProgram");
  EXPECT_TRUE(CheckSecondInstance(&second, {"/root/folder"}, 0));
  {
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, 60s, [&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"/root/folder"});
  }

  // A stranger's socket under the name gets nothing.
  CSingleInstance squatted("QnSquatted");
  // The socket has the name that root's own first instance would use, but another user owns it.
  // Send must notice that before it writes a word, and returns 5.
  EXPECT_EQ(squatted.Send(CDS_INSTANCE_PARAMS, {"/root/secret"}), 5u);
  pollfd p{heard[0], POLLIN, 0};
  // Starts at a value that cannot pass for the expected 0, and the poll below limits the wait to
  // 60 seconds.
  u32 bytes = ~0u;
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  ASSERT_EQ(::read(heard[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  EXPECT_EQ(bytes, 0u);

  // Another user, who may not remove the stranger's lock, runs as the first start.
  pid_t other = -1;
  // This user's lock name is squatted as well, and the sticky bit keeps it from removing the file.
  // Acquire must still succeed; the exit code tells 0 for that, 3 for a refusal and 1 for a failed
  // change of user.
  if (childAs(kOther, other)) {
    CSingleInstance mine("QnTestProgram");
    ::_exit(mine.Acquire() ? 0 : 3);
  }
  ASSERT_GT(other, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ::close(ready[0]);
  ::close(heard[0]);
}

// Builds a task notice as the server sends it: the task id at offset 32, the state bits at 36 and
// the name in 260 bytes from 44. Status 259 makes it the end of a listing instead of news about a
// task.
MessageBody taskNotice(u32 session, u32 task, u32 stateFlags, const char* name, u32 status = 0) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setStatus(status);
  b.setSession(session);
  b.setU32(32, task);
  b.setU32(36, stateFlags);
  b.setText(44, 260, name);
  return b;
}

TEST_F(Shared, TaskNoticesKeepTheTaskList) {
  MessageBody n = taskNotice(7, 100, 1u << 31 | 1u << 29, "Daily");
  void* rec = nullptr;
  // False leaves the notice to the program as well. The record handed back through rec carries a
  // reference, which this test keeps until the task has been deleted.
  EXPECT_FALSE(comProcessMessage(&n, &rec));
  auto* t = static_cast<_STask*>(rec);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, "Daily");
  EXPECT_EQ(t->flags & (TASKREC_RUNNING | TASKREC_BEGUN), TASKREC_RUNNING | TASKREC_BEGUN);
  EXPECT_EQ(comFindTask(100, 8), nullptr);  // another session's task 100 is another task
  _STask* found = comFindTask(100, 7);
  // A find returns the very same record with one more reference, so each successful find needs its
  // own comRefTask with -1.
  EXPECT_EQ(found, t);
  comRefTask(found, -1);

  n = taskNotice(7, 100, 0, "Daily renamed");  // the run is over
  // The known record is changed in place, so the pointer from the first notice shows the new name
  // and state.
  EXPECT_FALSE(comProcessMessage(&n, nullptr));
  EXPECT_EQ(t->name, "Daily renamed");
  EXPECT_EQ(t->flags & TASKREC_RUNNING, 0u);

  MessageBody other = taskNotice(7, 101, 0, "Weekly");
  comProcessMessage(&other, nullptr);
  // The list is locked for the whole walk, as the next record is reached from the current one and
  // must not vanish in between.
  comLockTasks(1);
  int count = 0;
  for (_STask* i = comGetFirstTask(); i; i = comGetNextTask(i)) ++count;
  comLockTasks(0);
  EXPECT_EQ(count, 2);

  // Deleted: the record leaves the list but lives while a reference is held.
  n = taskNotice(7, 100, 1u << 25, "Daily renamed");
  // Starts out set, so that the nullptr afterwards is known to come from the call.
  rec = t;
  comProcessMessage(&n, &rec);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(comFindTask(100, 7), nullptr);
  EXPECT_TRUE(t->flags & TASKREC_REMOVING);
  EXPECT_EQ(t->name, "Daily renamed");
  comRefTask(t, -1);  // the reference from the first notice: the record goes now

  // A logout of the session drops its tasks; a listing end for an unknown session is harmless.
  MessageBody end = taskNotice(7, 0, 0, "", 259);
  EXPECT_FALSE(comProcessMessage(&end, nullptr));
  MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
  logout.setSession(7);
  // Task 101 was never deleted, so only the logout can have taken it off the list.
  comProcessMessage(&logout, nullptr);
  EXPECT_EQ(comFindTask(101, 7), nullptr);
}

TEST_F(Shared, PathsBecomeAbsolute) {
  fs::create_directories(root_ / "real/sub");
  fs::create_symlink(root_ / "real", root_ / "link");
  // The working directory belongs to the whole process, so it is put back at the end, before
  // TearDown removes the folder it points to.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  char p[260];
  std::strcpy(p, "link/sub/../sub/");
  // The dots and the closing slash are worked out of the text, while the link keeps its name; only
  // PATH_RESOLVE_LINKS replaces it by its target.
  EXPECT_EQ(PathToUNC(p, 0), 0u);
  EXPECT_EQ(std::string(p), (root_ / "link/sub").string());
  std::strcpy(p, "link/sub");
  EXPECT_EQ(PathToUNC(p, PATH_RESOLVE_LINKS), 0u);
  EXPECT_EQ(std::string(p), (root_ / "real/sub").string());
  std::strcpy(p, "/");
  EXPECT_EQ(PathToUNC(p, 0), 0u);
  EXPECT_STREQ(p, "/");
  // The root takes 20 characters, so with a slash and these 250 the result would be 271, more than
  // the 260 of a path buffer. It is refused with 206.
  std::string deep(250, 'd');
  std::strcpy(p, deep.c_str());
  EXPECT_EQ(PathToUNC(p, 0), 206u);
  EXPECT_EQ(std::string(p), deep);  // left as it was
  fs::current_path(cwd);
}

// The computer follows "on", with the domain before it if there is one. A domain without a
// computer is dropped, as in the third case, and null counts like an empty text. The old contents
// of the result are replaced.
TEST(SharedText, LoggedUserShowsWhatIsKnown) {
  struct Case {
    const char *user, *group, *computer, *domain, *shown;
  } cases[] = {
      {"anna", "Admins", "pc1", "LAB", "anna (Admins) on LAB\\pc1"},
      {"anna", "Admins", "pc1", "", "anna (Admins) on pc1"},
      {"anna", "", "", "LAB", "anna"},
      {"anna", nullptr, nullptr, nullptr, "anna"},
  };
  for (const Case& c : cases) {
    std::string out = "old";
    comCreateLoggedUser(&out, c.user, c.group, c.computer, c.domain);
    EXPECT_EQ(out, c.shown);
  }
}

TEST_F(Shared, DiskettePresentShowsItsWarningThroughTheLibrary) {
  // The program folder of the build holds QnShared.so.
  setenv("Quarn32_ROPath", std::getenv("QN_BIN_DIR"), 1);
  qn::reloadProcessFolders();
  // The warning arrives in the sink set by SetUp, so the library that this call reaches must be
  // the same loaded copy, not a second one.
  EXPECT_EQ(sclDiskettePresent("/media/floppy/"), 1u);
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("Disk found in drive /media/floppy/."), std::string::npos) << m[0];
  EXPECT_EQ(m[0].rfind("Quarn32 warning: ", 0), 0u);
}

TEST_F(Shared, IntegrityDatabaseBuilderStartsForTheComputer) {
  // No builder in the program folder: the start error.
  EXPECT_NE(comCreateDatabase(nullptr), 0u);
  const fs::path out = root_ / "builder.txt";
  const fs::path builder = root_ / "ro" / "QnIntegBuild";
  // printf runs its format once even without arguments, so "[]" stands for a start with none. The
  // rename at the end makes sure that a file which exists is complete.
  std::ofstream(builder) << "#!/bin/sh\nprintf '[%s]' \"$@\" > \"" << out.string()
                         << ".tmp\"\nmv \"" << out.string() << ".tmp\" \"" << out.string()
                         << "\"\n";
  fs::permissions(builder, fs::perms(0755));
  _SComputer* home = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
  // The address is in network byte order: on a little-endian machine the bytes in memory are 7F 00
  // 00 09.
  _SComputer* far = qn::shared::addServer(0x0900007F, 0, "FAR");  // 127.0.0.9
  const std::pair<_SComputer*, std::string> cases[] = {
      {nullptr, "[]"}, {home, "[]"}, {far, "[127.0.0.9]"}};
  for (const auto& [server, args] : cases) {
    // The last round's output has to go first, or the poll would be satisfied by it.
    fs::remove(out);
    ASSERT_EQ(comCreateDatabase(server), 0u);
    ASSERT_TRUE(qn::test::pollUntil([&] { return fs::exists(out); }, 30s, 10ms));
    EXPECT_EQ(readFile(out), args);
  }
}

TEST_F(Shared, TheSimpleConsolesResidentTaskChangesOnlyAfterAYes) {
  // Static, so that the presenter can use them without capturing anything. They keep their
  // contents if the test is repeated, hence the clear.
  static int answer;
  static std::vector<u32> asked;
  asked.clear();
  qn::shared::setMessageSink(nullptr);  // the presenter answers instead
  qn::shared::setMessagePresenter([](const qn::shared::MessageRequest& r) {
    asked.push_back(r.id);
    return answer;
  });
  g_pConfigData->SetString(ConfigText::kResidentTask, "Guard");
  struct Case {
    const char* name;
    int answer;
    u32 result;
    size_t questions;
  } cases[] = {{"guard", 7, ERROR_QN_CANCELLED, 1}, {"Guard", 6, 0, 1}, {"Other", 7, 0, 0}};
  for (const Case& c : cases) {
    asked.clear();
    answer = c.answer;
    EXPECT_EQ(comCheckSimpleResTask(c.name, nullptr), c.result) << c.name;
    EXPECT_EQ(asked, std::vector<u32>(c.questions, 22406u)) << c.name;
  }
  // With no resident task configured, there is nothing to protect and nothing is asked.
  g_pConfigData->SetString(ConfigText::kResidentTask, "");
  EXPECT_EQ(comCheckSimpleResTask("Guard", nullptr), 0u);
  // TearDown resets the sinks but not the presenter, so this has to happen here.
  qn::shared::setMessagePresenter(nullptr);
}

}  // namespace

TEST_F(Shared, InfectedObjectServices) {
  // The two values tested share no bit, so each text stands for flags of its own; no flags give an
  // empty text.
  EXPECT_EQ(CreateVirusDescription(0x0209),
            "Virus infects executables and system part of disk.\nIts part of In The Wild virus "
            "list.");
  EXPECT_EQ(CreateVirusDescription(0x0824),
            "Virus infects documents.\nVirus could stay resident "
            "in memory.\nBe careful while cleaning your system. "
            "Virus is dangerous!!");
  EXPECT_EQ(CreateVirusDescription(0), "");

  // Into the quarantine of the data folder unless a folder is given; a member by its own name;
  // a free name when asked for one.
  const std::string quarantine = (root_ / "rw" / "Quarantine").string() + "/";
  EXPECT_EQ(CreateMoveName("/srv/a/e.com", "", 0), quarantine + "e.com");
  // A backslash parts the archive from the path inside it, and only the last piece, m.com, is
  // kept.
  EXPECT_EQ(CreateMoveName("/srv/a.zip\\dir\\m.com", "/q/", 0), "/q/m.com");
  fs::create_directories(root_ / "q");
  std::ofstream(root_ / "q" / "e.com") << "x";
  std::ofstream(root_ / "q" / "e.com.1") << "x";
  // e.com and e.com.1 are taken, so the number goes up to 2. The folder is given without a closing
  // slash and gets one.
  EXPECT_EQ(CreateMoveName("/srv/e.com", (root_ / "q").string(), MOVE_NAME_UNIQUE),
            (root_ / "q" / "e.com.2").string());

  std::vector<std::tuple<std::string, plat::EventSeverity, std::string>> events;
  plat::setEventSink([&](std::string_view ident, plat::EventSeverity s, std::string_view text) {
    events.emplace_back(std::string(ident), s, std::string(text));
  });
  // The empty recipient is left out of the list, and the whole alert makes a single log entry.
  NetAlertMessage({"ops", "", "sec"}, "WORKGROUP/alice", "File x is infected by virus y.");
  plat::setEventSink(nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_tuple(std::string("Quarn32"), plat::EventSeverity::kAlert,
                                       std::string("alert to ops, sec from WORKGROUP/alice: File "
                                                   "x is infected by virus y.")));
}

// An alert reaches every recipient with an address through the configured relay; names without
// one stay in the log, and a missing relay is logged instead of dropped silently.
TEST_F(Shared, AlertsAreMailedToRecipientsWithAnAddress) {
  std::vector<std::string> events;
  plat::setEventSink([&](std::string_view, plat::EventSeverity, std::string_view text) {
    events.emplace_back(text);
  });
  NetAlertMessage({"SMTP:ops@example.org"}, "WORKGROUP/alice", "File a is infected by virus b.");
  // The first entry is the alert itself, the second says which setting is needed to mail it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("[Common] SmtpRelay"), std::string::npos) << events[1];

  const fs::path maildir = root_ / "maildir";
  qn::test::SmtpSink sink(maildir.string());
  ASSERT_TRUE(sink.up());
  std::ofstream(root_ / "rw/Quarn32.ini")
      << "[Common]\r\nSmtpRelay=127.0.0.1:" << sink.port() << "\r\nAlertSender=av@example.org\r\n";
  events.clear();
  // The prefixes smtp: and RAW: lead to addresses, in capitals or not, while "joe" and "DOMAIN:"
  // have none and stay in the log. With a relay set, the alert entry is the only one.
  NetAlertMessage({"smtp:ops@example.org", "joe", "RAW:sec@example.org", "DOMAIN:"},
                  "WORKGROUP/alice", "File x is infected by virus y.");
  EXPECT_EQ(events.size(), 1u) << events.back();
  fs::create_directories(root_ / "mail");
  std::vector<std::string> lines;
  // The mail may still be on its way when the call returns. Two mails with a to, a subject and a
  // body line each make up the six lines waited for.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        lines = sink.read((root_ / "mail").string());
        return lines.size() >= 6;
      },
      qn::test::kWaitDeadline, 100ms));
  // Joined into one text, so that the order in which the two mails arrive does not matter.
  const std::string all = [&] {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }();
  for (const char* want :
       {"to=ops@example.org", "to=sec@example.org", "subject=Quarn32 alert from WORKGROUP/alice",
        "body=File x is infected by virus y."})
    EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
}
