// The results worker over fake file operations and a fake user.
#include "ui/forms/results_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "protocol/result_codes.h"
#include "ui/forms/file_action.h"

using namespace forms;

namespace {

// Builds a zeroed record, infected unless told otherwise. Copying one byte less than the field
// keeps the final zero, so a long name is cut and still terminated. word5 lands in value316, which
// holds the change bits of a changed file.
FoundItem makeItem(const char* name, u32 flags = FOUND_VIRUS, u32 status = 0, u32 word5 = 0) {
  FoundItem it{};
  std::strncpy(it.name, name, sizeof it.name - 1);
  it.flags = flags;
  it.status = status;
  it.value316 = word5;
  it.session = 7;
  return it;
}

// Records what the worker does; an operation gives the status `fail` names for the item.
struct FakeOps : ResultsOps {
  std::vector<std::string> calls;
  // Maps an item's name to the status its operation shall end with; a name that is absent succeeds
  // with 0.
  std::map<std::string, u32> fail;
  std::vector<MessageBody> scanResults;
  u32 feedError = 0;
  bool throwOnDelete = false;

  // The common end of the fake operations: logs the call, sets the status and replaces the
  // operation in the top four bits while the lower 28 stay. For "/bad" mapped to 5 the item keeps
  // its flags, gains the operation and returns 5.
  u32 finish(FoundItem* item, const char* what, u32 op) {
    calls.push_back(std::string(what) + " " + item->name);
    auto it = fail.find(item->name);
    item->status = it == fail.end() ? 0 : it->second;
    item->flags = (item->flags & 0x0FFFFFFF) | (op << FOUND_OP_SHIFT) | FOUND_OP_REQUESTED;
    return item->status;
  }
  u32 deleteFile(FoundItem* item, u32 mode) override {
    if (throwOnDelete) throw std::runtime_error("lost");
    return finish(item, ("delete " + std::to_string(mode)).c_str(), FOUND_OP_DELETE);
  }
  u32 moveFile(FoundItem* item, const std::string& target, u32) override {
    return finish(item, ("move " + target).c_str(), FOUND_OP_MOVE);
  }
  u32 repair(u32, FoundItem* item, u32) override { return finish(item, "repair", FOUND_OP_REPAIR); }
  u32 accept(FoundItem* item) override { return finish(item, "accept", FOUND_OP_ACCEPT); }
  u32 ignore(FoundItem* item) override { return finish(item, "ignore", FOUND_OP_IGNORE); }
  // Overwrites the flags and clears the task record, so anything the caller had there is gone. The
  // job has to put the record and its valid flag back, which the ScanAgain test checks.
  void refill(FoundItem* item, const MessageBody&) override {
    item->flags = FOUND_VIRUS;
    item->status = RC_VIRUS_FOUND;
    item->taskRecord = nullptr;
  }
  bool server(u32, std::string* computer) override {
    *computer = "";
    return true;
  }
  // Hands out task 99 so that the number can be recognised in the logged scan call.
  u32 feedTask(u32, u32* task) override {
    *task = 99;
    return feedError;
  }
  // The call itself succeeds; what was found, failures included, travels in the result bodies.
  u32 scan(u32, u32 task, const std::string& object, std::vector<MessageBody>* out) override {
    calls.push_back("scan " + object + " " + std::to_string(task));
    *out = scanResults;
    return 0;
  }
  std::string displayName(const FoundItem* item, const std::string&) override { return item->name; }
  std::string defaultMoveFolder() override { return "/tmp/"; }
  std::string expandPath(const std::string& p) override { return p; }
};

// Plays the user. Each question takes the next scripted answer, which may edit the block, and
// returns false to refuse. With no script left it agrees and leaves the block as it is.
struct FakeUi : ResultsUi {
  std::vector<std::string> asked;
  std::deque<std::function<bool(ActionBlock&)>> answers;  // empty: OK
  std::vector<int> bar;
  std::vector<std::string> viruses;
  u32 virusAnswer = 1;
  bool ask(ActionBlock& block, FoundItem*) override {
    asked.push_back(block.name);
    if (answers.empty()) return true;
    // Copied before the pop, which destroys the stored function.
    auto a = answers.front();
    answers.pop_front();
    return a(block);
  }
  u32 virusMessage(const ActionBlock&, const FoundItem& item) override {
    viruses.push_back(item.name);
    return virusAnswer;
  }
  // Joins the folder and the last part of the path, with ".r" added when the rename bit 0x200000
  // is set: "/d/a.exe" into "/q/" becomes "/q/a.exe.r".
  std::string moveName(const std::string& object, const std::string& folder, u32 mode) override {
    return folder + object.substr(object.rfind('/') + 1) + (mode & 0x200000 ? ".r" : "");
  }
  void progress(int percent) override { bar.push_back(percent); }
};

struct Job {
  std::vector<FoundItem> items;
  std::vector<FoundItem*> ptrs;
  ResultsJob job;
  FakeOps ops;
  FakeUi ui;
  // Collects the pointers just before the run, because adding to items earlier may have moved the
  // records. runResults works on the calling thread here, so the fakes need no locking.
  ResultsOutcome go(u32 kind, u32 action) {
    ptrs.clear();
    for (auto& i : items) ptrs.push_back(&i);
    job.items = {ptrs.data(), static_cast<u32>(ptrs.size())};
    job.kind = kind;
    job.action = action;
    runResults(job, ops, ui);
    return resultsOutcome(job);
  }
};

}  // namespace

TEST(ResultsJob, Eligibility) {
  const u32 deleted = FOUND_OP_DELETE << FOUND_OP_SHIFT,
            repaired = FOUND_OP_REPAIR << FOUND_OP_SHIFT;
  // An operation that ended with status 0 rules out its repetition, while a failed one may be
  // tried again. For repair, bit 0x2000 overrules 0x800, and a name starting with "*boo" qualifies
  // without either. Accept needs a changed file, and a changed file marked deleted by 0x2 cannot
  // be scanned.
  const struct {
    u32 kind;
    FoundItem item;
    bool want;
  } cases[] = {
      {RESULTS_DELETE, makeItem("/a"), true},
      {RESULTS_DELETE, makeItem("/a", FOUND_VIRUS | deleted), false},
      {RESULTS_DELETE, makeItem("/a", FOUND_VIRUS | deleted, 5), true},  // the delete failed
      {RESULTS_MOVE, makeItem("/a", FOUND_VIRUS | repaired), true},
      {RESULTS_REPAIR, makeItem("/a", FOUND_VIRUS, 0, 0x800), true},
      {RESULTS_REPAIR, makeItem("/a", FOUND_VIRUS, 0, 0x800 | 0x2000), false},
      {RESULTS_REPAIR, makeItem("/a", FOUND_VIRUS | 0x4), true},
      {RESULTS_REPAIR, makeItem("*booTa"), true},
      {RESULTS_REPAIR, makeItem("/a"), false},
      {RESULTS_REPAIR, makeItem("/a", FOUND_CHANGED | repaired), false},
      {RESULTS_ACCEPT, makeItem("/a", FOUND_CHANGED), true},
      {RESULTS_ACCEPT, makeItem("/a"), false},
      {RESULTS_IGNORE, makeItem("/a", FOUND_VIRUS | deleted), true},
      {RESULTS_SCAN, makeItem("/a", FOUND_CHANGED, 0, 0x2), false},  // a deleted file
      {RESULTS_SCAN, makeItem("/a", FOUND_CHANGED, 0, 0x1), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eligible(c.kind, c.item), c.want)
        << c.kind << " " << c.item.name << " " << std::hex << c.item.flags;
  }
}

TEST(ResultsJob, ModesFromTheActionWord) {
  const u32 bin = FA_DELETE_RECYCLE, perm = FA_DELETE_PERMANENT, start = FA_DELETE_AT_START;
  // The permanent bit changes its meaning with the recycle bit: alone it gives 0x100, together
  // they give 0x2000, and recycle alone gives 0. Deleting at start adds 0x1000 in both
  // combinations, hence 0x3000 here and 0x1100 below.
  EXPECT_EQ(deleteMode(bin | perm | start), 0x3000u);
  EXPECT_EQ(deleteMode(bin | perm), 0x2000u);
  EXPECT_EQ(deleteMode(bin), 0u);
  EXPECT_EQ(deleteMode(perm | start), 0x1100u);
  EXPECT_EQ(deleteMode(perm), 0x100u);
  EXPECT_EQ(moveMode(FA_MOVE | FA_RENAME | FA_MOVE_AT_START), 0x301000u);
  // Rename contributes 0x200000, the bit that the fake moveName looks for when it adds its suffix.
  EXPECT_EQ(moveMode(FA_RENAME), 0x200000u);
  EXPECT_EQ(repairMode(0), 0u);
  EXPECT_EQ(repairMode(FA_VIRUS_MACRO_ONLY), 0x10000u);
  EXPECT_EQ(repairMode(FA_VIRUS_MACRO_ONLY | FA_OFFER_REPAIR), 0x14000u);
  // The offer bit has no effect alone; it adds 0x4000 only beside the macro choice, which gives
  // 0x10000 by itself.
  EXPECT_EQ(repairMode(FA_OFFER_REPAIR), 0u);
}

TEST(ResultsJob, ProgressStaysWithinTheBarAndUpdatesAtMostTenTimes) {
  // The sizes lie below, at and above the limit of ten updates; with 1000 items most steps must go
  // unreported.
  for (u32 n : {1u, 3u, 9u, 10u, 25u, 1000u}) {
    Job r;
    // Changed files, because accept takes no others; accept also asks no questions, so the run is
    // pure progress.
    for (u32 i = 0; i < n; ++i) r.items.push_back(makeItem("/x", FOUND_CHANGED));
    r.go(RESULTS_ACCEPT, 0);
    ASSERT_FALSE(r.ui.bar.empty());
    EXPECT_LE(r.ui.bar.size(), 10u) << n;
    EXPECT_EQ(r.ui.bar.front(), 0);
    // Strictly rising, so no update repeats a percentage that is already shown.
    for (size_t i = 1; i < r.ui.bar.size(); ++i) EXPECT_GT(r.ui.bar[i], r.ui.bar[i - 1]) << n;
    EXPECT_LE(r.ui.bar.back(), 100);
  }
  EXPECT_EQ(progressPercent(3, 4), 75);
  // A job without items counts as complete and must not divide by zero.
  EXPECT_EQ(progressPercent(0, 0), 100);
}

TEST(ResultsJob, QuestionsAllAndRefusal) {
  Job all;
  all.items = {makeItem("/a"), makeItem("/b"), makeItem("/c")};
  // The answer for the first file sets FA_ALL, so /b and /c go unasked. The permanent bit set with
  // it carries over too, which is why all three deletes run with mode 256, or 0x100.
  all.ui.answers.push_back([](ActionBlock& b) {
    b.action |= FA_ALL | FA_DELETE_PERMANENT;
    return true;
  });
  ResultsOutcome o = all.go(RESULTS_DELETE, 0);
  EXPECT_EQ(all.ui.asked, std::vector<std::string>{"/a"});
  EXPECT_EQ(all.ops.calls,
            (std::vector<std::string>{"delete 256 /a", "delete 256 /b", "delete 256 /c"}));
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.notice, 256u);
  EXPECT_EQ(o.count, 3u);

  // Refused at the second file: it is left alone, the run ends, no success notice.
  Job refused;
  refused.items = {makeItem("/a"), makeItem("/b"), makeItem("/c")};
  refused.ui.answers.push_back([](ActionBlock&) { return true; });
  refused.ui.answers.push_back([](ActionBlock&) { return false; });
  // Without FA_ALL in the action word each file asks anew, so the second scripted answer meets /b.
  // The file /a stays deleted although the run counts as cancelled.
  o = refused.go(RESULTS_DELETE, FA_DELETE_PERMANENT);
  EXPECT_EQ(refused.ops.calls, std::vector<std::string>{"delete 256 /a"});
  EXPECT_EQ(o.result, ERROR_QN_CANCELLED);
  EXPECT_EQ(o.notice, 0u);

  // Answers that set no questions (bit 0) ask nothing; accept never asks.
  Job quiet;
  quiet.items = {makeItem("/a", FOUND_CHANGED)};
  quiet.go(RESULTS_ACCEPT, 0);
  EXPECT_TRUE(quiet.ui.asked.empty());
}

TEST(ResultsJob, MoveUsesTheAnsweredFolderAndMode) {
  Job r;
  r.items = {makeItem("/d/a.exe"), makeItem("/d/b.com")};
  // The block arrives with the default folder filled in. What the answer writes there replaces
  // both folder and action for the remaining files, since FA_ALL stops further questions.
  r.ui.answers.push_back([](ActionBlock& b) {
    EXPECT_EQ(b.moveFolder, "/tmp/");
    b.moveFolder = "/q/";
    b.action = FA_ALL | FA_RENAME | FA_MOVE;
    return true;
  });
  r.go(RESULTS_MOVE, 0);
  EXPECT_EQ(r.ops.calls,
            (std::vector<std::string>{"move /q/a.exe.r /d/a.exe", "move /q/b.com.r /d/b.com"}));
}

// The caller's readers hold its item lock; the worker takes it only to copy an item and to put
// the result back, never while an operation waits.
TEST(ResultsJob, ItemsChangeOnlyUnderTheCallersLockAndKeepTheirNewMoveTarget) {
  // Checks from inside the move whether the job is holding the caller's lock, then gives the item
  // a new target as a move would.
  struct MovingOps : FakeOps {
    std::recursive_mutex* lock = nullptr;
    bool heldDuringMove = false;
    u32 moveFile(FoundItem* item, const std::string& target, u32 mode) override {
      // The lock is recursive, so trying it on the worker's own thread would succeed even while
      // held. A second thread gives the true answer, and it must also do the unlocking because it
      // became the owner.
      std::thread other([&] {
        heldDuringMove = !lock->try_lock();
        if (!heldDuringMove) lock->unlock();
      });
      other.join();
      // Allocated with strdup, so whoever drops the target has to use free.
      item->moveTarget = strdup(target.c_str());
      return FakeOps::moveFile(item, target, mode);
    }
  };
  std::recursive_mutex lock;
  // The lock is registered for the whole program, and this one is a local; it has to be taken out
  // again before the test ends.
  SetItemLock(&lock);
  Job r;
  MovingOps ops;
  ops.lock = &lock;
  r.items = {makeItem("/d/a.exe")};
  r.items[0].moveTarget = strdup("/old/a.exe");  // freed when the new target comes
  FoundItem* item = &r.items[0];
  FoundItemArray array{&item, 1};
  r.job.items = array;
  r.job.kind = RESULTS_MOVE;
  r.job.action = FA_ALL | FA_MOVE;
  // Calls the worker directly instead of through go(), which would use the plain FakeOps.
  runResults(r.job, ops, r.ui);
  SetItemLock(nullptr);
  EXPECT_FALSE(ops.heldDuringMove);
  ASSERT_NE(r.items[0].moveTarget, nullptr);
  EXPECT_STREQ(r.items[0].moveTarget, "/tmp/a.exe");
  EXPECT_EQ(r.items[0].flags >> FOUND_OP_SHIFT, FOUND_OP_MOVE);
  // The new target now belongs to the record, which has no destructor to release it, so the test
  // does.
  std::free(r.items[0].moveTarget);
}

TEST(ResultsJob, FailuresAndSkippedItemsAreCounted) {
  Job r;
  const u32 deleted = FOUND_OP_DELETE << FOUND_OP_SHIFT;
  // Three outcomes in one run: a success, a failure with status 5, and an item whose earlier
  // delete makes it ineligible.
  r.items = {makeItem("/ok"), makeItem("/bad"), makeItem("/done", FOUND_VIRUS | deleted)};
  r.ops.fail["/bad"] = 5;
  ResultsOutcome o = r.go(RESULTS_DELETE, FA_ALL | FA_DELETE_PERMANENT);
  EXPECT_EQ(r.job.done, 2u);  // the one deleted before counts without action
  EXPECT_EQ(r.job.failures, 1u);
  EXPECT_EQ(o.result, 0u);
  // One failure turns notice 256 into 257, and count then holds the failures instead of the files
  // done. The result stays 0 because the job itself ran to its end.
  EXPECT_EQ(o.notice, 257u);
  EXPECT_EQ(o.count, 1u);
}

namespace {
// The collector is a plain function and is given no user value, so its input and output go through
// these globals.
std::vector<FoundItem*>* g_members;
std::string g_collected;
void collect(std::vector<FoundItem*>* out, const char* name, u32) {
  g_collected = name;
  *out = *g_members;
}
}  // namespace

TEST(ResultsJob, ContainerMembersFollowTheContainer) {
  // Starts with status 5, so a change to 0 can only have come from the container's result.
  FoundItem member = makeItem("/arc.zip/a", FOUND_VIRUS, 5);
  std::vector<FoundItem*> members{&member};
  g_members = &members;
  Job r;
  r.items = {makeItem("/arc.zip", FOUND_VIRUS | 0x10)};
  r.job.collector = collect;
  r.go(RESULTS_DELETE, FA_ALL | FA_DELETE_PERMANENT);
  EXPECT_EQ(g_collected, "/arc.zip");
  EXPECT_EQ(member.status, 0u);
  EXPECT_EQ(member.flags >> FOUND_OP_SHIFT, FOUND_OP_DELETE);
  // The member takes over the container's status and operation, while its own lower flag bits stay
  // as they were.
  EXPECT_EQ(member.flags & 0x0FFFFFFF, FOUND_VIRUS);

  // A failed container takes no members with it.
  FoundItem other = makeItem("/arc2.zip/a", FOUND_VIRUS, 5);
  // g_members still points at this vector, so changing its content is enough for the second run.
  members = {&other};
  Job failed;
  failed.items = {makeItem("/arc2.zip", FOUND_VIRUS | 0x10)};
  failed.ops.fail["/arc2.zip"] = 32;
  failed.job.collector = collect;
  failed.go(RESULTS_DELETE, FA_ALL | FA_DELETE_PERMANENT);
  EXPECT_EQ(other.status, 5u);
}

namespace {
// Kept outside the function because maker returns its address and the job goes on using it after
// the call.
FoundItem g_made;
FoundItem* maker(const MessageBody*, const u32*, std::uintptr_t user) {
  g_made = makeItem("/made");
  // Carries the caller's value into the item, where the test can see that userValue was passed
  // through.
  g_made.value320 = static_cast<u32>(user);
  return &g_made;
}
// A scan result with its status at offset 8; byte 372 tells whether the find was inside the object
// or is the object itself.
MessageBody result(u32 status, bool inside) {
  MessageBody b{};
  b.setU32(8, status);
  b.bytes[372] = inside ? 1 : 0;
  return b;
}
}  // namespace

TEST(ResultsJob, ScanAgain) {
  // Nothing found: no notice at all.
  Job clean;
  clean.items = {makeItem("/a")};
  ResultsOutcome o = clean.go(RESULTS_SCAN, 0);
  EXPECT_EQ(clean.ops.calls, std::vector<std::string>{"scan /a 99"});
  EXPECT_EQ(o.notice, 0u);
  EXPECT_EQ(o.result, 0u);

  // A virus in the file itself: the item is ignored and refilled; one inside: a new item.
  Job found;
  found.items = {makeItem("/b")};
  found.ops.scanResults = {result(RC_VIRUS_FOUND, false), result(RC_VIRUS_FOUND, true)};
  found.job.maker = maker;
  found.job.userValue = 42;
  // The job must hand back this very pointer, not an equal copy. The fake refill clears it, so it
  // survives only if it is saved before and restored after.
  static const u32 record[3] = {0, 0, 5};
  found.items[0].taskRecord = record;
  found.items[0].flags |= FOUND_TASK_VALID;
  o = found.go(RESULTS_SCAN, 0);
  // The order follows the results: first the scanned file itself, then the item that maker built
  // for the find inside it.
  EXPECT_EQ(found.ui.viruses, (std::vector<std::string>{"/b", "/made"}));
  EXPECT_EQ(found.items[0].taskRecord, record);
  EXPECT_TRUE(found.items[0].flags & FOUND_TASK_VALID);
  EXPECT_EQ(g_made.value320, 42u);
  EXPECT_EQ(o.notice, 0u);

  // Cancel in the virus message stops the job; another status is a failure.
  Job cancel;
  cancel.items = {makeItem("/c"), makeItem("/d")};
  cancel.ops.scanResults = {result(RC_VIRUS_FOUND, false)};
  cancel.ui.virusAnswer = ERROR_QN_CANCELLED;
  o = cancel.go(RESULTS_SCAN, 0);
  // One message for two files: cancelling at /c means /d is not scanned any more.
  EXPECT_EQ(cancel.ui.viruses.size(), 1u);
  EXPECT_EQ(o.result, ERROR_QN_CANCELLED);

  Job broken;
  broken.items = {makeItem("/e")};
  // Status 32 is not a virus find, so it counts as a failed file and gives notice 257.
  broken.ops.scanResults = {result(32, false)};
  o = broken.go(RESULTS_SCAN, 0);
  EXPECT_EQ(o.notice, 257u);
}

TEST(ResultsJob, AJobThatCannotRunIsAnErrorNotASuccess) {
  Job feed;
  feed.items = {makeItem("/a")};
  feed.ops.feedError = 1460;
  ResultsOutcome o = feed.go(RESULTS_SCAN, 0);
  // When no scan task can be had, the error code itself becomes the job's result, so the caller
  // can tell it from a run in which single files failed with result 0.
  EXPECT_EQ(o.result, 1460u);
  EXPECT_EQ(o.notice, 257u);

  Job thrown;
  thrown.items = {makeItem("/a"), makeItem("/b")};
  thrown.ops.throwOnDelete = true;
  // The exception must not leave the worker: it becomes result 0xFFFFFFFF with the failure notice.
  // FA_ALL keeps questions out of the way.
  o = thrown.go(RESULTS_DELETE, FA_ALL);
  EXPECT_EQ(o.result, 0xFFFFFFFFu);
  EXPECT_EQ(o.notice, 257u);
}
