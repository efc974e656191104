/*
 * Checks how a task's settings travel between the server's text properties and the typed fields of
 * TaskConfig, with FakeTaskHost playing the server. A typical test puts properties on a fake task,
 * builds a request, calls Open, changes fields, sets modified and calls Commit, then looks at the
 * properties, the lock, the errors and the call log the fake keeps. Open takes the lock and Commit
 * or the destructor gives it back, so the order of these calls matters. The first two tests need
 * no host and pin down the list, part, hex block and default formats that the later tests meet
 * again.
 */
#include "ui/tasksetup/task_config.h"

#include <gtest/gtest.h>

#include "ui/tasksetup/task_values.h"
#include "ui/tasksetup/tests/fake_task_host.h"

namespace tasksetup {
namespace {

using testing::FakeTaskHost;

constexpr u32 kSession = 7;

// Task number 0 leaves the record null, which asks Open for a new task or, with a special kind,
// for that kind's own task.
SConfigurationData requestFor(FakeTaskHost& host, u32 task, u32 kind = 0) {
  SConfigurationData r;
  r.session = kSession;
  r.kind = kind;
  r.task = task ? host.recordOf(task) : nullptr;
  return r;
}

// A separator ends an item instead of standing between two: "a\t\tb\t" gives a, an empty item and
// b, and a lone tab gives one empty item. The empty string gives no items.
TEST(TaskValues, ListsSplitAndJoin) {
  struct Case {
    std::string value;
    char sep;
    std::vector<std::string> items;
  } cases[] = {
      {"", '\t', {}},     {"a\t\tb\t", '\t', {"a", "", "b"}}, {"a", '\t', {"a"}},
      {"\t", '\t', {""}}, {"x;y;", ';', {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitList(c.value, c.sep), c.items) << c.value;
  std::vector<std::string> long10(10, std::string(38, 'x'));  // 10*38 + 9 = 389
  EXPECT_TRUE(listFits(long10, '\t'));
  // One more character makes 390, one past the 389 that still fits.
  long10[0] += 'x';
  EXPECT_FALSE(listFits(long10, '\t'));
  EXPECT_EQ(joinList(long10, '\t').size(), 390u);  // joined whole, never cut
}

TEST(TaskValues, PartsBlocksAndDefaults) {
  // Entries are packed whole into as few parts as the limit allows. Three entries of 99 with two
  // tabs take 299 characters and a fourth would make 399, over 389, so eight entries fall into
  // parts of 3, 3 and 2.
  auto parts = packParts(std::vector<std::string>(8, std::string(99, 'e')));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(splitList(parts[0], '\t').size(), 3u);
  EXPECT_EQ(splitList(parts[1], '\t').size(), 3u);
  EXPECT_EQ(splitList(parts[2], '\t').size(), 2u);
  EXPECT_TRUE(packParts({}).empty());
  // A single entry may hold 388 characters, one fewer than a whole list.
  EXPECT_TRUE(partEntryFits(std::string(388, 'e')));
  EXPECT_FALSE(partEntryFits(std::string(389, 'e')));

  // Each byte becomes two hex digits, so 2616 bytes give 5232 characters. Even at the 389
  // characters a property keeps, 13 pieces would hold just 5057, hence the 14th.
  std::vector<u8> block(2616);
  // 7 shares no factor with 256, so the cut to a byte runs through every byte value and the round
  // trip covers each pair of hex digits.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>(i * 7);
  std::string text = blockToHex(block);
  EXPECT_EQ(text.size(), 5232u);
  EXPECT_EQ(splitBlockText(text).size(), 14u);
  std::vector<u8> back;
  ASSERT_TRUE(hexToBlock(text, &back));
  EXPECT_EQ(back, block);
  // Refused are an odd number of digits, a character that is no hex digit, and a text one
  // character over kMaxBlockText.
  for (const std::string& bad :
       {std::string("ABC"), std::string("0G"), std::string(kMaxBlockText + 1, 'A')})
    EXPECT_FALSE(hexToBlock(bad, &back)) << bad.size();

  // Short texts are filled with '0' on the right up to 48 characters.
  EXPECT_EQ(padVirusAction("0123456789"), "0123456789" + std::string(38, '0'));
  // The default is merged byte by byte: a zero byte takes the default's byte and any other stays.
  // 0x500 has only its second lowest byte set, so 05 replaces 16 in 02141601 and gives 02140501.
  EXPECT_EQ(iconDefaults(0), 0x02141601u);
  EXPECT_EQ(iconDefaults(0x500), 0x02140501u);
  EXPECT_EQ(hexValue("0000001f"), 0x1Fu);
}

// gtest builds a new fixture for each test, so tasks, locks and errors do not carry over. Tests
// that need a clean host for each round make their own.
class TaskConfigTest : public ::testing::Test {
 protected:
  FakeTaskHost host;
};

// Open works out the type word from several properties and the name. FlagsGui 00000008 makes a
// batch task even though FlagsScan 0000002F also carries the 0x08 bit that alone means integrity,
// USES_QNRX makes a resident one, and names beginning with a star give the special types without
// any property. For *SSaver the FlagsGui bit 0x8000 adds the scan type.
TEST_F(TaskConfigTest, LoadReadsValueFormsAndTypeWord) {
  struct Case {
    std::map<std::string, std::string> props;
    std::string name;
    u32 type;
  } cases[] = {
      {{{"FlagsScan", "00000027"}}, "Scan", TT_ORDINARY | TT_SCANNING},
      {{{"FlagsScan", "00000008"}}, "Integrity", TT_ORDINARY | TT_INTEGRITY},
      {{{"FlagsScan", "00000000"}, {"FlagsGui", "00000080"}}, "Gui", TT_ORDINARY | TT_SCANNING},
      {{{"FlagsScan", "0000002F"}, {"FlagsGui", "00000008"}}, "Batch", TT_BATCH},
      {{{"USES_QNRX", "STANDARD,"}}, "Resident", TT_RESIDENT},
      {{{"FlagsGui", "00008000"}}, "*SSaver", TT_SCREEN_SAVER | TT_SCREEN_SAVER_SCAN},
      {{}, "*SSaver", TT_SCREEN_SAVER},
      {{}, "*QnFast32", TT_FAST_SCANNER},
      {{}, "*Simple", TT_SIMPLE_UI},
  };
  for (const auto& c : cases) {
    u32 t = host.addTask(c.name);
    for (const auto& [k, v] : c.props) host.put(t, k, v);
    auto req = requestFor(host, t);
    // cfg goes out of scope at the end of each round, which unlocks its task.
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u) << c.name;
    EXPECT_EQ(cfg.taskType, c.type) << c.name;
    EXPECT_FALSE(cfg.modified);
    EXPECT_TRUE(cfg.existing);
  }

  u32 t = host.addTask("Values");
  host.put(t, "VirusAction", "0123456789");
  host.put(t, "Icons", "00000500");
  host.put(t, "InclAreas", "a\t\tb\t");
  host.put(t, "NetAlert", "SMTP:x@y;PC2");
  host.put(t, "Priority", "-3");
  host.put(t, "TestException0", "e1\te2");
  host.put(t, "TestException1", "e3");
  // Parts are read from 0 up to the first missing number. TestException2 is absent, so reading
  // stops there and this entry must not show up.
  host.put(t, "TestException3", "unreachable");
  host.put(t, "ReportFile", std::string(500, 'r'));  // more than the server keeps
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  EXPECT_EQ(cfg.virusAction, "0123456789" + std::string(38, '0'));
  EXPECT_EQ(cfg.icons, 0x02140501u);
  EXPECT_EQ(cfg.inclAreas, (std::vector<std::string>{"a", "", "b"}));
  // NetAlert is split at semicolons, while the area and exception lists use tabs.
  EXPECT_EQ(cfg.netAlert, (std::vector<std::string>{"SMTP:x@y", "PC2"}));
  // The task has no StatSendCOunt, and a missing count reads as -1 because 0 would be a real
  // value.
  EXPECT_EQ(cfg.statSendCount, -1);
  // Priority is signed decimal text, unlike the flag words, which are hex.
  EXPECT_EQ(cfg.priority, -3);
  EXPECT_EQ(cfg.testException, (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(cfg.reportFile.size(), 389u);
  EXPECT_EQ(cfg.flagsEngine, 0u);  // missing: 0, not the new-task default
  // The lock is held under the session given to the constructor and stays after Open returns.
  EXPECT_EQ(host.task(t).lockedBy, kSession);
}

// USES_QNRX lists provider names with commas, and each block is the joined hex text of
// QNRX_name_CONFIG_0, _1 and so on, so "0102" and "03" give the bytes 1, 2, 3. The comma after
// STANDARD adds no second, nameless provider.
TEST_F(TaskConfigTest, ProvidersReadAndWrite) {
  u32 t = host.addTask("Resident");
  host.put(t, "USES_QNRX", "STANDARD,");
  host.put(t, "QNRX_STANDARD_CONFIG_0", "0102");
  host.put(t, "QNRX_STANDARD_CONFIG_1", "03");
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  ASSERT_EQ(cfg.providers.size(), 1u);
  EXPECT_EQ(cfg.providers[0].block, (std::vector<u8>{1, 2, 3}));

  // 2616 bytes need 14 pieces, numbered 0 to 13, so piece 13 must exist and piece 14 must not.
  cfg.providers[0].block.assign(2616, 0xAB);
  cfg.providers.push_back({"SECOND", nullptr, nullptr, {9}, false, ""});
  // Apart from name and block, THIRD differs from SECOND just in the fifth member. With true
  // there, Commit leaves the provider out of USES_QNRX.
  cfg.providers.push_back({"THIRD", nullptr, nullptr, {8}, true, ""});
  cfg.modified = true;
  ASSERT_EQ(cfg.Commit(), 0u);
  EXPECT_EQ(host.prop(t, "USES_QNRX"), "STANDARD,SECOND");
  EXPECT_TRUE(host.hasProp(t, "QNRX_STANDARD_CONFIG_13"));
  EXPECT_FALSE(host.hasProp(t, "QNRX_STANDARD_CONFIG_14"));
  EXPECT_EQ(host.prop(t, "QNRX_SECOND_CONFIG_0"), "09");
  // The test sets no area flags, so this word comes from saving a resident task.
  EXPECT_EQ(host.prop(t, "FlagsArea"), "80000000");

  // Turned back into an ordinary task: the providers go.
  auto req2 = requestFor(host, t);
  TaskConfig again(host, kSession);
  ASSERT_EQ(again.Open(&req2), 0u);
  // The test leaves again.providers as it was read, so the type word alone decides that the
  // provider properties are removed.
  again.taskType = TT_ORDINARY | TT_SCANNING;
  again.modified = true;
  ASSERT_EQ(again.Commit(), 0u);
  EXPECT_FALSE(host.hasProp(t, "USES_QNRX"));
  EXPECT_FALSE(host.hasProp(t, "QNRX_STANDARD_CONFIG_0"));
}

TEST_F(TaskConfigTest, WriteForms) {
  u32 t = host.addTask("Task");
  // Four old parts meet a new list that needs three. Parts 0 to 2 are overwritten, but part 3 has
  // to be deleted, or the next Open would read it as the end of the new list.
  host.put(t, "TestException0", "old0");
  host.put(t, "TestException1", "old1");
  host.put(t, "TestException2", "old2");
  host.put(t, "TestException3", "old3");
  host.put(t, "StatSendCOunt", "00000010");
  host.put(t, "ExecPoint", "x");
  host.put(t, "SecOwnerName", "Boss");
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  cfg.testException.assign(8, std::string(99, 'e'));
  // -1 has no text form: Commit deletes the property, and its absence reads back as -1.
  cfg.statSendCount = -1;
  cfg.inclAreas = {"/home\\", "*MAPI\\p\\f\\", "*EXCH\\++-\\box\\"};
  cfg.flagsScan = 0x27;
  cfg.modified = true;
  // Drops the calls made by Open, so the positions compared below come from Commit alone.
  host.calls.clear();
  ASSERT_EQ(cfg.Commit(), 0u);
  EXPECT_TRUE(host.errors.empty());

  EXPECT_EQ(splitList(host.prop(t, "TestException0"), '\t').size(), 3u);
  EXPECT_EQ(splitList(host.prop(t, "TestException2"), '\t').size(), 2u);
  EXPECT_FALSE(host.hasProp(t, "TestException3"));
  // The new parts are written before an old one goes.
  auto at = [&](const std::string& call) {
    // A call that is not in the log gives the log's size, so a missing write cannot pass as an
    // early one.
    return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
  };
  // A save stops at the first refused write. Deleting old parts first could then leave the task
  // with neither the old entries nor the new ones.
  EXPECT_LT(at("set TestException2=" + host.prop(t, "TestException2")), at("del TestException3"));
  EXPECT_FALSE(host.hasProp(t, "StatSendCOunt"));
  EXPECT_FALSE(host.hasProp(t, "ExecPoint"));
  // Both bits, 0x10000 and 0x8000, must be set although the test never touches flagsFile, so the
  // save derives them from other fields.
  EXPECT_EQ(hexValue(host.prop(t, "FlagsFile")) & 0x18000u, 0x18000u);
  EXPECT_EQ(host.prop(t, "LastModified"), "5F000000");
  EXPECT_EQ(host.prop(t, "Priority"), "0");
  EXPECT_EQ(host.task(t).lockedBy, 0u);
  EXPECT_EQ(host.task(t).owner, "Boss");  // the owner read, not the editor

  // Read back, the fields are what was written.
  auto req2 = requestFor(host, t);
  TaskConfig back(host, kSession);
  ASSERT_EQ(back.Open(&req2), 0u);
  EXPECT_EQ(back.testException, cfg.testException);
  EXPECT_EQ(back.inclAreas, cfg.inclAreas);
  EXPECT_EQ(back.statSendCount, -1);
}

TEST_F(TaskConfigTest, BatchTaskIsWrittenAsBatch) {
  u32 t = host.addTask("Batch");
  host.put(t, "FlagsGui", "00000008");
  host.put(t, "FlagsScan", "0000002F");
  host.put(t, "FlagsArea", "00001010");
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  ASSERT_EQ(cfg.taskType, TT_BATCH);
  // No field is changed, so the differences checked below come from the save itself.
  cfg.modified = true;
  ASSERT_EQ(cfg.Commit(), 0u);
  // The batch form drops the 0x08 bit: 0x2F becomes 0x27.
  EXPECT_EQ(host.prop(t, "FlagsScan"), "00000027");
  // Likewise 0x1010 loses 0x1000 and keeps 0x10.
  EXPECT_EQ(host.prop(t, "FlagsArea"), "00000010");
  EXPECT_EQ(host.prop(t, "VirusAction"), virusActionText(0x80000000, 0));
}

TEST_F(TaskConfigTest, NothingModifiedOnlyUnlocks) {
  u32 t = host.addTask("Task");
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  host.calls.clear();
  ASSERT_EQ(cfg.Commit(), 0u);
  EXPECT_EQ(host.calls, std::vector<std::string>{"unlock"});
  // 0 means that no task is held any more.
  EXPECT_EQ(cfg.task, 0u);
}

TEST_F(TaskConfigTest, RefusedRenameWritesOldName) {
  u32 t = host.addTask("Old");
  // A cancelled rename does not fail the save: Commit returns 0 and keeps the old name. The same
  // code from a refused write does end the save, as EveryRefusedWriteFailsTheCommit checks.
  host.renameVerdict = ERROR_QN_CANCELLED;
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  cfg.taskName = "New";
  cfg.modified = true;
  ASSERT_EQ(cfg.Commit(), 0u);
  EXPECT_EQ(host.prop(t, "TaskName"), "Old");
}

TEST_F(TaskConfigTest, NewTasks) {
  // An ordinary task: created at Commit, owned by the user.
  {
    // Commit stores the new handle in this request through the pointer given to Open, so the
    // request has to outlive the config.
    SConfigurationData req = requestFor(host, 0);
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    EXPECT_TRUE(cfg.IsNewOrdinaryTask());
    EXPECT_EQ(cfg.taskName, "#22");
    EXPECT_EQ(cfg.taskType, TT_ORDINARY | TT_SCANNING);
    // A new task counts as modified from the start, so Commit creates it even if no field is
    // touched.
    EXPECT_TRUE(cfg.modified);
    EXPECT_EQ(cfg.GetDialogTitle(), "#41604 - \"#22\"");
    cfg.taskName = "Mine";
    ASSERT_EQ(cfg.Commit(), 0u);
    ASSERT_NE(req.taskHandle, 0u);
    EXPECT_EQ(host.prop(req.taskHandle, "TaskName"), "Mine");
    EXPECT_EQ(host.prop(req.taskHandle, "FlagsScan"), "00000027");
    EXPECT_EQ(host.prop(req.taskHandle, "Icons"), "02141601");
    EXPECT_EQ(host.prop(req.taskHandle, "VirusAction"), virusActionText(5, 0xF00000));
  }
  // The screen-saver task when none exists: its own scan settings, owned by SpecialUser.
  {
    SConfigurationData req = requestFor(host, 0, CFT_KIND_SCREEN_SAVER);
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    EXPECT_EQ(cfg.taskName, "*SSaver");
    EXPECT_EQ(cfg.priority, 1);
    // 0x8040 contains 0x8000, the bit that gives a *SSaver task its scan type when it is loaded.
    EXPECT_EQ(cfg.flagsGui, 0x8040u);
    EXPECT_EQ(cfg.taskType, 0x10004u);
    EXPECT_FALSE(cfg.IsNewOrdinaryTask());
    EXPECT_EQ(cfg.GetDisplayName(), "#30024");
    ASSERT_EQ(cfg.Commit(), 0u);
    EXPECT_EQ(host.task(req.taskHandle).owner, "SpecialUser");
    EXPECT_EQ(host.prop(req.taskHandle, "RealSS"), "ScreenSaver");
  }
  // Found the second time, by name and session.
  {
    // Open looks through the host's list, so the entry of the task created above is given its name
    // by hand.
    host.list.back().name = "*SSaver";
    SConfigurationData req = requestFor(host, 0, CFT_KIND_SCREEN_SAVER);
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    EXPECT_TRUE(cfg.existing);
    // Open also fills in the record of the task it found.
    EXPECT_EQ(req.task, host.list.back().record);
    EXPECT_EQ(cfg.taskType, 0x10004u);
  }
  // The simple interface's task is given to Anonymous; a refused owner deletes it again.
  {
    SConfigurationData req = requestFor(host, 0, CFT_KIND_SIMPLE_UI);
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    host.ownerError = 5;
    // Other owners would still be accepted, so the failure shows which owner Commit asks for.
    host.ownerErrorFor = "Anonymous";
    EXPECT_EQ(cfg.Commit(), 5u);
    EXPECT_FALSE(host.exists(req.taskHandle));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].stringId, kStrCantChangeTask);
  }
}

TEST_F(TaskConfigTest, OpenRefusals) {
  // Each row breaks one condition. The first three are turned down on the connection's rights
  // alone, the last two have sufficient rights and fail at the lock or while reading. An error of
  // 0 means that step works, and Open returns an injected error unchanged.
  struct Case {
    const char* what;
    u32 kind;
    bool existingTask;
    ConnectionInfo conn;
    u32 lockError, readError;
    u32 result, stringId;
  } cases[] = {
      {"simple ui without administrator",
       CFT_KIND_SIMPLE_UI,
       false,
       {"PC", "u", "", false, 0x10, 3},
       0,
       0,
       RC_ACCESS_DENIED,
       kStrCantChangeTask},
      {"new special without rights",
       CFT_KIND_FAST_SCANNER,
       false,
       {"PC", "u", "", false, 0x10, 1},
       0,
       0,
       RC_ACCESS_DENIED,
       kStrCantChangeTask},
      {"new ordinary without rights",
       0,
       false,
       {"PC", "u", "", false, 0, 1},
       0,
       0,
       RC_ACCESS_DENIED,
       kStrCantCreateTask},
      {"lock refused", 0, true, {"PC", "u", "", true, 0, 0}, 32, 0, 32, kStrCantChangeTask},
      {"read fails", 0, true, {"PC", "u", "", true, 0, 0}, 0, 34505, 34505, kStrCantFindTask},
  };
  for (const auto& c : cases) {
    FakeTaskHost h;
    h.conn = c.conn;
    h.lockError = c.lockError;
    h.readFailName = c.readError ? "FlagsScan" : "";
    h.readFailCode = c.readError;
    // Added for the new-task rows too, so that the lock check below has a task to look at.
    u32 t = h.addTask("Task");
    SConfigurationData req = requestFor(h, c.existingTask ? t : 0, c.kind);
    TaskConfig cfg(h, kSession);
    EXPECT_EQ(cfg.Open(&req), c.result) << c.what;
    ASSERT_EQ(h.errors.size(), 1u) << c.what;
    EXPECT_EQ(h.errors[0].stringId, c.stringId) << c.what;
    EXPECT_EQ(cfg.task, 0u) << c.what;
    // In the read row the lock was already taken when FlagsScan failed, so Open must give it back
    // itself.
    EXPECT_EQ(h.task(t).lockedBy, 0u) << c.what;
  }
  FakeTaskHost h;
  SConfigurationData req;
  // Session 0 is refused with 5 and, unlike the rows above, without a message.
  TaskConfig none(h, 0);
  EXPECT_EQ(none.Open(&req), 5u);
  EXPECT_TRUE(h.errors.empty());
}

// Every write of a save may be refused: the save stops there, says so and frees the task.
TEST_F(TaskConfigTest, EveryRefusedWriteFailsTheCommit) {
  u32 total = 0;
  {
    FakeTaskHost h;
    u32 t = h.addTask("Task");
    auto req = requestFor(h, t);
    TaskConfig cfg(h, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    // Eight long entries make three parts, so writes of a list spread over several properties are
    // counted too.
    cfg.testException.assign(8, std::string(99, 'e'));
    cfg.modified = true;
    ASSERT_EQ(cfg.Commit(), 0u);
    total = h.writes;
  }
  // Without this check a count near 0 would let the loop below pass having tested next to nothing.
  ASSERT_GT(total, 30u);
  // The setup repeats the counted run exactly, so write n is the same property in both. Open must
  // succeed for each n, which shows that the counted writes belong to Commit.
  for (u32 n = 1; n <= total; ++n) {
    for (u32 code : {34505u, ERROR_QN_CANCELLED}) {
      FakeTaskHost h;
      u32 t = h.addTask("Task");
      h.failWrite = n;
      h.failCode = code;
      auto req = requestFor(h, t);
      TaskConfig cfg(h, kSession);
      ASSERT_EQ(cfg.Open(&req), 0u);
      cfg.testException.assign(8, std::string(99, 'e'));
      cfg.modified = true;
      EXPECT_EQ(cfg.Commit(), code) << "write " << n;
      EXPECT_EQ(h.task(t).lockedBy, 0u) << "write " << n;
      EXPECT_EQ(cfg.task, 0u);
      // A cancel is returned without a message, while another error is shown once and returned.
      if (code == ERROR_QN_CANCELLED) {
        EXPECT_TRUE(h.errors.empty());
      } else {
        ASSERT_EQ(h.errors.size(), 1u) << "write " << n;
        EXPECT_EQ(h.errors[0].code, code);
        EXPECT_EQ(h.errors[0].stringId, kStrCantChangeTask);
      }
    }
  }
}

TEST_F(TaskConfigTest, ListTheServerRefusesFailsTheCommit) {
  u32 t = host.addTask("Task");
  auto req = requestFor(host, t);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  // Ten over the limit of 389. The list is not shortened to fit; Commit returns the refusal and
  // still unlocks the task.
  cfg.runVirus.assign(10, std::string(39, 'r'));  // 399 characters joined
  cfg.modified = true;
  EXPECT_EQ(cfg.Commit(), 87u);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.task(t).lockedBy, 0u);
}

TEST_F(TaskConfigTest, NamesAndTexts) {
  u32 mine = host.addTask("Mine");
  host.addTask("Other");
  // This task belongs to session 99, and names are compared within the config's own session, so
  // "Foreign" stays free.
  host.addTask("Foreign", 99);
  auto req = requestFor(host, mine);
  TaskConfig cfg(host, kSession);
  ASSERT_EQ(cfg.Open(&req), 0u);
  // The task's own name counts as free, otherwise an unchanged name would be refused.
  EXPECT_TRUE(cfg.IsNameFree("Mine"));
  EXPECT_FALSE(cfg.IsNameFree("Other"));
  EXPECT_TRUE(cfg.IsNameFree("Foreign"));
  // Names are compared with case, so "other" does not clash with "Other".
  EXPECT_TRUE(cfg.IsNameFree("other"));
  EXPECT_EQ(cfg.GetDialogTitle(), "#41603 - \"Mine\"");
  cfg.SetDialogTitle(nullptr);
  EXPECT_EQ(host.windowTitle, cfg.GetDialogTitle());

  // The event text puts the machine name before the display name, except for an empty name. An
  // unknown name with a star is displayed as it stands but logged with the same string as *Simple.
  struct Case {
    std::string name, display, event;
  } cases[] = {
      {"", "#22", "#22"},
      {"Mine", "Mine", "PC1\\Mine"},
      {"*SSaver", "#30024", "PC1\\#30024"},
      {"*QnFast32", "#8562", "PC1\\#8562"},
      {"*Simple", "#8564", "PC1\\#8564"},
      {"*Other", "*Other", "PC1\\#8564"},
  };
  for (const auto& c : cases) {
    cfg.taskName = c.name;
    EXPECT_EQ(cfg.GetDisplayName(), c.display) << c.name;
    EXPECT_EQ(cfg.GetEventText(), c.event) << c.name;
  }
}

TEST_F(TaskConfigTest, DestructorUnlocks) {
  u32 t = host.addTask("Task");
  {
    auto req = requestFor(host, t);
    TaskConfig cfg(host, kSession);
    ASSERT_EQ(cfg.Open(&req), 0u);
    EXPECT_EQ(host.task(t).lockedBy, kSession);
  }
  // The block ended without Commit, so the destructor released the lock.
  EXPECT_EQ(host.task(t).lockedBy, 0u);
}

}  // namespace
}  // namespace tasksetup
