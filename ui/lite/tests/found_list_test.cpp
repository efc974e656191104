// The found-item store: its operations, its orders, and its lock under two busy threads.
#include "ui/lite/found_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ui/lite/tests/lite_fixtures.h"

namespace {

using litetest::fileActionReply;
using litetest::objectResult;

// Moves an operation code to its place within an item's flags.
constexpr u32 kOp(u32 op) { return op << FOUND_OP_SHIFT; }

// A missing row fails the expectation but does not end the test; the name then comes from a
// default row.
std::string nameAt(const CSimpleFoundList& store, size_t i) {
  FoundRow r;
  EXPECT_TRUE(store.Row(i, &r));
  return r.item.name;
}

// Add returns the new row's index and fills the optional copy. With a record given, the copy
// carries FOUND_TASK_VALID and the record's words, here 77 in the third.
TEST(FoundList, AddRemoveEmptyAndRows) {
  CSimpleFoundList store;
  const u32 record[3] = {0, 0, 77};
  FoundRow copy;
  EXPECT_EQ(store.Add(objectResult("/a", RC_VIRUS_FOUND, "EICAR"), record, &copy), 0);
  EXPECT_EQ(store.Add(objectResult("/b", RC_VIRUS_FOUND, "X"), record), 1);
  EXPECT_STREQ(copy.item.name, "/a");
  EXPECT_TRUE(copy.item.flags & FOUND_VIRUS);
  EXPECT_TRUE(copy.item.flags & FOUND_TASK_VALID);
  EXPECT_EQ(copy.item.taskRecord[2], 77u);

  store.Remove(5);  // outside: ignored
  EXPECT_EQ(store.Size(), 2u);
  // The rows behind a removed one move up, so "/b" goes from index 1 to 0.
  store.Remove(0);
  EXPECT_EQ(nameAt(store, 0), "/b");
  FoundRow none;
  EXPECT_FALSE(store.Row(1, &none));
  store.Empty();
  EXPECT_EQ(store.Size(), 0u);
}

TEST(FoundList, UnhandledCountsNeitherDoneNorSystemObjects) {
  CSimpleFoundList store;
  for (const char* name : {"/open", "/done", "/failed", "*BOOTA"})
    store.Add(objectResult(name, RC_VIRUS_FOUND, "V"), nullptr);
  // The pointers lead to the stored items themselves, so flags and status written here are what
  // the store sees.
  std::vector<FoundItem*> items = store.AllItems();
  items[1]->flags |= kOp(FOUND_OP_DELETE);
  items[2]->flags |= kOp(FOUND_OP_MOVE);
  // A nonzero status marks the operation as failed, which leaves the item unhandled although it
  // has an operation. "*BOOTA" has none and is still left out of the count.
  items[2]->status = 5;
  EXPECT_EQ(store.UnhandledCount(), 2u);  // "/open" and "/failed"
}

// An item waits while its status is RC_CONTAINER_IN_USE. The first reply settles row 1 and
// overwrites that status, so the second reply for the same name goes to row 2, and the third finds
// nobody waiting and gives -1.
TEST(FoundList, SettlePendingTakesTheFirstWaitingItemOfThatName) {
  CSimpleFoundList store;
  for (const char* name : {"/a", "/b", "/b"})
    store.Add(objectResult(name, RC_VIRUS_FOUND), nullptr);
  std::vector<FoundItem*> items = store.AllItems();
  items[2]->status = RC_CONTAINER_IN_USE;
  items[1]->status = RC_CONTAINER_IN_USE;
  EXPECT_EQ(store.SettlePending(fileActionReply("/b", 0)), 1);
  EXPECT_EQ(store.SettlePending(fileActionReply("/b", 32)), 2);
  EXPECT_EQ(items[2]->status, 32u);
  EXPECT_EQ(store.SettlePending(fileActionReply("/b", 0)), -1);
  EXPECT_EQ(store.SettlePending(fileActionReply("/a", 0)), -1);  // not waiting
}

TEST(FoundList, UpdateFindsTheFindingAfterASort) {
  CSimpleFoundList store;
  FoundRow b;
  store.Add(objectResult("/b", RC_VIRUS_FOUND), nullptr, &b);
  store.Add(objectResult("/a", RC_VIRUS_FOUND), nullptr);
  // Moves "/b" from index 0 to 1, so Update has to find the finding from the row copy and not from
  // its old index.
  store.Sort(0);
  b.item.flags |= kOp(FOUND_OP_MOVE);
  b.moveTarget = "/q/b";
  EXPECT_EQ(store.Update(b), 1);
  FoundRow now;
  ASSERT_TRUE(store.Row(1, &now));
  EXPECT_EQ(now.moveTarget, "/q/b");
  EXPECT_EQ(OperationOf(now.item), FOUND_OP_MOVE);
  int deleted, moved, repaired;
  store.CountOperations(&deleted, &moved, &repaired);
  EXPECT_EQ(moved, 1);
  store.Empty();
  // A copy may outlive its finding: after Empty there is nothing to update, and the result is -1.
  EXPECT_EQ(store.Update(b), -1);
}

TEST(FoundList, SortOrders) {
  CSimpleFoundList store;
  store.Add(objectResult("/v2", RC_VIRUS_FOUND, "Beta"), nullptr);
  store.Add(objectResult("/err", 5), nullptr);
  store.Add(objectResult("/chg", RC_CHANGED, "", 0x100), nullptr);
  store.Add(objectResult("/v1", RC_VIRUS_FOUND, "Alpha"), nullptr);
  store.Add(objectResult("/v0", RC_VIRUS_FOUND, "Beta"), nullptr);
  std::vector<FoundItem*> items = store.AllItems();
  items[0]->flags |= kOp(FOUND_OP_DELETE);
  items[3]->flags |= kOp(FOUND_OP_MOVE);
  items[4]->flags |= kOp(FOUND_OP_MOVE);
  // "/v1" gets the later target and "/v0" the earlier one, so under code 2 "/v0" comes first among
  // the moved items.
  items[3]->moveTarget = strdup("/q/b");
  items[4]->moveTarget = strdup("/q/a");

  const auto names = [&] {
    std::vector<std::string> out;
    for (size_t i = 0; i < store.Size(); ++i) out.push_back(nameAt(store, i));
    return out;
  };
  using V = std::vector<std::string>;
  const struct {
    u32 code;
    V order;
  } cases[] = {
      {0, {"/chg", "/err", "/v0", "/v1", "/v2"}},
      {0 | kSortDescending, {"/v2", "/v1", "/v0", "/err", "/chg"}},
      // others, changed files, then viruses by name (ties by object name)
      {1, {"/err", "/chg", "/v1", "/v0", "/v2"}},
      // no operation, deleted, moved (by target)
      {2, {"/chg", "/err", "/v2", "/v0", "/v1"}},
      {2 | kSortDescending, {"/v1", "/v0", "/v2", "/err", "/chg"}},
  };
  // The cases share one store, so each sort starts from the order the previous one left, and the
  // expected order must not depend on it.
  for (const auto& c : cases) {
    store.Sort(c.code);
    EXPECT_EQ(names(), c.order) << "code " << std::hex << c.code;
  }
}

// The callback thread adds findings and settles replies while the user-interface thread reads,
// sorts, ignores and empties: no race (under the thread sanitizer), no deadlock, no lost item.
TEST(FoundList, ConcurrentAddSettleReadSortIgnoreEmpty) {
  CSimpleFoundList store;
  constexpr int kFindings = 100000;
  std::atomic<bool> done{false};
  std::thread callback([&] {
    for (int i = 0; i < kFindings; ++i) {
      // Only 997 different names are used, so many findings share a name, as repeated scans would
      // produce.
      const std::string name = "/f" + std::to_string(i % 997);
      const long index = store.Add(objectResult(name, RC_VIRUS_FOUND, "V"), nullptr);
      ASSERT_GE(index, 0);
      if (i % 500 == 0) store.SettlePending(fileActionReply(name, 0));
    }
    done = true;
  });
  size_t reads = 0;
  while (!done) {
    // The other thread only adds and settles, while removing and emptying happen on this one. The
    // middle index therefore stays within the store between the two calls.
    const size_t size = store.Size();
    FoundRow r;
    if (size && store.Row(size / 2, &r)) ++reads;
    if (reads % 8 == 0) store.UnhandledCount();
    if (reads % 64 == 0) store.Sort(reads % 3);
    if (reads % 16 == 0) {
      // Ignore a selection near the end, walking from the last row as the list does.
      store.WithLock([&] {
        const size_t n = store.Size();
        // Walking backwards matters because a removal shifts only rows already visited. With n =
        // 100 the walk covers 99 down to 60 and removes 98, 91, 84, 77, 70 and 63; with 40 rows or
        // fewer it goes down to row 0.
        for (size_t i = n; i-- > (n > 40 ? n - 40 : 0);)
          if (i % 7 == 0) store.Remove(i);
      });
    }
    if (reads % 256 == 0) store.Empty();
    ++reads;
  }
  callback.join();
  // How many findings were removed or emptied depends on the timing of the threads, so only the
  // upper bound can be checked.
  EXPECT_LE(store.Size(), static_cast<size_t>(kFindings));
  store.Empty();
  EXPECT_EQ(store.UnhandledCount(), 0u);
}

}  // namespace
