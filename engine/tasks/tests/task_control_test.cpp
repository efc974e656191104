// Task operations, property operations and rights against a host of plain fakes, and task runs
// driven through the stand-in scan job.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "engine/tasks/tests/fake_scan_job.h"
#include "engine/tasks/tasks_file.h"
#include "engine/tasks/tasks_server.h"
#include "engine/tasks/tests/task_test_support.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

using namespace qn::tasks;
using namespace std::chrono_literals;

namespace {

// Session handles. kAlice and kAlice2 are two sessions of one user in one group, which lets a case
// tell a rule about the user from a rule about the session.
constexpr u32 kAlice = 0x11, kBob = 0x12, kCarol = 0x13, kAdmin = 0x14, kDave = 0x15,
              kAlice2 = 0x16, kNobody = 0x17, kOwn = 0x18, kUpdater = 0x19;
// Rights words of the ordinary sessions for their own tasks, their group's tasks and other tasks.
// 0x4108 is 0x4000 + 0x100 + 0x8: bob may prepare alice's task (0x100) but not delete it (0x4).
// Carol, outside the group, falls back on 0x0008 and may do neither.
constexpr u32 kOwnerWord = 0xFFFF, kGroupWord = 0x4108, kOthersWord = 0x0008;
// Bits of the flags word at offset 36 of a state record.
constexpr u32 kStatePrepared = 1u << 31, kStateLocked = 1u << 30, kStateRunning = 1u << 29,
              kStatePaused = 1u << 28, kStateNew = 1u << 26;

// The status that handle() returned together with the body it left in the record. The two
// accessors have a meaning only where that body carries a state record at offset 32; the answer to
// a feed, for one, does not.
struct Answer {
  u32 status;
  MessageBody body;
  u32 stateFlags() const { return body.u32At(36); }
  u32 stateHandle() const { return body.u32At(32); }
};

// Gives each test a temporary folder, a fake host and a started server. The job options, the job
// factory and stopWaitMs are read when makeServer runs, so a test that changes them has to call it
// again. osRun and residentRun belong to the fixture and outlive a server, as values stored on the
// machine would.
class TaskControl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](u32 h, const char* u, const char* g, u32 account) {
      host.addSession(h, {u, g, kOwnerWord, kGroupWord, kOthersWord, account});
    };
    add(kAlice, "alice", "staff", 0x10);
    add(kAlice2, "alice", "staff", 0x10);
    add(kBob, "bob", "staff", 0x10);
    add(kCarol, "carol", "guests", 0);
    add(kAdmin, "root", "", 0x1);
    add(kDave, "dave", "guests", 0x14);
    host.addSession(kNobody, {"nobody", "none", 0, 0, 0, 0});
    host.addSession(kUpdater, {"SpecialUser", "", 0, 0, 0, 0x80000001});
    // The server's own session: the guest account, here with the right to prepare any task.
    host.addSession(kOwn, {"Anonymous", "Anonymous", 0, 0, 0x108, 0});
    host.own = kOwn;
    jobOptions.paceMs = 20;
    makeServer();
  }
  void TearDown() override {
    if (server) server->stop();
  }
  // Also plays a restart: the old server is stopped before the new one is built on the same tasks
  // file and the same host. Tasks get fresh handles when they are loaded, so a test looks its
  // tasks up by name or through all() afterwards. The host's flags stay as the test left them.
  void makeServer() {
    if (server) server->stop();
    TasksConfig c;
    c.files.path = (dir.path / "orx32c.dat").string();
    c.jobFactory = jobFactory ? jobFactory : fakeScanJobFactory(jobOptions);
    c.stopWaitMs = stopWaitMs;
    c.residentSlotWaitMs = 300;
    c.readOsRun = [this] { return osRun; };
    c.writeOsRun = [this](u32 v) { osRun = v; };
    // A fixed boot time that osRun is measured against: 999999 lies before the boot and 2000000
    // after it.
    c.bootTime = [] { return 1000000u; };
    c.readResidentRun = [this] { return residentRun; };
    c.writeResidentRun = [this](const std::string& name) { residentRun = name; };
    c.updateFolder = (dir.path / "update").string();
    server = std::make_unique<TasksServer>(c, host);
    ASSERT_EQ(server->start(), 0u);
  }

  // The answer is read from the record, not from b, because the server writes it over the request
  // held there.
  Answer send(MessageBody b) {
    MessageRecord r = MessageRecord::wrap(b, 0);
    u32 st = server->handle(r);
    return {st, r.body};
  }
  // The operation and its flag bits share the sub-command word. For TASK_OP_LOCK a flagByte of 1
  // locks and 0 unlocks. Operations that address no existing task, such as TASK_OP_NEW and
  // TASK_OP_GET_NAMES, are sent with task 0.
  Answer op(u32 session, u32 task, u32 sub, u32 flags = 0, u8 flagByte = 0,
            const char* text = nullptr, u32 tag = 5) {
    MessageBody b = MessageBody::request(MSG_TASK_OP, 308, tag);
    b.setSession(session);
    b.setHandle(task);
    b.setSubCommand(flags | sub);
    b.bytes[kTaskOpFlagByte] = flagByte;
    if (text) b.setText(kTaskOpText, kTaskOpTextSize, text);
    return send(b);
  }
  Answer setOwner(u32 session, u32 task, const char* owner, const char* group) {
    MessageBody b = MessageBody::request(MSG_TASK_OP, 308, 1);
    b.setSession(session);
    b.setHandle(task);
    b.setSubCommand(TASK_OP_SET_OWNER);
    b.setText(kTaskOpOwnerName, 32, owner);
    b.setText(kTaskOpGroupName, 32, group);
    return send(b);
  }
  // Used for all property operations; the value stays empty where the operation takes none. A set
  // with an empty value removes the property.
  Answer prop(u32 session, u32 task, u32 sub, const std::string& name,
              const std::string& value = "", u32 flags = 0) {
    MessageBody b = MessageBody::request(MSG_TASK_PROPERTY, 556, 9);
    b.setSession(session);
    b.setHandle(task);
    b.setSubCommand(flags | sub);
    b.setText(kPropertyName, kPropertyNameSize, name);
    b.setText(kPropertyValue, kPropertyValueSize, value);
    return send(b);
  }
  // Reads as carol on purpose: a get needs neither the lock nor ownership, so this works whoever
  // holds the task. A property that is not there reads as an empty string, and a long value comes
  // back cut to 389 characters.
  std::string get(u32 task, const std::string& name) {
    return std::string(prop(kCarol, task, kPropertyGet, name).body.text(kPropertyValue, 390));
  }
  // A failed creation is reported here but does not end the test, which would go on with whatever
  // handle the answer holds.
  u32 newTask(u32 session = kAlice, u32 flags = 0) {
    Answer a = op(session, 0, TASK_OP_NEW, flags);
    EXPECT_EQ(a.status, 0u);
    return a.stateHandle();
  }
  // Locks, sets the properties, unlocks.
  void configure(u32 task, std::initializer_list<std::pair<const char*, std::string>> props,
                 u32 session = kAlice) {
    // The lock and the changes must come from the same session, as the lock belongs to a session
    // and not to a user. A failed ASSERT leaves this helper alone and not the calling test.
    ASSERT_EQ(op(session, task, TASK_OP_LOCK, 0, 1).status, 0u);
    for (auto& [k, v] : props) ASSERT_EQ(prop(session, task, kPropertySet, k, v).status, 0u);
    ASSERT_EQ(op(session, task, TASK_OP_LOCK, 0, 0).status, 0u);
  }
  // Takes the bodies sent so far from the host and keeps one id. The others are gone for later
  // calls, so a test that needs two kinds from one run goes through host.sent() itself.
  std::vector<MessageBody> sentOf(u32 id) {
    std::vector<MessageBody> out;
    for (auto& b : host.sent())
      if (b.id() == id) out.push_back(b);
    return out;
  }
  // Feeds the delayed clean that follows a run's end back in, as the delay pump would.
  void runDelayed() {
    // Without this call a finished run's task stays prepared, because the fake host collects
    // delayed messages and does not deliver them.
    for (auto& b : host.delayed()) send(b);
  }

  tasktest::TempDir dir{"qntask"};
  tasktest::FakeHost host;
  FakeScanJobOptions jobOptions;
  ScanJobFactory jobFactory;
  u32 stopWaitMs = 5000;
  u32 osRun = 0;
  std::unique_ptr<TasksServer> server;
  std::string residentRun;
};

}  // namespace

// Pins down what a client may rely on after TASK_OP_NEW: the answer is a state record, the
// properties exist in a fixed order with fixed defaults, and one notice goes to the other
// sessions.
TEST_F(TaskControl, NewTaskDefaultsAndNotice) {
  Answer a = op(kAlice, 0, TASK_OP_NEW, 0x300);
  ASSERT_EQ(a.status, 0u);
  EXPECT_EQ(a.body.id(), MSG_TASK_CHANGED);
  EXPECT_EQ(a.body.usedLength(), 496u);
  u32 t = a.stateHandle();
  EXPECT_EQ(a.stateFlags(), kStateNew | (1u << 24));
  char name[16];
  // The default name is an asterisk and the handle in lower-case hexadecimal without leading
  // zeros, so handle 0x2a gives "*2a".
  std::snprintf(name, sizeof name, "*%x", t);
  EXPECT_EQ(a.body.text(32 + 12, 260), name);
  auto task = server->store()->find(t);
  ASSERT_TRUE(task);
  std::vector<std::string> keys;
  task->forEachProperty([&](std::string_view k, std::string_view) { keys.emplace_back(k); });
  // Comparing whole vectors checks the order as well as the set of keys, so a property added to or
  // moved in newTaskBlock shows up here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "FlagsEngine", "FlagsGui", "FlagsScan", "FlagsFile", "FlagsArea", "FlagsType",
                      "Priority", "RunCounter", "CreationTime", "LastRunTime", "TaskName",
                      "SecOwnerName", "SecGroupName", "SecOwner", "SecGroup", "SecOwnerUid"}));
  // The requested 0x300 with 0x4 added by the server makes 0x304.
  EXPECT_EQ(get(t, "FlagsType"), "00000304");
  EXPECT_EQ(get(t, "SecOwnerUid"), "00000000");  // alice's session acts with the server's rights
  EXPECT_EQ(get(t, "FlagsGui"), "00020010");
  EXPECT_EQ(get(t, "Priority"), "-1");
  // The owner hash covers user and group run together, while the group hash covers the group
  // alone. A user of the same name in another group is therefore a different owner.
  EXPECT_EQ(get(t, "SecOwner"), tasktest::hashString("alicestaff"));
  EXPECT_EQ(get(t, "SecGroup"), tasktest::hashString("staff"));
  auto notices = host.distributed();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].id(), MSG_TASK_CHANGED);
  EXPECT_EQ(notices[0].session(), kAlice);
  // The request went out with tag 5; tag 0 marks the body as a notice rather than the answer to a
  // request. The session in it is still the one that made the change.
  EXPECT_EQ(notices[0].tag(), 0u);
  EXPECT_EQ(notices[0].u32At(32), t);
}

// Each case takes a fresh task of alice's, brings it into one state and tries one operation on it.
// The refusals fall into two kinds: RC_ACCESS_DENIED when the session lacks the right, and 32 when
// another holder or the task's state is in the way.
TEST_F(TaskControl, RightsOwnershipLocksAndPreparation) {
  enum State { kIdle, kLockedByBob, kPreparedByAlice };
  struct Case {
    u32 sub;
    u32 who;
    State state;
    u32 expected;
    u8 flagByte = 0;
    u32 flags = 0;
  } cases[] = {
      {TASK_OP_DELETE, kAlice, kIdle, 0},
      {TASK_OP_DELETE, kBob, kIdle, RC_ACCESS_DENIED},  // group word lacks 0x4
      {TASK_OP_DELETE, kAdmin, kIdle, 0},
      {TASK_OP_DELETE, kAlice, kLockedByBob, 32},
      {TASK_OP_DELETE, kAlice, kPreparedByAlice, 32},
      {TASK_OP_EXEC_PREPARE, kAlice, kIdle, 0},
      {TASK_OP_EXEC_PREPARE, kBob, kIdle, 0},  // group word has 0x100
      {TASK_OP_EXEC_PREPARE, kCarol, kIdle, RC_ACCESS_DENIED},
      {TASK_OP_EXEC_PREPARE, kAlice, kLockedByBob, 32},
      {TASK_OP_EXEC_PREPARE, kBob, kPreparedByAlice, 32},
      {TASK_OP_EXEC_CLEAN, kAlice, kLockedByBob, 32},
      {TASK_OP_EXEC_PAUSE, kBob, kIdle, 0},
      {TASK_OP_EXEC_PAUSE, kCarol, kIdle, RC_ACCESS_DENIED},
      {TASK_OP_SET_OWNER, kAlice, kIdle, 0},
      {TASK_OP_SET_OWNER, kBob, kIdle, RC_ACCESS_DENIED},
      {TASK_OP_EXEC_STOP, kAlice2, kPreparedByAlice, 0},  // same user: the task right
      {TASK_OP_EXEC_STOP, kBob, kPreparedByAlice, RC_ACCESS_DENIED},
      {TASK_OP_EXEC_STOP, kDave, kPreparedByAlice, 0},  // may stop others' tasks
      {TASK_OP_EXEC_START, kCarol, kPreparedByAlice, 32},
      {TASK_OP_LOCK, kCarol, kIdle, 0, 1},  // locking asks no right
      {TASK_OP_LOCK, kAlice, kLockedByBob, 32, 1},
      {TASK_OP_LOCK, kBob, kLockedByBob, 0, 1},
      {TASK_OP_LOCK, kBob, kLockedByBob, 0, 0},    // the holder unlocks
      {TASK_OP_LOCK, kAdmin, kLockedByBob, 0, 0},  // the unlock right
      // Unlocking another's lock needs the right whatever flag bits the caller sends.
      {TASK_OP_LOCK, kCarol, kLockedByBob, RC_ACCESS_DENIED, 0, kTaskLockNoRight},
      {TASK_OP_LOCK, kBob, kPreparedByAlice, 32, 1},
      {TASK_OP_LOCK, kAlice2, kPreparedByAlice, 0, 1},
      {TASK_OP_COPY, kAlice, kLockedByBob, 32},
      {TASK_OP_COPY, kCarol, kIdle, RC_ACCESS_DENIED},
      {TASK_OP_COPY, kBob, kIdle, 0},
      {TASK_OP_GET_INFO, kNobody, kIdle, 0},
      {7, kAlice, kIdle, 50},
      {19, kAlice, kIdle, 50},
  };
  // A new task for each case keeps the cases independent, since several of them delete, prepare,
  // lock or give away the task they work on.
  for (const auto& c : cases) {
    SCOPED_TRACE("sub " + std::to_string(c.sub) + " by " + std::to_string(c.who) + " state " +
                 std::to_string(c.state));
    u32 t = newTask();
    if (c.state == kLockedByBob) {
      ASSERT_EQ(op(kBob, t, TASK_OP_LOCK, 0, 1).status, 0u);
    }
    // Preparing ties the task to alice's session. The cases with kAlice2 then show what another
    // session of the same user may do, and those with kBob what a user of the same group may not.
    if (c.state == kPreparedByAlice) {
      ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
    }
    EXPECT_EQ(op(c.who, t, c.sub, c.flags, c.flagByte).status, c.expected);
  }
  // Making a task hangs on the session's account word: carol's is 0, while dave, who is in the
  // same group, has 0x14 and makes tasks in other tests.
  EXPECT_EQ(op(kCarol, 0, TASK_OP_NEW).status, RC_ACCESS_DENIED);
  // An unknown handle gives 50 for task operations. Property operations answer 87 for the same
  // mistake.
  EXPECT_EQ(op(kAlice, 0xDEAD, TASK_OP_GET_INFO).status, 50u);
  // A deleted task is gone for every operation.
  u32 t = newTask();
  EXPECT_EQ(op(kAlice, t, TASK_OP_DELETE).status, 0u);
  EXPECT_EQ(op(kAlice, t, TASK_OP_GET_INFO).status, 50u);
}

TEST_F(TaskControl, StateRecordNamesTheSessionThatHoldsTheTask) {
  u32 t = newTask();
  // Bob has no part in making this task, but locking asks no right, so the record has to tell the
  // others who is holding it.
  Answer locked = op(kBob, t, TASK_OP_LOCK, 0, 1);
  EXPECT_EQ(locked.stateFlags() & (kStateLocked | kStatePrepared), kStateLocked);
  EXPECT_EQ(locked.body.text(32 + 272, 32), "bob");
  EXPECT_EQ(locked.body.u32At(32 + 8), 0x0100007Fu);
  op(kBob, t, TASK_OP_LOCK, 0, 0);
  Answer prepared = op(kAlice, t, TASK_OP_EXEC_PREPARE);
  ASSERT_EQ(prepared.status, 0u);
  // Another session of the same user may lock a prepared task, which is how both states come to
  // hold at once; bob would get 32 here.
  Answer both = op(kAlice2, t, TASK_OP_LOCK, 0, 1);
  ASSERT_EQ(both.status, 0u);
  // Prepared wins over locked, and the record carries the run session's identity.
  EXPECT_EQ(both.stateFlags() & (kStateLocked | kStatePrepared), kStatePrepared);
  EXPECT_EQ(both.body.text(32 + 272, 32), "alice");
}

// A resident task checks every user's files with the server's rights: a user who locks one
// changes nothing of what it checks or does, and does not make it an ordinary task again.
TEST_F(TaskControl, OnlyAdministratorsChangeAResidentTask) {
  const u32 t = newTask();
  // The task is alice's, yet an administrator has to make it resident. From here on ownership no
  // longer lets her change it.
  configure(t, {{"Uses_Qnrx", "STANDARD"}, {"VirusAction", "2"}}, kAdmin);
  // Alice must really hold the lock. Without it the changes below would be refused with 32 and
  // would say nothing about the rule for resident tasks.
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 1).status, 0u);
  struct Case {
    u32 sub;
    const char* name;
    const char* value;
    u32 flags;
  } cases[] = {
      {kPropertySet, "VirusAction", "0", 0},   {kPropertySet, "FlagsScan", "", 0},
      {kPropertyAdd, "MoveFolder", "/tmp", 0}, {kPropertySet, "Uses_Qnrx", "", 0},
      {kPropertyDelete, "Uses_Qnrx", "", 0},   {kPropertyDelete, "Uses", "", 0x100},
  };
  // Besides plain changes, the cases try to take the resident mark away: by setting it empty, by
  // deleting it, and by deleting everything that starts with "Uses" (flag 0x100), which would take
  // Uses_Qnrx along.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + " " + c.name);
    EXPECT_EQ(prop(kAlice, t, c.sub, c.name, c.value, c.flags).status, RC_ACCESS_DENIED);
  }
  EXPECT_EQ(get(t, "Uses_Qnrx"), "STANDARD");
  EXPECT_EQ(get(t, "VirusAction"), "2");
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 0).status, 0u);
  // The same kinds of change succeed for an administrator, so the refusals above came from who
  // asked and not from the properties.
  configure(t, {{"VirusAction", "0"}, {"Uses_Qnrx", ""}}, kAdmin);
  EXPECT_EQ(get(t, "VirusAction"), "0");
  EXPECT_EQ(get(t, "Uses_Qnrx"), "");
}

TEST_F(TaskControl, OnlyTheOwnerOrAnAdministratorChangesATask) {
  // Sessions of the same names under other file-system users: two local guests, alice at two
  // desks.
  constexpr u32 kGuest = 0x21, kGuestElsewhere = 0x22, kAliceElsewhere = 0x23;
  auto fs = [](u32 uid) { return plat::FsIdentity{uid, uid, {}}; };
  // Adding a session under a handle already in use replaces it: alice now has file-system user
  // 1000, where the session made in SetUp had none. The owner test therefore has to compare more
  // than names.
  host.addSession(
      kAlice, {"alice", "staff", kOwnerWord, kGroupWord, kOthersWord, 0x10, 0, false, fs(1000)});
  host.addSession(kAliceElsewhere, {"alice", "staff", kOwnerWord, kGroupWord, kOthersWord, 0x10, 0,
                                    false, fs(1001)});
  host.addSession(
      kGuest, {"Anonymous", "Anonymous", 0xFF1D, 0x1B08, 0x1B08, 0x20000F10, 0, false, fs(1002)});
  host.addSession(kGuestElsewhere, {"Anonymous", "Anonymous", 0xFF1D, 0x1B08, 0x1B08, 0x20000F10, 0,
                                    false, fs(1003)});
  // These must be made after the sessions are replaced, because a task records its maker's
  // file-system user when it is created.
  const u32 alices = newTask(kAlice), guests = newTask(kGuest), admins = newTask(kAdmin);
  const u32 given = newTask(kAlice);
  // The new owner has the same names as before, so the hashes do not change. What is lost is the
  // record of the file-system user who made the task, and that alone makes the cases of this task
  // differ from those of alices.
  ASSERT_EQ(setOwner(kAdmin, given, "alice", "staff").status, 0u);
  ASSERT_EQ(get(given, "SecOwner"), tasktest::hashString("alicestaff"));
  struct Case {
    u32 task, session;
    bool may;
  } cases[] = {
      {alices, kAlice, true},
      {alices, kAliceElsewhere, false},
      {alices, kBob, false},
      {alices, kGuest, false},
      {alices, kAdmin, true},
      {guests, kGuest, true},
      {guests, kGuestElsewhere, false},
      {admins, kAlice, false},
      {admins, kGuest, false},
      {admins, kAdmin, true},
      // Given by name, the task has no maker whose rights are known: administrators change it.
      {given, kAlice, false},
      {given, kAdmin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " by " + std::to_string(c.session));
    ASSERT_EQ(op(c.session, c.task, TASK_OP_LOCK, 0, 1).status, 0u);  // locking stays free
    // The cases run on four shared tasks. For each one, set, add and delete by prefix must give
    // the same verdict, while reading is open to everybody.
    const u32 want = c.may ? 0u : RC_ACCESS_DENIED;
    EXPECT_EQ(prop(c.session, c.task, kPropertySet, "InclAreas", "/x+").status, want);
    EXPECT_EQ(prop(c.session, c.task, kPropertyAdd, "MoveFolder", "/y").status, want);
    EXPECT_EQ(prop(c.session, c.task, kPropertyDelete, "Flags", "", 0x100).status, want);
    EXPECT_EQ(prop(c.session, c.task, kPropertyGet, "TaskName").status, 0u);
    EXPECT_EQ(get(c.task, "InclAreas"), c.may ? "/x+" : "");
    ASSERT_EQ(op(c.session, c.task, TASK_OP_LOCK, 0, 0).status, 0u);
    // Removes what a permitted case wrote, so that a later refused case on the same task can
    // expect an empty InclAreas.
    if (c.may) configure(c.task, {{"InclAreas", ""}, {"MoveFolder", ""}}, kAdmin);
  }
  // A copy is its maker's own.
  Answer copy = op(kGuestElsewhere, alices, TASK_OP_COPY);
  ASSERT_EQ(copy.status, 0u);
  // The guest could not have changed alice's task but may change the copy, so the copy must carry
  // the copier's identity and not the one in the source's properties.
  configure(copy.stateHandle(), {{"InclAreas", "/z+"}}, kGuestElsewhere);
}

// Works through the property operations on one task: what needs the lock, which keys are closed to
// ordinary changes, which names are invalid, how long values are returned, and how a change of
// owner moves the rights.
TEST_F(TaskControl, PropertiesNeedTheLockAndOwnerKeysNeedTheOwnerChange) {
  u32 t = newTask();
  // Owning the task is not enough: without the lock even alice gets 32.
  EXPECT_EQ(prop(kAlice, t, kPropertySet, "InclAreas", "/srv").status, 32u);
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 1).status, 0u);
  struct Case {
    u32 session, sub;
    const char* name;
    const char* value;
    u32 flags, expected;
  } cases[] = {
      {kAlice, kPropertySet, "InclAreas", "/srv", 0, 0},
      {kAlice2, kPropertySet, "InclAreas", "/srv", 0, 32},  // another session of the user
      {kAlice, kPropertyAdd, "inclareas", "\t/home", 0, 0},
      {kAlice, kPropertyAdd, "Comment", "new", 0, 0},
      {kAlice, kPropertySet, "Priority", "", 0, 0},  // empty value removes
      {kAlice, kPropertySet, "SecOwner", "00000000000000000000000000000000", 0, RC_ACCESS_DENIED},
      {kAlice, kPropertyDelete, "secgroup", "", 0, RC_ACCESS_DENIED},
      {kAlice, kPropertyAdd, "SecOwnerName", "x", 0, RC_ACCESS_DENIED},
      // A resident task runs with the server's rights: administrators alone make one.
      {kAlice, kPropertySet, "Uses_Qnrx", "STANDARD", 0, RC_ACCESS_DENIED},
      {kAlice, kPropertyAdd, "uses_qnrx", "STANDARD", 0, RC_ACCESS_DENIED},
      {kAlice, kPropertySet, "Uses_Qnrx", "", 0, 0},
      {kAlice, kPropertyDelete, "Uses_Qnrx", "", 0, 0},
      {kAlice, kPropertySet, "", "x", 0, 87},
      {kAlice, kPropertySet, "A=B", "x", 0, 87},
      {kAlice, kPropertyDelete, "", "", 0, 87},
      {kAlice, kPropertySet, "TestException0", "/a", 0, 0},
      {kAlice, kPropertySet, "TestException1", "/b", 0, 0},
      {kAlice, kPropertyDelete, "TestException", "", 0x100, 0},
      {kAlice, kPropertyDelete, "Sec", "", 0x100, 0},  // the owner keys stay
      {kAlice, 9, "x", "", 0, 87},
  };
  // The order of the cases matters, as they all work on the same task. For instance, "/srv" is set
  // first and the later add of a tab and "/home" extends it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + " " + c.name);
    EXPECT_EQ(prop(c.session, t, c.sub, c.name, c.value, c.flags).status, c.expected);
  }
  // The add was sent as "inclareas", so keys are matched without regard to case. The tab between
  // the two folders came from the caller; an add puts nothing in between.
  EXPECT_EQ(get(t, "InclAreas"), "/srv\t/home");
  EXPECT_EQ(get(t, "Comment"), "new");
  EXPECT_EQ(get(t, "Priority"), "");
  EXPECT_EQ(get(t, "TestException0"), "");
  // The delete of everything beginning with "Sec" was answered 0 although the owner keys match the
  // prefix. A caller cannot tell from the status that they were kept.
  EXPECT_EQ(get(t, "SecOwner"), tasktest::hashString("alicestaff"));
  EXPECT_EQ(get(t, "SecOwnerName"), "alice");
  EXPECT_EQ(prop(kAlice, 0xBAD, kPropertyGet, "TaskName").status, 87u);

  // A long value is kept whole; get and enumerate give its first 389 characters.
  std::string part(300, 'v');
  // The value field holds 390 bytes with its terminator, so a longer value has to be built in
  // steps: 300 set and 300 added make 600 in the store, of which a get shows 389.
  ASSERT_EQ(prop(kAlice, t, kPropertySet, "Long", part).status, 0u);
  ASSERT_EQ(prop(kAlice, t, kPropertyAdd, "Long", part).status, 0u);
  EXPECT_EQ(server->store()->find(t)->property("Long").size(), 600u);
  EXPECT_EQ(get(t, "Long"), std::string(389, 'v'));
  // Throws away what was sent before, so that the items collected below come from the enumeration
  // alone.
  host.sent();
  Answer e = prop(kCarol, t, kPropertyEnumerate, "");
  // 259 is the normal end of an enumeration. The properties travel as separate bodies that carry
  // the asking session and the request's tag.
  EXPECT_EQ(e.status, 259u);
  auto items = host.sent();
  ASSERT_FALSE(items.empty());
  bool sawLong = false;
  for (auto& i : items) {
    EXPECT_EQ(i.id(), MSG_TASK_PROPERTY);
    EXPECT_EQ(i.session(), kCarol);
    EXPECT_EQ(i.tag(), 9u);
    if (i.text(kPropertyName, 130) == "Long") {
      sawLong = true;
      EXPECT_EQ(i.text(kPropertyValue, 390), std::string(389, 'v'));
    }
  }
  EXPECT_TRUE(sawLong);

  // The owner changes only through its operation, with its right.
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 0).status, 0u);
  // Names are put into lower case for the hashes but stored as typed: "Carol" and "Guests" hash as
  // "carolguests", while SecOwnerName keeps the capital.
  ASSERT_EQ(setOwner(kAlice, t, "Carol", "Guests").status, 0u);
  EXPECT_EQ(get(t, "SecOwner"), tasktest::hashString("carolguests"));
  EXPECT_EQ(get(t, "SecGroup"), tasktest::hashString("guests"));
  EXPECT_EQ(get(t, "SecOwnerName"), "Carol");
  // Alice now holds only the others word.
  EXPECT_EQ(op(kAlice, t, TASK_OP_DELETE).status, RC_ACCESS_DENIED);
  // Carol has only the 0x0008 word for other users' tasks, so the deletion succeeds because she
  // now counts as the owner.
  EXPECT_EQ(op(kCarol, t, TASK_OP_DELETE).status, 0u);
}

TEST_F(TaskControl, ListingAndRightsQuestions) {
  u32 plain = newTask();
  // Flag 0x100000 at creation sets this task apart: a listing shows it just when the request
  // carries the same flag.
  u32 resident = newTask(kAlice, 0x100000);
  u32 deleted = newTask();
  op(kAlice, deleted, TASK_OP_DELETE);
  // A task with Uses_Qnrx set is held back from listings until the host has the flag
  // kSrvResidentsStarted.
  u32 monitor = newTask();
  configure(monitor, {{"Uses_Qnrx", "STANDARD"}}, kAdmin);
  // Answers the handles listed for a session, in the order they were sent. The earlier bodies are
  // taken from the host first, because leftovers of a previous listing would be counted again.
  auto list = [&](u32 session, u32 flags) {
    host.sent();
    EXPECT_EQ(op(session, 0, TASK_OP_GET_NAMES, flags, 0, nullptr, 42).status, 259u);
    std::vector<u32> out;
    for (auto& b : host.sent()) {
      EXPECT_EQ(b.id(), MSG_TASK_CHANGED);
      EXPECT_EQ(b.tag(), 42u);
      out.push_back(b.u32At(32));
    }
    return out;
  };
  EXPECT_EQ(list(kCarol, 0), (std::vector<u32>{plain}));
  EXPECT_EQ(list(kCarol, 0x100000), (std::vector<u32>{plain, resident}));
  // This session has no rights at all and sees no task, although TASK_OP_GET_INFO on a handle it
  // already knows is answered.
  EXPECT_TRUE(list(kNobody, 0x100000).empty());
  host.changeFlags(kSrvResidentsStarted, 0);
  // The order is that of creation, and the deleted task made between these two stays out.
  EXPECT_EQ(list(kAlice, 0), (std::vector<u32>{plain, monitor}));
  // Nor does a copy make a user's own resident task.
  EXPECT_EQ(op(kAlice, monitor, TASK_OP_COPY).status, RC_ACCESS_DENIED);

  auto validate = [&](u32 session, u32 task, u32 rights) {
    MessageBody b = MessageBody::request(MSG_VALIDATE_RIGHTS, 32, 3);
    b.setSession(session);
    b.setHandle(task);
    b.setParam(rights);
    return send(b).status;
  };
  EXPECT_EQ(validate(kAlice, plain, 0x4 | 0x1000), 0u);
  EXPECT_EQ(validate(kBob, plain, 0x4100), 0u);
  // 0x4104 is 0x4100 + 0x4. Bob's group word 0x4108 covers the first part but lacks 0x4, and
  // holding some of the bits is not enough.
  EXPECT_EQ(validate(kBob, plain, 0x4104), RC_ACCESS_DENIED);  // all bits asked for
  // Carol does hold 0x8 for other users' tasks, so the refusal comes from the unknown handle.
  EXPECT_EQ(validate(kCarol, 0xBAD, 0x8), RC_ACCESS_DENIED);
  // With task 0 the question is about the session's account word: dave's 0x14 contains 0x4 and
  // carol's 0 does not. The administrator's 0x1 does not contain 0x40 either, yet stands for it.
  EXPECT_EQ(validate(kDave, 0, 0x4), 0u);
  EXPECT_EQ(validate(kCarol, 0, 0x4), RC_ACCESS_DENIED);
  EXPECT_EQ(validate(kAdmin, 0, 0x40), 0u);
  EXPECT_TRUE(server->holdsRight(kBob, plain, 0x4000));
  EXPECT_FALSE(server->holdsRight(kBob, plain, 0x4));
  // A deleted task cannot be found any more, so not even an administrator holds a right on it.
  EXPECT_FALSE(server->holdsRight(kAdmin, deleted, 0x4));
  // While this flag is set the rights question is answered yes even for a session whose words are
  // all 0.
  host.changeFlags(kSrvSessionEnding, 0);
  EXPECT_EQ(validate(kNobody, plain, 0x4), 0u);
}

// Follows one run through its states by the flags in each answer: prepared, running, paused,
// resumed, stopped but still prepared, and finally released by the delayed clean.
TEST_F(TaskControl, RunPauseContinueStopAndClean) {
  std::vector<std::string> names;
  // 2000 names at 20 ms each take at least 40 seconds, so the run cannot reach its end before the
  // test stops it.
  for (int i = 0; i < 2000; ++i) names.push_back("/obj" + std::to_string(i));
  jobOptions.names = names;
  makeServer();
  u32 t = newTask();
  EXPECT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 32u);  // not prepared
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  Answer started = op(kAlice, t, TASK_OP_EXEC_START, 0, 0, nullptr, 77);
  ASSERT_EQ(started.status, 0u);
  EXPECT_TRUE(started.stateFlags() & kStateRunning);
  EXPECT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 32u);  // one run at a time
  // A running task cannot be cleaned, and the refusal is 87 here, not the 32 that a second start
  // gets.
  EXPECT_EQ(op(kAlice, t, TASK_OP_EXEC_CLEAN).status, 87u);  // still running
  // Two results must be out before the pause; the checks on results[0] and on the count rely on
  // it.
  ASSERT_TRUE(host.waitSent(2));
  Answer paused = op(kAlice, t, TASK_OP_EXEC_PAUSE);
  EXPECT_TRUE(paused.stateFlags() & kStatePaused);
  // Carol may resume what she may not pause: the continue asks for no right.
  Answer resumed = op(kCarol, t, TASK_OP_EXEC_CONTINUE);
  EXPECT_FALSE(resumed.stateFlags() & kStatePaused);
  Answer stopped = op(kAlice, t, TASK_OP_EXEC_STOP);
  EXPECT_EQ(stopped.status, 0u);
  // The stop waits up to stopWaitMs for the job to end before it answers, so the running flag is
  // already gone. Prepared remains, because releasing the task is the work of the clean.
  EXPECT_FALSE(stopped.stateFlags() & kStateRunning);
  EXPECT_TRUE(stopped.stateFlags() & kStatePrepared);
  auto results = sentOf(MSG_OBJECT_RESULT);
  ASSERT_GE(results.size(), 2u);
  // Fewer results than names shows that the stop cut the run short.
  EXPECT_LT(results.size(), names.size());
  EXPECT_EQ(results[0].text(32, 260), "/obj0");
  EXPECT_EQ(results[0].tag(), 77u);
  EXPECT_EQ(results[0].session(), kAlice);
  EXPECT_EQ(results[0].handle(), t);
  EXPECT_EQ(server->store()->find(t)->property("RunCounter"), "00000001");
  // The end of the run posts the clean that releases the task.
  ASSERT_TRUE(host.waitDelayed());
  host.distributed();
  runDelayed();
  Answer info = op(kAlice, t, TASK_OP_GET_INFO);
  EXPECT_FALSE(info.stateFlags() & kStatePrepared);
  // Works only because the clean has released the task; deleting a prepared one gives 32.
  EXPECT_EQ(op(kAlice, t, TASK_OP_DELETE).status, 0u);
}

TEST_F(TaskControl, RunToItsEndAndAJobThatDoesNotStart) {
  jobOptions.names = {"/a", "/b", "/c"};
  jobOptions.paceMs = 1;
  makeServer();
  u32 t = newTask();
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_START, 0, 0, nullptr, 31).status, 0u);
  // The delayed clean is posted at the end of a run, so waiting for it is waiting for the run
  // itself without a fixed sleep.
  ASSERT_TRUE(host.waitDelayed());
  auto delayed = host.delayed();
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed[0].subCommand(), TASK_OP_EXEC_CLEAN);
  // The clean carries the tag and the session of the start request, which ties it to the run it
  // releases.
  EXPECT_EQ(delayed[0].tag(), 31u);
  EXPECT_EQ(delayed[0].session(), kAlice);
  std::vector<std::string> seen;
  u32 statistics = 0;
  // Read in one pass, since results and statistics have to come from the same batch of bodies.
  for (auto& b : host.sent()) {
    if (b.id() == MSG_OBJECT_RESULT) seen.emplace_back(b.text(32, 260));
    if (b.id() == MSG_TASK_STATISTICS) ++statistics;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(statistics, 1u);
  EXPECT_FALSE(server->store()->find(t)->has(kTaskRunning));

  // The fake job now answers 1234 from Start before it launches its thread, so no run exists and
  // no result can follow.
  jobOptions.startResult = 1234;
  makeServer();
  t = newTask();
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  Answer a = op(kAlice, t, TASK_OP_EXEC_START);
  EXPECT_EQ(a.status, 1234u);
  EXPECT_FALSE(a.stateFlags() & kStateRunning);
  auto notices = host.distributed();
  ASSERT_FALSE(notices.empty());
  // The last notice carries the error too, so the sessions that merely watch the task learn that
  // its start failed.
  EXPECT_EQ(notices.back().status(), 1234u);
}

TEST_F(TaskControl, WithoutDefinitionsOnlyRunsThatNeedNoneStart) {
  jobOptions.names = {"/a"};
  makeServer();
  // Set after makeServer, and it stays set for every case. The cases differ in the engines that
  // FlagsScan asks for and in whether the task is resident.
  host.changeFlags(kSrvQdfLoadFailed, 0);
  struct Case {
    const char* name;
    const char* flagsScan;
    bool resident;
    u32 status;
  } cases[] = {
      {"a new task's engines", "00000027", false, RC_NO_DEFINITIONS},
      {"the standard engine alone", "00000001", false, RC_NO_DEFINITIONS},
      {"the VBA engine alone", "00000020", false, RC_NO_DEFINITIONS},
      {"a resident task", "00000027", true, RC_NO_DEFINITIONS},
      {"integrity alone", "00000008", false, 0},
  };
  // 0x27 is 0x20 + 0x4 + 0x2 + 0x1 and so includes both engines that are refused on their own. 0x8
  // alone is the one selection that starts without definitions.
  for (const Case& c : cases) {
    u32 t = newTask();
    configure(t, {{"FlagsScan", c.flagsScan}});
    // Has to follow the change by alice: once the task is resident, her own change to FlagsScan
    // would be refused.
    if (c.resident) configure(t, {{"Uses_Qnrx", "STANDARD"}}, kAdmin);
    ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u) << c.name;
    Answer a = op(kAlice, t, TASK_OP_EXEC_START);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ((a.stateFlags() & kStateRunning) != 0, c.status == 0) << c.name;
    // A refused resident task is not left prepared, where it would pass for the running one.
    if (c.resident) EXPECT_EQ(server->store()->find(t)->runSession(), 0u) << c.name;
    // Lets the one run that starts come to its end before the next case or the end of the test.
    if (c.status == 0) ASSERT_TRUE(host.waitDelayed()) << c.name;
  }
  EXPECT_EQ(host.resTask, 0u);
}

namespace {
// A job that ignores Stop until the test lets it end.
class StubbornJob : public ScanJob {
 public:
  // The flag is shared between the test and the job, so either may go first.
  explicit StubbornJob(std::shared_ptr<std::atomic<bool>> release) : release_(release) {}
  u32 Start() override { return 0; }
  void Pause() override {}
  void Continue() override {}
  void Stop() override {}
  // Looks at the flag about every 5 ms until ms have passed. A time-out answers false, which tells
  // the server that the run is still going on.
  bool WaitEnded(u32 ms) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!*release_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return *release_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> release_;
};
}  // namespace

namespace {
// A job whose first result leaves while it starts, before the start is answered.
class EagerJob : public ScanJob {
 public:
  explicit EagerJob(const ScanJobSetup& setup) : setup_(setup) {}
  // Sends from inside Start, on the caller's own thread, so the result goes out at the earliest
  // moment a job can produce one.
  u32 Start() override {
    MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380, setup_.tag);
    b.setSession(setup_.session);
    b.setHandle(setup_.task->taskHandle());
    setup_.send(b);
    return 0;
  }
  void Pause() override {}
  void Continue() override {}
  void Stop() override {}
  // The job has nothing left to do once Start returns, so the run counts as ended as soon as the
  // server asks.
  bool WaitEnded(u32) override { return true; }

 private:
  ScanJobSetup setup_;
};
}  // namespace

// A client that gets a result for a task it does not yet know to be running could not place it, so
// the order of the two bodies matters and not just their presence.
TEST_F(TaskControl, ARunsResultsFollowTheNoticeThatItRuns) {
  jobFactory = [](const ScanJobSetup& setup) { return std::make_unique<EagerJob>(setup); };
  makeServer();
  u32 t = newTask();
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 0u);
  bool announced = false, resultSeen = false;
  // The trail keeps distributed notices and bodies sent to one session in a single sequence; its
  // first member is true for a notice. The separate lists could not show which came first.
  for (const auto& [distributed, b] : host.trail()) {
    if (distributed && b.id() == MSG_TASK_CHANGED && b.handle() == t &&
        (b.u32At(36) & kStateRunning))
      announced = true;
    if (!distributed && b.id() == MSG_OBJECT_RESULT) {
      EXPECT_TRUE(announced) << "a result went out before the run was announced";
      resultSeen = true;
    }
  }
  EXPECT_TRUE(resultSeen);
}

TEST_F(TaskControl, StopWaitIsBoundedWhenARunDoesNotEnd) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  jobFactory = [release](const ScanJobSetup&) { return std::make_unique<StubbornJob>(release); };
  // 200 ms instead of the usual 5000 keeps the test short. The 10 seconds allowed below leave room
  // for a slow machine and still catch a stop that waits without end.
  stopWaitMs = 200;
  makeServer();
  u32 t = newTask();
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 0u);
  auto before = std::chrono::steady_clock::now();
  Answer a = op(kAlice, t, TASK_OP_EXEC_STOP);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // The answer tells the truth about a run that outlived the wait: still running, with the stop
  // recorded in kTaskStopAsked.
  EXPECT_TRUE(a.stateFlags() & kStateRunning);
  EXPECT_TRUE(server->store()->find(t)->has(kTaskStopAsked));
  *release = true;
  ASSERT_TRUE(host.waitDelayed());
  // The late end is noticed without another request: the flag is cleared and the clean is posted
  // as after an ordinary run.
  EXPECT_FALSE(server->store()->find(t)->has(kTaskRunning));
}

TEST_F(TaskControl, EndedSessionsReleaseTheirTasks) {
  // 5000 names at 20 ms are at least 100 seconds of work, so a run that stops during the test was
  // stopped and did not just finish.
  std::vector<std::string> names(5000, "/x");
  jobOptions.names = names;
  makeServer();
  // Four tasks held by bob in different ways: locked, prepared, running, and running with leave to
  // go on without its client.
  u32 lockedOnly = newTask();
  ASSERT_EQ(op(kBob, lockedOnly, TASK_OP_LOCK, 0, 1).status, 0u);
  u32 preparedOnly = newTask();
  ASSERT_EQ(op(kBob, preparedOnly, TASK_OP_EXEC_PREPARE).status, 0u);
  u32 running = newTask();
  ASSERT_EQ(op(kBob, running, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kBob, running, TASK_OP_EXEC_START).status, 0u);
  u32 unattended = newTask();
  // The default 00020010 with 0x8 added. That bit lets a run go on after its client's session has
  // ended.
  configure(unattended, {{"FlagsGui", "00020018"}});
  ASSERT_EQ(op(kBob, unattended, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kBob, unattended, TASK_OP_EXEC_START).status, 0u);
  host.distributed();

  MessageBody closed = MessageBody::request(MSG_SESSION_CLOSED, 32);
  closed.setSession(kBob);
  EXPECT_EQ(send(closed).status, 0u);
  CTasks& store = *server->store();
  EXPECT_EQ(store.find(lockedOnly)->lockingSession(), 0u);
  EXPECT_EQ(store.find(preparedOnly)->runSession(), 0u);
  EXPECT_EQ(store.find(running)->runSession(), 0u);
  EXPECT_FALSE(store.find(running)->has(kTaskRunning));
  // A task that runs without its client goes on, and its results go by the ended session's
  // handle: no new session may get it meanwhile.
  EXPECT_EQ(store.find(unattended)->runSession(), kBob);
  EXPECT_TRUE(store.find(unattended)->has(kTaskRunning));
  // The session handle counts as in use as long as the unattended run sends its results there.
  EXPECT_TRUE(server->refersTo(kBob));
  EXPECT_FALSE(server->refersTo(kCarol));
  auto notices = host.distributed();
  // One notice each for the locked, the prepared and the running task. The unattended one did not
  // change, so nothing is told about it.
  ASSERT_EQ(notices.size(), 3u);
  for (auto& n : notices) EXPECT_EQ(n.session(), kBob);
}

TEST_F(TaskControl, FedObjectsComeBackWithTheirTags) {
  u32 t = newTask();
  // The high bit makes the run a fed one: the job ignores InclAreas and waits for objects until it
  // is stopped.
  configure(t, {{"FlagsArea", "80000000"}});
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 0u);
  Answer refused = op(kCarol, t, TASK_OP_FEED, 0, 0, "/elsewhere", 90);
  EXPECT_EQ(refused.status, 32u);
  Answer fed = op(kAlice2, t, TASK_OP_FEED, 0, 0, "/srv/file", 91);
  // A feed by message is answered 32 even when the object was taken, just like the refused one
  // before it. The difference shows in the results: tag 91 comes back and tag 90 does not.
  EXPECT_EQ(fed.status, 32u);
  EXPECT_EQ(fed.body.id(), MSG_TASK_OP);
  EXPECT_EQ(fed.body.usedLength(), 308u);
  // Fed from inside the server: the same test of the session, the answer at once.
  EXPECT_EQ(server->feed(kCarol, t, "/elsewhere", 92), 32u);
  EXPECT_EQ(server->feed(kAlice2, t + 1000, "/srv/file", 92), 50u);
  // The direct call does tell the cases apart: 0 when the object was taken, 32 for a session that
  // may not feed this task and 50 for an unknown handle.
  EXPECT_EQ(server->feed(kAlice2, t, "/srv/other", 93), 0u);
  ASSERT_TRUE(host.waitSent(2));
  auto results = sentOf(MSG_OBJECT_RESULT);
  // Four feeds were refused or accepted by name so far, and exactly the two accepted ones, tags 91
  // and 93, have produced a result.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].text(32, 260), "/srv/file");
  EXPECT_EQ(results[0].tag(), 91u);
  EXPECT_EQ(results[0].session(), kAlice2);
  EXPECT_EQ(results[1].text(32, 260), "/srv/other");
  EXPECT_EQ(results[1].tag(), 93u);
  EXPECT_EQ(op(kAlice, t, TASK_OP_EXEC_STOP).status, 0u);
}

// At most one resident task runs at a time. Starting another ends the first, provided the user may
// stop it, and MSG_STOP_CLIENTS ends whichever one is running.
TEST_F(TaskControl, ASecondResidentTaskStopsTheFirst) {
  std::vector<std::string> names(5000, "/r");
  jobOptions.names = names;
  makeServer();
  u32 first = newTask();
  configure(first, {{"Uses_Qnrx", "STANDARD"}}, kAdmin);
  u32 second = newTask();
  configure(second, {{"Uses_Qnrx", "STANDARD"}}, kAdmin);
  ASSERT_EQ(op(kAlice, first, TASK_OP_EXEC_PREPARE).status, 0u);
  ASSERT_EQ(op(kAlice, first, TASK_OP_EXEC_START).status, 0u);
  // The job marks the run once the monitor took it.
  ASSERT_TRUE(host.residentTaskBecomes(first));
  EXPECT_TRUE(host.flags() & kSrvResidentTaskRunning);
  // Dave may not stop alice's resident task to start one of his own.
  u32 daves = newTask(kDave);
  // An administrator makes dave's task resident, because he could not do so himself; the refusal
  // below is then about the start and not about the property.
  configure(daves, {{"Uses_Qnrx", "STANDARD"}}, kAdmin);
  ASSERT_EQ(op(kDave, daves, TASK_OP_EXEC_PREPARE).status, 0u);
  host.distributed();
  EXPECT_EQ(op(kDave, daves, TASK_OP_EXEC_START).status, RC_ACCESS_DENIED);
  EXPECT_TRUE(server->store()->find(first)->has(kTaskRunning));
  // His refused task is not left prepared, where it would pass for the running resident task.
  EXPECT_EQ(server->store()->find(daves)->runSession(), 0u);
  auto released = host.distributed();
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released.back().u32At(32), daves);
  EXPECT_FALSE(released.back().u32At(36) & kStatePrepared);
  ASSERT_EQ(op(kAlice, second, TASK_OP_EXEC_PREPARE).status, 0u);
  host.distributed();
  Answer a = op(kAlice, second, TASK_OP_EXEC_START);
  ASSERT_EQ(a.status, 0u);
  CTasks& store = *server->store();
  EXPECT_FALSE(store.find(first)->has(kTaskRunning));
  // The first task is released completely and not just stopped: no delayed clean was delivered
  // here, yet its run session is already 0.
  EXPECT_EQ(store.find(first)->runSession(), 0u);
  EXPECT_TRUE(host.residentTaskBecomes(second));
  bool noticeForFirst = false;
  // The session that ran the first task has to learn that it ended, although it was another start
  // that ended it.
  for (auto& n : host.distributed()) noticeForFirst |= n.u32At(32) == first;
  EXPECT_TRUE(noticeForFirst);

  // The stop of all clients ends the running resident task and tells every session.
  MessageBody stop = MessageBody::request(MSG_STOP_CLIENTS, 36);
  EXPECT_EQ(send(stop).status, 0u);
  EXPECT_FALSE(store.find(second)->has(kTaskRunning));
  EXPECT_EQ(host.resTask, 0u);
  auto notices = host.distributed();
  ASSERT_FALSE(notices.empty());
  // The notice of the stop goes out after those of the tasks it ended.
  EXPECT_EQ(notices.back().id(), MSG_STOP_CLIENTS);
  EXPECT_EQ(notices.back().subCommand(), 0xC0FFEEu);
}

TEST_F(TaskControl, TheResidentTaskThatRanComesBackWithTheNextStartOfTheResidents) {
  jobOptions.names = std::vector<std::string>(5000, "/r");
  makeServer();
  const u32 t = newTask();
  configure(t, {{"Uses_Qnrx", "STANDARD"}, {"TaskName", "Guard"}}, kAdmin);
  // Round 0 ends with a stop by the user, which must clear the stored name. Round 1 leaves the
  // task running, so that the name is still stored when the server goes down.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_PREPARE).status, 0u);
    ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_START).status, 0u);
    ASSERT_TRUE(host.residentTaskBecomes(t));
    EXPECT_EQ(residentRun, "Guard");
    if (round == 1) break;
    // Stopped by its user while the server goes on: not started again.
    ASSERT_EQ(op(kAlice, t, TASK_OP_EXEC_STOP).status, 0u);
    EXPECT_EQ(residentRun, "");
    op(kAlice, t, TASK_OP_EXEC_CLEAN);
  }
  // The server ends with the task running (a stop of the clients first, as a restart of the
  // suite does): it is kept, and runs again once the residents start.
  EXPECT_EQ(send(MessageBody::request(MSG_STOP_CLIENTS, 36)).status, 0u);
  // The running task is gone from the host while its name stays in residentRun; that is the
  // difference between this stop and the one by the user.
  EXPECT_EQ(host.resTask, 0u);
  makeServer();
  EXPECT_EQ(residentRun, "Guard");
  // Keeps the tasks due at the first start after boot out of the picture, so a task that starts
  // here was started because of the stored name.
  osRun = 2000000;  // not the first start since boot
  host.changeFlags(kSrvOsRunAccountReady | kSrvResidentsStarted, 0);
  server->runStartupTasks();
  u32 again = 0;
  // Looked up by name, because the handle from before the restart no longer holds.
  for (const auto& task : server->store()->all())
    if (task->property("TaskName") == "Guard") again = task->handle();
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(host.residentTaskBecomes(again));
  // Refused for want of definitions, it is kept for the start that has them.
  EXPECT_EQ(send(MessageBody::request(MSG_STOP_CLIENTS, 36)).status, 0u);
  makeServer();
  host.changeFlags(kSrvOsRunAccountReady | kSrvResidentsStarted | kSrvQdfLoadFailed, 0);
  server->runStartupTasks();
  EXPECT_EQ(host.resTask, 0u);
  // A start that fails for want of definitions must leave the name alone, or the resident task
  // would stay off after the definitions are back.
  EXPECT_EQ(residentRun, "Guard");
  server->stop();
  makeServer();
  // Clears just the flag of the failed load; the other two are still set from before, so
  // runStartupTasks goes ahead.
  host.changeFlags(0, kSrvQdfLoadFailed);
  server->runStartupTasks();
  for (const auto& task : server->store()->all())
    if (task->property("TaskName") == "Guard") again = task->handle();
  EXPECT_TRUE(host.residentTaskBecomes(again));
  // A kept name whose task is gone is forgotten.
  residentRun = "Gone";
  server->stop();
  // Set again after the stop, so that the new server finds this name whatever the old one stored
  // for its running task on the way down.
  residentRun = "Gone";
  makeServer();
  host.changeFlags(kSrvOsRunAccountReady | kSrvResidentsStarted, 0);
  server->runStartupTasks();
  EXPECT_EQ(residentRun, "");
}

TEST_F(TaskControl, TasksDueAtTheFirstStartAfterBoot) {
  jobOptions.names = {"/boot"};
  jobOptions.paceMs = 1;
  makeServer();
  u32 due = newTask();
  // The default 00020010 with 0x4 added, the bit that makes a task due at the first start after
  // boot. The second task keeps the default and must stay idle.
  configure(due, {{"FlagsGui", "00020014"}});
  u32 notDue = newTask();
  host.changeFlags(kSrvOsRunAccountReady, 0);

  osRun = 999999;  // before the boot: this is the first start since then
  server->runStartupTasks();
  // The start stores a time later than the boot, and this is what makes the second call below see
  // that the boot has been dealt with.
  EXPECT_GT(osRun, 1000000u);
  EXPECT_TRUE(host.flags() & kSrvOSRun);
  ASSERT_TRUE(host.waitDelayed());
  auto results = sentOf(MSG_OBJECT_RESULT);
  ASSERT_EQ(results.size(), 1u);
  // No client asked for this run, so it goes by the server's own session. That session can prepare
  // alice's task because its word for other users' tasks, 0x108, contains 0x100.
  EXPECT_EQ(results[0].session(), kOwn);
  EXPECT_EQ(results[0].tag(), 0xFFFFFFFEu);
  EXPECT_EQ(server->store()->find(notDue)->runSession(), 0u);
  // Releases the finished task. Otherwise its run session would still be set and the last check
  // could not tell a new start from the old one.
  runDelayed();

  // A later start of the server since the same boot starts nothing.
  host.changeFlags(0, kSrvOSRun);
  server->runStartupTasks();
  EXPECT_FALSE(host.flags() & kSrvOSRun);
  EXPECT_EQ(server->store()->find(due)->runSession(), 0u);
}

// What an answer confirms is in the tasks file before it leaves: the new task, an edit once
// the task is unlocked, a new owner, a deletion; the edit under the lock waits for the unlock.
TEST_F(TaskControl, ConfirmedChangesAreInTheTasksFileBeforeTheAnswer) {
  // Reads the file on disk and not the store, as the point is what would survive a crash right
  // after the answer. A file that cannot be read gives an empty list.
  auto names = [&] {
    std::vector<PropertyBlock> blocks;
    readTasksFile((dir.path / "orx32c.dat").string(), blocks);
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.value("TaskName") + ":" + b.value("Comment"));
    return out;
  };
  const u32 t = newTask();
  const std::string made = "*" + [t] {
    char h[16];
    std::snprintf(h, sizeof h, "%x", t);
    return std::string(h);
  }();
  EXPECT_EQ(names(), (std::vector<std::string>{made + ":"}));
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 1).status, 0u);
  ASSERT_EQ(prop(kAlice, t, kPropertySet, "Comment", "kept").status, 0u);
  // The property change was confirmed, yet the file still shows the empty comment: edits made
  // under a lock are written together when it is released.
  EXPECT_EQ(names(), (std::vector<std::string>{made + ":"}));
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 0).status, 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{made + ":kept"}));
  ASSERT_EQ(op(kAlice, t, TASK_OP_DELETE).status, 0u);
  EXPECT_TRUE(names().empty());
}

// A client's temporary task is never written: making, editing and deleting it leave the file as
// it was, the tasks saved beside it are written without it, and once deleted it is gone.
TEST_F(TaskControl, TemporaryTaskNeverReachesTheTasksFile) {
  // Starts without a tasks file, so its mere existence shows whether something was written.
  const std::string path = (dir.path / "orx32c.dat").string();
  auto names = [&] {
    std::vector<PropertyBlock> blocks;
    readTasksFile(path, blocks);
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.value("TaskName"));
    return out;
  };
  const u32 temp = newTask(kAlice, kNewTaskTemporary | 0x100000);
  EXPECT_FALSE(std::filesystem::exists(path));
  // kNewTaskTemporary does not appear in the stored type: what is left is the requested 0x100000
  // with 0x4 added.
  EXPECT_EQ(get(temp, "FlagsType"), "00100004");
  configure(temp, {{"TaskName", "*QnScan32"}});
  EXPECT_FALSE(std::filesystem::exists(path));

  const u32 kept = newTask();
  configure(kept, {{"TaskName", "kept"}});
  EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
  // A rewrite with the same contents would not show in the names, so the time of the last write is
  // compared as well.
  const auto written = std::filesystem::last_write_time(path);
  ASSERT_EQ(op(kAlice, temp, TASK_OP_DELETE).status, 0u);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  // findAny also finds tasks marked as deleted, so null means that the task has left the store,
  // although its deletion caused no write.
  EXPECT_EQ(server->store()->findAny(temp), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}

TEST_F(TaskControl, TasksSurviveARestartAndTwoWritersNeverTearABlock) {
  u32 t = newTask();
  configure(t, {{"TaskName", "Keep me"}, {"InclAreas", "/srv"}});
  u32 gone = newTask();
  // Makes sure that a deleted task does not come back from the file; the count of one after the
  // reload depends on it.
  op(kAlice, gone, TASK_OP_DELETE);
  MessageBody save = MessageBody::request(MSG_TASK_SAVE, 32);
  EXPECT_EQ(send(save).status, 0u);

  // Two clients change one task while saves run: every saved block is whole.
  ASSERT_EQ(op(kAlice, t, TASK_OP_LOCK, 0, 1).status, 0u);
  std::atomic<bool> done{false};
  auto task = server->store()->find(t);
  // Changes the task object directly, past the server and its lock operations, so that the writes
  // really overlap with the saves. The changing length, 100 to 106 characters, would make a block
  // taken halfway through a change show up.
  std::thread other([&] {
    for (int i = 0; !done; ++i) task->setProperty("ExecPoint", std::string(100 + i % 7, 'z'));
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(prop(kAlice, t, kPropertySet, "Comment", std::string(50 + i, 'c')).status, 0u);
    ASSERT_EQ(send(save).status, 0u);
  }
  done = true;
  other.join();
  op(kAlice, t, TASK_OP_LOCK, 0, 0);
  // A last save with both writers at rest, so the file holds the final values.
  send(save);

  makeServer();  // stops (and saves) the old one, loads the file afresh
  auto all = server->store()->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->property("TaskName"), "Keep me");
  // The last round has i = 19, which gives 50 + 19 = 69 characters.
  EXPECT_EQ(all[0]->property("Comment"), std::string(69, 'c'));
  EXPECT_EQ(all[0]->property("InclAreas"), "/srv");
}

// The check has three gates: the session must be the updater's, the path must name a file inside
// the update folder, and the file must be readable as a tasks file.
TEST_F(TaskControl, UpdatedTasksFilesAreCheckedOnlyForTheUpdaterInItsFolder) {
  std::filesystem::create_directories(dir.path / "update");
  std::string good = (dir.path / "update" / "orx32c.dat").string();
  ASSERT_EQ(writeTasksFile(good, {PropertyBlock()}), 0u);
  std::string bad = (dir.path / "update" / "bad.dat").string();
  // Forty equal characters are no tasks file, so this one passes the test of the folder and fails
  // on its contents with 13.
  tasktest::writeFile(bad, std::string(40, 'x'));
  std::string outside = (dir.path / "outside.dat").string();
  // A valid file, so that its refusal with 5 can come only from where it lies. A missing file
  // inside the folder gets the same 5.
  ASSERT_EQ(writeTasksFile(outside, {}), 0u);
  struct Case {
    u32 session;
    std::string path;
    u32 expected;
  } cases[] = {
      {kUpdater, good, 0},
      {kUpdater, bad, 13},
      {kUpdater, outside, 5},
      {kUpdater, (dir.path / "update" / "missing.dat").string(), 5},
      {kAdmin, good, RC_ACCESS_DENIED},
  };
  // The administrator is refused even for the good file: the right to make this check is not part
  // of an administrator's rights.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MessageBody b = MessageBody::request(MSG_TASK_UPDATE, 292, 1);
    b.setSession(c.session);
    b.setText(kUpdatePath, kUpdatePathSize, c.path);
    EXPECT_EQ(send(b).status, c.expected);
  }
  EXPECT_TRUE(server->store()->all().empty());  // the store is not changed by a check
}
