/*
 * Checks the rules that turn page choices into the stored flag words and back: task kinds,
 * engines, file types, virus actions, the program list and provider blocks. Tests in the PageRules
 * suite call free functions on plain values, while those on PageRulesTest get a fresh TaskConfig
 * over a FakeTaskHost and compare what a save leaves in the configuration or on the server.
 * Several tests run one save after another on the same object, so later expectations build on
 * earlier steps and the order of the calls matters.
 */
#include "ui/tasksetup/page_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ui/tasksetup/task_config.h"
#include "ui/tasksetup/task_values.h"
#include "ui/tasksetup/tests/fake_task_host.h"

namespace tasksetup {
namespace {

using testing::FakeTaskHost;

// Equal to the default session of FakeTaskHost::addTask, so the tasks added here belong to the
// configuration's own session.
constexpr u32 kSession = 7;

// Resident wins over batch and over the scan flags, as the last row shows, and batch ignores the
// flags too. For the other tasks 0x8 brings integrity and 0x1 or 0x10 brings scanning, so 0x9
// gives both.
TEST(PageRules, TypeWords) {
  struct {
    bool resident, batch;
    u32 flagsScan, type;
  } kinds[] = {
      {false, true, 0x2F, TT_BATCH},
      {false, false, 0x0, TT_ORDINARY},
      {false, false, 0x8, TT_ORDINARY | TT_INTEGRITY},
      {false, false, 0x20, TT_ORDINARY},  // 0x20 alone counts for nothing here
      {false, false, 0x10, TT_ORDINARY | TT_SCANNING},
      {false, false, 0x9, TT_ORDINARY | TT_SCANNING | TT_INTEGRITY},
      {true, true, 0x9, TT_RESIDENT},
  };
  for (const auto& k : kinds)
    EXPECT_EQ(kindTypeWord(k.resident, k.batch, k.flagsScan), k.type) << std::hex << k.flagsScan;

  // Engine bits, macro, either of the last two choices or 0x80 in flagsGui bring in TT_SCANNING.
  // Integrity alone brings only TT_INTEGRITY, and together with another choice both bits appear.
  struct {
    EngineChoice e;
    u32 flagsGui, type;
  } engines[] = {
      {{}, 0, TT_ORDINARY},
      {{}, 0x80, TT_ORDINARY | TT_SCANNING},
      {{0x3, false, false, false, false}, 0, TT_ORDINARY | TT_SCANNING},
      {{0, true, false, false, false}, 0, TT_ORDINARY | TT_SCANNING},
      {{0, false, true, false, false}, 0, TT_ORDINARY | TT_INTEGRITY},
      {{0, false, false, false, true}, 0, TT_ORDINARY | TT_SCANNING},
      {{0, false, true, true, false}, 0, TT_ORDINARY | TT_SCANNING | TT_INTEGRITY},
  };
  for (const auto& c : engines) EXPECT_EQ(enginesTypeWord(c.e, c.flagsGui), c.type);

  // Integrity by itself counts as work for an ordinary task but not for a batch or screen saver
  // task; the last choice is enough even for a batch.
  EngineChoice integrityOnly{0, false, true, false, false};
  EXPECT_TRUE(enginesHaveWork(integrityOnly, TT_ORDINARY));
  EXPECT_FALSE(enginesHaveWork(integrityOnly, TT_BATCH));
  EXPECT_FALSE(enginesHaveWork(integrityOnly, TT_SCREEN_SAVER_SCAN | TT_SCREEN_SAVER));
  EXPECT_FALSE(enginesHaveWork({}, TT_ORDINARY));
  EXPECT_TRUE(enginesHaveWork({0, false, false, false, true}, TT_BATCH));
}

class PageRulesTest : public ::testing::Test {
 protected:
  FakeTaskHost host;
  TaskConfig cfg{host, kSession};
};

TEST_F(PageRulesTest, KindSave) {
  cfg.flagsType = 0x100;
  cfg.flagsEngine = 0x200001;
  cfg.flagsGui = 0x19;
  cfg.statSendCount = 5;
  // The first argument sets 0x200000 in flagsType beside the unrelated 0x100. The save also takes
  // 0x200000 out of flagsEngine and 0x10 out of flagsGui, and zeroes the send count. The 0x8 in
  // flagsGui stays because the third argument is true.
  saveKind(cfg, true, false, true);
  EXPECT_EQ(cfg.flagsType, 0x200100u);
  EXPECT_EQ(cfg.flagsEngine, 0x1u);
  EXPECT_EQ(cfg.flagsGui, 0x9u);
  EXPECT_EQ(cfg.statSendCount, 0);
  EXPECT_TRUE(cfg.modified);
  // Starts from the result of the first save: 0x200000 gives way to 0x400000, and the false third
  // argument drops 0x8, so flagsGui goes from 0x9 to 0x1.
  saveKind(cfg, false, true, false);
  EXPECT_EQ(cfg.flagsType, 0x400100u);
  EXPECT_EQ(cfg.flagsGui, 0x1u);
}

// Engine bits and integrity need file kind 0x2, macro needs 0x4, and the save only ORs them in:
// 0x3F010 becomes 0x3F012. When 0x1 (all files) is set, the file word is left as it is.
TEST_F(PageRulesTest, EnginesSaveKeepsPackBitsAndAddsNeededKinds) {
  struct {
    EngineChoice e;
    bool orx;
    u32 flagsFile, scan, file;
  } cases[] = {
      // Pack bits of the archives page and the pattern list stay.
      {{0x3, false, false, false, false}, false, 0x3F010, 0x3, 0x3F012},
      {{0, true, false, false, false}, false, 0x1000, 0x24, 0x1004},
      {{0, false, true, false, false}, false, 0x8, 0x8, 0xA},
      {{0, false, false, true, true}, false, 0x20000, 0x0, 0x20000},  // 1142 only on the maker's
      {{0, false, false, true, true}, true, 0x20000, 0x10, 0x20000},
      // All files: nothing is added.
      {{0x1, true, true, false, false}, false, 0x1001, 0x2D, 0x1001},
  };
  for (const auto& c : cases) {
    cfg.flagsFile = c.flagsFile;
    // Starting with all eight low bits on shows that the scan word is rebuilt from the choice and
    // not merged: 0xFF has to come out as 0x3 in the first row.
    cfg.flagsScan = 0xFF;
    saveEngines(cfg, c.e, c.orx);
    EXPECT_EQ(cfg.flagsScan, c.scan) << std::hex << c.flagsFile;
    EXPECT_EQ(cfg.flagsFile, c.file) << std::hex << c.flagsFile;
  }
  // 0x2E is engine bit 0x2, integrity 0x8 and the 0x24 that a saved macro choice leaves. Read
  // back, these bits turn net2 on as well, while net1 stays off.
  EngineChoice read = readEngines(0x2E);
  EXPECT_EQ(read.engineBits, 0x2u);
  EXPECT_TRUE(read.macro && read.integrity && read.net2 && !read.net1);
}

TEST_F(PageRulesTest, FileTypes) {
  auto c = readFileTypes(0x3001E, {"*.doc", "x.tar.gz"});
  EXPECT_EQ(c.kinds, (std::vector<u32>{0x2, 0x4, 0x8}));
  EXPECT_EQ(c.patterns.size(), 2u);
  EXPECT_TRUE(readFileTypes(0xE, {"*.doc"}).patterns.empty());  // no 0x10: no list
  EXPECT_EQ(patternExtension("x.tar.gz"), "gz");
  EXPECT_EQ(patternExtension("exe"), "exe");

  cfg.flagsFile = 0x3F01E;
  cfg.inclFileTypes = {"old"};
  // The low five bits are rebuilt and the pack bits 0x3F000 stay: kind 0x4 plus 0x10 for a list
  // that is not empty gives 0x3F014. The old pattern is replaced, not added to.
  saveFileTypes(cfg, {false, {0x4}, {"*.a", "*.b"}});
  EXPECT_EQ(cfg.flagsFile, 0x3F014u);
  EXPECT_EQ(cfg.inclFileTypes, (std::vector<std::string>{"*.a", "*.b"}));
  // Without patterns both the 0x10 bit and the stored list go.
  saveFileTypes(cfg, {false, {0x8}, {}});
  EXPECT_EQ(cfg.flagsFile, 0x3F008u);
  EXPECT_TRUE(cfg.inclFileTypes.empty());
  // All files overrides the rest: the kind and the pattern passed along are dropped and only 0x1
  // is set below the pack bits.
  saveFileTypes(cfg, {true, {0x2}, {"*.x"}});
  EXPECT_EQ(cfg.flagsFile, 0x3F001u);
  EXPECT_TRUE(cfg.inclFileTypes.empty());

  // A choice that selects nothing is refused; all files or a single pattern is enough.
  EXPECT_FALSE(fileTypesValid({false, {}, {}}));
  EXPECT_TRUE(fileTypesValid({true, {}, {}}));
  EXPECT_TRUE(fileTypesValid({false, {}, {"*.x"}}));
}

// Each word takes eight digits, so six of them make the 48-digit stored form.
std::string words(std::initializer_list<u32> w) {
  std::string s;
  for (u32 v : w) s += hexWord(v);
  return s;
}

TEST(PageRules, VirusActionsRead) {
  // 9 is read as 5; 6 and 7 are kept with no slot; flag words lose 0x70000 into their slot.
  auto a = readVirusActions(words({9, 0x777777, 6, 0x12, 0x80000000, 0x50001}));
  // Traced for the first pair: 0x777777 without 0x70000 is 0x707777 in slot 5. Writing drops 0x2
  // as well, which is why 0x707775 is expected further down.
  EXPECT_EQ(a.cases[0].action, 5u);
  EXPECT_EQ(a.cases[0].slotFlags[5], 0x707777u);
  EXPECT_EQ(a.cases[1].action, 6u);
  // The flags 0x12 entered no slot, so these are the values the six slots start with.
  EXPECT_EQ(a.cases[1].slotFlags, (std::array<u32, 6>{0, 0x60000000, 0x1000000, 0x300000, 0, 0xF00000}));
  EXPECT_EQ(a.cases[2].slotFlags[0], 0x1u);
  EXPECT_FALSE(a.oneAction);
  // A case with no slot is stored as read; the others from their slotFlags.
  EXPECT_EQ(writeVirusActions(a), words({5, 0x707775, 6, 0x12, 0x80000000, 0x1}));

  EXPECT_TRUE(readVirusActions(words({3, 0x80000, 3, 0x80000, 3, 0x80000})).oneAction);
  // The actions agree but the flags do not: without 0x70000 the first case keeps 0x80000 and the
  // other two are left with 0.
  EXPECT_FALSE(readVirusActions(words({3, 0x80000, 3, 0x40000, 3, 0x30000})).oneAction);
  EXPECT_TRUE(readVirusActions("").oneAction);  // all "ask" with no flags

  // 0x80000000 shares slot 0 with action 0, but only when it stands alone: combined with 3 it has
  // no slot.
  EXPECT_EQ(actionSlot(0x80000000), 0);
  EXPECT_EQ(actionSlot(0), 0);
  EXPECT_EQ(actionSlot(5), 5);
  EXPECT_FALSE(actionSlot(6));
  EXPECT_FALSE(actionSlot(0x80000003));
  // The offer depends on the case as well as the action: 2 is refused in case 0 and offered in
  // case 1.
  EXPECT_FALSE(actionOffered(0, 1));
  EXPECT_FALSE(actionOffered(0, 2));
  EXPECT_TRUE(actionOffered(1, 2));
  EXPECT_FALSE(actionOffered(2, 7));
}

TEST(PageRules, VirusActionsMarkersAndOneAction) {
  auto a = readVirusActions(words({3, 0x70000, 3, 0x70000, 3, 0x70000}));
  a.oneAction = false;
  for (int c = 0; c < 3; ++c) a.cases[c].slotFlags[3] = 0x100002;
  // For action 3 each case gets a marker of its own, 0x80000, 0x40000 and 0x30000, and 0x2 is not
  // stored. So the same 0x100002 becomes 0x180000, 0x140000 and 0x130000.
  EXPECT_EQ(writeVirusActions(a), words({3, 0x180000, 3, 0x140000, 3, 0x130000}));

  // The dialog's word: configuration mode, resident bit, the case's marker for action 3.
  EXPECT_EQ(prepareActionSlot(a, 1, 3, true), 0x1F0042u);
  EXPECT_EQ(prepareActionSlot(a, 2, 3, false), 0x130002u);
  // 0x40 is the resident bit, off here because the last argument is false; 0x2 is set either way.
  EXPECT_EQ(prepareActionSlot(a, 0, 5, false) & 0x42u, 0x2u);
  u32& none = prepareActionSlot(a, 0, 6, false);  // no slot: a scratch word, the six untouched
  none = 0xFFFFFFFF;
  // The default 0xF00000 plus the 0x2 set by the call for action 5 above: that call changed the
  // slot itself, while the write through the scratch word did not reach it.
  EXPECT_EQ(a.cases[0].slotFlags[5], 0xF00002u);

  // One action: case 2's slot fills all three, action 3 with the markers ORed in.
  a.oneAction = true;
  a.cases[1].action = 3;
  a.cases[1].slotFlags[3] = 0x100002;
  EXPECT_EQ(writeVirusActions(a), words({3, 0x180000, 3, 0x140000, 3, 0x130000}));
  // Action 4 takes no markers, so the three pairs come out alike, with 0x7 stored as 0x5 once 0x2
  // is dropped.
  a.cases[1].action = 4;
  a.cases[1].slotFlags[4] = 0x7;
  EXPECT_EQ(writeVirusActions(a), words({4, 0x5, 4, 0x5, 4, 0x5}));
}

// Only the first item belongs to the page: it is replaced with "+" for checked or "-" for
// unchecked, and an empty text removes it. On an empty list an empty text adds nothing.
TEST(PageRules, ProgramsKeepLaterItems) {
  struct {
    std::vector<std::string> list;
    std::string text;
    bool checked;
    std::vector<std::string> saved;
  } cases[] = {
      {{"+a.sh", "-b.sh", "c"}, "new", false, {"-new", "-b.sh", "c"}},
      {{"-a.sh", "b"}, "", true, {"b"}},
      {{}, "x", true, {"+x"}},
      {{}, "", true, {}},
  };
  for (auto& c : cases) {
    saveProgram(&c.list, c.text, c.checked);
    EXPECT_EQ(c.list, c.saved) << c.text;
  }
  std::string text;
  bool checked = false;
  readProgram({"+run me", "x"}, &text, &checked);
  EXPECT_EQ(text, "run me");
  EXPECT_TRUE(checked);
  readProgram({"plain"}, &text, &checked);
  EXPECT_EQ(text, "plain");
  EXPECT_FALSE(checked);

  // A leading backslash marks a task name, compared without regard to case, so a task cannot
  // continue with itself. Without the backslash the same name is accepted.
  EXPECT_FALSE(continuationValid("\\MyTask", "mytask"));
  EXPECT_TRUE(continuationValid("\\MyTask2", "mytask"));
  EXPECT_TRUE(continuationValid("x", "x"));
}

// A settings library of named entry points.
class FakeLibrary : public ProviderLibrary {
 public:
  std::map<std::string, void*> entries;
  void* symbol(const char* name) override {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second;
  }
};

u32 length4() { return 4; }
// Writes one byte more than length4 reports; the block is expected to keep just the first four,
// "ABCD".
void initData(u8* block) { std::memcpy(block, "ABCDE", 5); }
int threePages() { return 3; }

TEST_F(PageRulesTest, ProviderEntries) {
  auto lib = std::make_shared<FakeLibrary>();
  u32 error = 0;
  // The length entry point is required: without it, or without a library at all, no provider is
  // added.
  EXPECT_EQ(cfg.AddProvider("P", "Provider", lib, nullptr, &error), nullptr);
  EXPECT_EQ(error, 13u);
  EXPECT_EQ(cfg.AddProvider("P", "Provider", nullptr, nullptr, &error), nullptr);
  EXPECT_TRUE(cfg.providers.empty());

  lib->entries["QnRuiGetConfigDataLength"] = reinterpret_cast<void*>(&length4);
  auto* block = cfg.AddProvider("P", "Provider", lib, nullptr, &error);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*block, (std::vector<u8>{0, 0, 0, 0}));  // zeroed without an initialiser
  lib->entries["QnRuiInitializeData"] = reinterpret_cast<void*>(&initData);
  block = cfg.AddProvider("Q", "Second", lib, nullptr, &error);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block->begin(), block->end()), "ABCD");

  lib->entries["resGetPageCount"] = reinterpret_cast<void*>(&threePages);
  // The providers' pages come on top of two others: 2 + 3 + 3 = 8, and 5 once Q is removed.
  EXPECT_EQ(cfg.CountProviderPages(), 8u);
  cfg.RemoveProvider("Q");
  // Removal only marks the entry and lets go of its library. The entry stays in the list, so a
  // later AddProvider can find its block again.
  EXPECT_TRUE(cfg.providers[1].removed);
  EXPECT_FALSE(cfg.providers[1].library);
  EXPECT_EQ(cfg.CountProviderPages(), 5u);
  EXPECT_FALSE(cfg.SetProviderModule("Q", "x", lib, nullptr));
  EXPECT_TRUE(cfg.SetProviderModule("P", "Renamed", lib, nullptr));
  EXPECT_EQ(cfg.providers[0].displayName, "Renamed");

  // Checked again: the same entry, its block kept.
  cfg.providers[1].block = {9, 9, 9, 9};
  block = cfg.AddProvider("Q", "Second", lib, nullptr, &error);
  ASSERT_EQ(cfg.providers.size(), 2u);
  EXPECT_FALSE(cfg.providers[1].removed);
  EXPECT_EQ(*block, (std::vector<u8>{9, 9, 9, 9}));
  // A stored block shorter than the provider's is lengthened before the provider sees it.
  cfg.providers[0].block = {1};
  EXPECT_EQ(cfg.AddProvider("P", "Provider", lib, nullptr, &error)->size(), 4u);
}

// Three kinds of unreadable text stand before a good one: an odd length, a character that is no
// hex digit, and 85 parts of 388 characters, 32980 in all. Open still succeeds and lists the bad
// ones by id.
TEST_F(PageRulesTest, DamagedProviderTextsKeepTheirParts) {
  const std::map<std::string, std::vector<std::string>> stored = {
      {"ODD", {"ABC"}},
      {"NOTHEX", {"0G"}},
      {"LONG", std::vector<std::string>(85, std::string(388, 'A'))},  // past 32767 characters
      {"GOOD", {"0A0B"}},
  };
  u32 t = host.addTask("Resident");
  host.put(t, "USES_QNRX", "ODD,NOTHEX,LONG,GOOD");
  for (const auto& [id, parts] : stored)
    for (size_t n = 0; n < parts.size(); ++n)
      host.put(t, "QNRX_" + id + "_CONFIG_" + std::to_string(n), parts[n]);
  SConfigurationData req;
  req.session = kSession;
  req.task = host.recordOf(t);
  ASSERT_EQ(cfg.Open(&req), 0u);
  ASSERT_EQ(cfg.providers.size(), 1u);
  EXPECT_EQ(cfg.providers[0].id, "GOOD");
  EXPECT_EQ(cfg.damagedProviders, (std::vector<std::string>{"ODD", "NOTHEX", "LONG"}));

  cfg.modified = true;
  ASSERT_EQ(cfg.Commit(), 0u);
  // The damaged ids leave the list of used providers, but their stored parts are neither rewritten
  // nor deleted.
  EXPECT_EQ(host.prop(t, "USES_QNRX"), "GOOD");
  EXPECT_EQ(host.prop(t, "QNRX_ODD_CONFIG_0"), "ABC");
  EXPECT_EQ(host.prop(t, "QNRX_LONG_CONFIG_84"), std::string(388, 'A'));
}

TEST_F(PageRulesTest, RefusedProviderWriteFailsTheCommit) {
  u32 t = host.addTask("Resident");
  host.put(t, "USES_QNRX", "STANDARD");
  host.put(t, "QNRX_STANDARD_CONFIG_0", "01");
  SConfigurationData req;
  req.session = kSession;
  req.task = host.recordOf(t);
  ASSERT_EQ(cfg.Open(&req), 0u);
  // 400 bytes make 800 digits, split into 389, 389 and 22.
  cfg.providers[0].block.assign(400, 0x5A);  // three parts
  cfg.modified = true;
  host.failWrite = host.writes + 3;  // USES_QNRX, part 0, then part 1 is refused
  host.failCode = 34505;
  EXPECT_EQ(cfg.Commit(), 34505u);
  // The missing third part shows that the commit stopped at the refused write instead of going on.
  EXPECT_FALSE(host.hasProp(t, "QNRX_STANDARD_CONFIG_2"));
}

}  // namespace
}  // namespace tasksetup
