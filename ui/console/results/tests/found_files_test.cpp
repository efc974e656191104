/*
 * Drives a CFoundFiles store through a fake host that notes the ignore, delete and progress calls
 * as lines of text, so a test can compare what the store asked for and in which order. Results are
 * built as message bodies, go in through AddResult for one of two console tasks, and are read back
 * by id, by folder key or through Collect. Records are reached by pointer, so the tests hold
 * store.Lock() while they read or change one, except for items kept by an open job. The last test
 * runs these paths from four threads at once.
 */
#include "ui/console/results/found_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/server/console_task.h"

namespace {

// Display names as the client makes them, without a language module: memory objects have a
// text without any folder.
class FakeHost : public FoundFilesHost {
 public:
  // Guards calls while note() appends; the tests read calls without it, when no other thread is
  // running.
  std::mutex m;
  std::vector<std::string> calls;
  // Task and result() use session 7 by default; a number not in the set, such as 9, counts as
  // logged out.
  std::set<u32> liveSessions{7};
  u32 ignoreResult = 0;
  bool failAllocation = false;

  // The store files a record under the name returned here: "*MEM:123" becomes "Memory", which has
  // no separator and so lands in the folder with the empty key.
  std::string displayName(std::string_view raw, CConsoleTask*) override {
    if (raw.rfind("*MEM", 0) == 0) return "Memory";
    return std::string(raw);
  }
  void note(std::string line) {
    std::lock_guard g(m);
    calls.push_back(std::move(line));
  }
  // Reads item->name, so the store has to ignore a file before it lets go of the record.
  u32 ignore(u32 mode, FoundItem* item) override {
    note("ignore " + std::string(mode == SCL_MODE_WAIT ? "wait " : "nowait ") + item->name);
    return ignoreResult;
  }
  u32 deleteTask(u32 session, u32 task) override {
    note("delete " + std::to_string(session) + " " + std::to_string(task));
    return 0;
  }
  bool sessionAlive(u32 session) override { return liveSessions.count(session) != 0; }
  void statusProgress(u32 w, u32 l) override {
    note("progress " + std::to_string(w) + " " + std::to_string(l));
  }
  // Throws in place of building the item, so AddResult meets a failed allocation partway through.
  u32 initResult(FoundItem* item, const void* body) override {
    if (failAllocation) throw std::bad_alloc();
    return FoundFilesHost::initResult(item, body);
  }
};

// A console task bound to a record of its own.
struct Task {
  explicit Task(u32 handle, u32 flags = 0) {
    record.task = handle;
    record.session = 7;
    record.flags = flags;
    task.SetRecord(&record);
  }
  // Members are destroyed in reverse order, so the console task goes before record; unbinding
  // first means its destructor runs with no record bound.
  ~Task() { task.SetRecord(nullptr); }
  _STask record;
  CConsoleTask task;
};

// The task is not part of the body made here; AddResult gets it as a separate argument.
MessageBody result(const std::string& name, u32 status = RC_VIRUS_FOUND, u32 session = 7) {
  MessageBody b{};
  b.setId(MSG_OBJECT_RESULT);
  b.setStatus(status);
  b.setSession(session);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  return b;
}

class FoundFilesTest : public ::testing::Test {
 protected:
  // Returns the record's id, or 0 when nothing was stored.
  u32 add(const std::string& name, Task& t, u32 status = RC_VIRUS_FOUND, bool* created = nullptr) {
    MessageBody b = result(name, status);
    return store.AddResult(&b, &t.task, created);
  }
  // Gives 0 for a missing folder as well as an empty one; tests that must tell them apart call
  // FindFolder themselves.
  size_t folderSize(const std::string& key) {
    std::lock_guard g(store.Lock());
    const FoundFolder* f = store.FindFolder(key);
    return f ? f->size() : 0;
  }
  // Sorts the names, so the tests do not depend on the order in which Collect finds them.
  std::vector<std::string> collect(const char* path, bool taskOnly = false) {
    std::vector<FoundItem*> items;
    store.Collect(&items, path, taskOnly);
    std::vector<std::string> names;
    for (FoundItem* i : items) names.push_back(i->name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before store, which is built with its address, so the host is made first and
  // destroyed last.
  FakeHost host;
  CFoundFiles store{&host};
  Task a{100}, b{200};
};

TEST(FoundFolderKeyTest, CutsAtTheLastSeparatorOfEitherKind) {
  // The key is the name up to its last slash or backslash, without that separator. A root keeps
  // it: "/x" gives "/", not the empty key that names without a separator get.
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"/x/a.com", "/x"},
      {"/x", "/"},
      {"/a.zip\\in\\x", "/a.zip\\in"},
      {"/a.zip\\x", "/a.zip"},
      {"Memory", ""},
      {"", ""},
      {"\\\\pc\\/x", "\\\\pc\\/"},
      {"\\\\pc\\/d/x", "\\\\pc\\/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoundFolderKey(c.name), c.key) << c.name;
}

// A record is identified by its exact name together with its task.
TEST_F(FoundFilesTest, SameObjectIsRefreshedPerTaskAndCaseKeepsNamesApart) {
  bool created = false;
  const u32 first = add("/x/a.com", a, RC_VIRUS_FOUND, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(add("/x/a.com", a, RC_CHANGED, &created), first);
  EXPECT_FALSE(created);
  EXPECT_NE(add("/x/a.com", b), first);  // another task: its own record
  EXPECT_NE(add("/x/A.com", a), first);  // another file on Linux
  // Four adds leave three records, two for a and one for b, because the second add only refreshed
  // the first record.
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(a.task.foundCount, 2u);
  EXPECT_EQ(b.task.foundCount, 1u);
  EXPECT_EQ(folderSize("/x"), 3u);

  std::lock_guard g(store.Lock());
  FoundRecord* r = store.Find(first);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->item.flags & FOUND_CHANGED);  // refreshed in place
  EXPECT_FALSE(r->item.flags & FOUND_VIRUS);
  EXPECT_TRUE(r->item.flags & FOUND_TASK_VALID);
  EXPECT_EQ(r->item.taskRecord[2], 100u);  // where the file operations read the task
  // Newest first in the list; in order of addition in the folder.
  EXPECT_EQ(std::string(store.First()->item.name), "/x/A.com");
  EXPECT_EQ(store.FindFolder("/x")->begin()->second, r);
}

TEST_F(FoundFilesTest, FoldersOfRootMemoryAndArchiveMembersStayApart) {
  add("/x", a);
  add("*MEM:123", a);
  add("/a.zip\\in\\x", a);
  EXPECT_EQ(folderSize("/"), 1u);
  EXPECT_EQ(folderSize(""), 1u);
  EXPECT_EQ(folderSize("/a.zip\\in"), 1u);
  EXPECT_EQ(store.FolderCount(), 3u);
}

TEST_F(FoundFilesTest, RemovingTheLastRecordOfAFolderDropsTheFolder) {
  const u32 one = add("/d/1", a), two = add("/d/2", a);
  EXPECT_TRUE(store.Remove(one));
  EXPECT_EQ(folderSize("/d"), 1u);
  EXPECT_FALSE(store.Remove(one));  // gone already
  EXPECT_TRUE(store.Remove(two));
  // Asks for the folder itself, since folderSize would also be 0 for an empty folder left behind.
  EXPECT_EQ(store.FindFolder("/d"), nullptr);
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(a.task.foundCount, 0u);
  EXPECT_TRUE(host.calls.empty());  // not a batch run: the task stays on the server
}

TEST_F(FoundFilesTest, ABatchRunsTaskIsDeletedWithItsLastRecord) {
  Task batch(300, TASKREC_BATCH);
  const u32 one = add("/d/1", batch), two = add("/d/2", batch);
  store.Remove(one);
  EXPECT_TRUE(host.calls.empty());
  store.Remove(two);
  // The delete names session 7 and task 300 and goes out once, when the count of the batch task's
  // records reaches zero.
  EXPECT_EQ(host.calls, std::vector<std::string>{"delete 7 300"});
}

TEST_F(FoundFilesTest, RemoveTaskResultsIgnoresChangedFilesUntilTheFirstFailure) {
  store.RemoveTaskResults(&a.task, true);
  // Start (0) and end (2) are reported even when the task has no records.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"progress 0 0", "progress 2 0"}));

  add("/d/keep", b);
  add("/d/c1", a, RC_CHANGED);
  add("/d/v", a);
  add("/d/c2", a, RC_CHANGED);
  host.calls.clear();
  // Any result but 0 counts as a failed ignore. Newest first, the order is c2, v, c1: c2 fails, v
  // is not a changed file, and c1 is then no longer tried.
  host.ignoreResult = 5;
  store.RemoveTaskResults(&a.task, true);
  // Newest first; the failure on c2 stops the ignoring, the records go all the same.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"progress 0 3", "ignore wait /d/c2",
                                                  "progress 1 2", "progress 1 3", "progress 2 0"}));
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(a.task.foundCount, 0u);
  EXPECT_EQ(folderSize("/d"), 1u);
}

TEST_F(FoundFilesTest, RemoveTaskResultsReportsAboutTenSteps) {
  for (int i = 0; i < 95; ++i) add("/d/" + std::to_string(i), a);
  host.calls.clear();
  store.RemoveTaskResults(&a.task, false);
  int steps = 0;
  // rfind with position 0 looks only at the start of the line, so this counts the step reports
  // without the start and end ones.
  for (const auto& c : host.calls) steps += c.rfind("progress 1 ", 0) == 0;
  EXPECT_GE(steps, 9);
  EXPECT_LE(steps, 11);
}

TEST_F(FoundFilesTest, RemoveAllIgnoresChangedFilesOfLiveSessionsWithoutWaiting) {
  add("/d/c", a, RC_CHANGED);
  add("/d/v", a);
  MessageBody gone = result("/d/old", RC_CHANGED, 9);  // its server has logged out
  store.AddResult(&gone, &b.task);
  store.RemoveAll();
  // Only /d/c qualifies: /d/v is not a changed file, and the session of /d/old is no longer alive.
  EXPECT_EQ(host.calls, std::vector<std::string>{"ignore nowait /d/c"});
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.FolderCount(), 0u);
  // Three records came before, so the next id is 4; an id kept from before RemoveAll cannot name a
  // new record.
  EXPECT_EQ(add("/d/c", a), 4u);  // the store works on, ids are not reused
}

// The path must be followed by a separator to match: "/d/a.zipx\w" begins with "/d/a.zip" but goes
// on with "x", so it stays out.
TEST_F(FoundFilesTest, CollectTakesTheContainerAndWhatIsInsideButNoSibling) {
  add("/d/a.zip\\x", a);
  add("/d/a.zip\\inner\\y", a);
  add("/d/a.zip\\inner.zip\\z", a);
  add("/d/a.zipx\\w", a);
  add("/d/A.ZIP\\v", a);
  EXPECT_EQ(collect("/d/a.zip"), (std::vector<std::string>{"/d/a.zip\\inner.zip\\z",
                                                           "/d/a.zip\\inner\\y", "/d/a.zip\\x"}));
  EXPECT_EQ(collect("/d/a.zip\\inner"), std::vector<std::string>{"/d/a.zip\\inner\\y"});
  EXPECT_EQ(collect("/nothing").size(), 0u);

  // The static collector uses the process's store and empties its output first.
  g_pFoundFiles = &store;
  // Three null entries go in; a size of 1 afterwards shows that they were dropped and not added
  // to.
  std::vector<FoundItem*> out(3, nullptr);
  CFoundFiles::CollectFolder(&out, "/d/A.ZIP", 1);
  // Cleared before the ASSERT below, which may leave the test early while the fixture's store is
  // about to be destroyed.
  g_pFoundFiles = nullptr;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(out[0]->name, "/d/A.ZIP\\v");
}

TEST_F(FoundFilesTest, ATaskReleasingItsResultsEmptiesTheProcessStoreOfThem) {
  add("/d/1", a);
  add("/d/2", b);
  g_pFoundFiles = &store;
  ConsoleTaskHost console;
  // The console host is not given the store; it reaches it through g_pFoundFiles.
  console.removeTaskResults(&a.task, false);
  g_pFoundFiles = nullptr;
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(a.task.foundCount, 0u);
}

TEST_F(FoundFilesTest, DelayedActionCompletesOnlyAQueuedAction) {
  const u32 id = add("/d/a.zip\\x", a);
  MessageBody answer = result("/d/a.zip\\x", 0);
  answer.setId(MSG_FILE_ACTION);
  EXPECT_EQ(store.CompleteDelayedAction(&answer, &a.task), 0u);  // nothing was queued
  {
    std::lock_guard g(store.Lock());
    // This status marks the action as queued. The answer must then match by name and task, and its
    // own status 0 replaces this one.
    store.Find(id)->item.status = RC_CONTAINER_IN_USE;
  }
  EXPECT_EQ(store.CompleteDelayedAction(&answer, &b.task), 0u);  // another task's object
  EXPECT_EQ(store.CompleteDelayedAction(&answer, &a.task), id);
  std::lock_guard g(store.Lock());
  EXPECT_EQ(store.Find(id)->item.status, 0u);
}

TEST_F(FoundFilesTest, AFailedAllocationStoresNothing) {
  add("/d/1", a);
  host.failAllocation = true;
  // Starts as true so that a stray write of false would show.
  bool created = true;
  EXPECT_EQ(add("/e/1", a, RC_VIRUS_FOUND, &created), 0u);
  EXPECT_TRUE(created);  // untouched
  EXPECT_EQ(store.FindFolder("/e"), nullptr);
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(a.task.foundCount, 1u);
}

TEST_F(FoundFilesTest, ARefreshedRecordLetsGoOfItsOldMoveTarget) {
  const u32 id = add("/d/1", a);
  {
    std::lock_guard g(store.Lock());
    // The item owns this heap copy; as it comes from strdup, it has to be released with free.
    store.Find(id)->item.moveTarget = strdup("/tmp/moved");
  }
  add("/d/1", a);  // the leak checker finds the old copy if it is not freed
  std::lock_guard g(store.Lock());
  EXPECT_EQ(store.Find(id)->item.moveTarget, nullptr);
}

TEST_F(FoundFilesTest, AJobsRecordsOutliveTheirRemovalUntilTheJobEnds) {
  const u32 one = add("/d/a.zip", a);
  add("/d/a.zip\\m", a);
  std::vector<FoundItem*> items = store.BeginJob({one, 999});
  ASSERT_EQ(items.size(), 1u);  // an id no longer stored is left out
  std::vector<FoundItem*> members;
  // Items handed out by Collect and AddJobResult while a job is open are kept as well, although
  // EndJob is given only those from BeginJob.
  store.Collect(&members, "/d/a.zip", false);
  MessageBody inner = result("/d/a.zip\\new");
  FoundItem* added = store.AddJobResult(&inner, &a.task);
  ASSERT_NE(added, nullptr);

  // Takes the records out of the count and the lookup at once, while their memory stays until
  // EndJob.
  store.RemoveTaskResults(&a.task, false);
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.Find(one), nullptr);
  // The worker may still write to its items (the address checker watches these).
  items[0]->status = 1;
  members[0]->status = 1;
  added->status = 1;
  store.EndJob(items);
}

// Add, remove, release, collect and pin from four threads at once; the sanitizers watch.
TEST_F(FoundFilesTest, FourThreadsShareTheStore) {
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  // Spreads the 2000 names over 50 containers with 40 members each; 51 gives "/s/1\m51".
  auto name = [](int i) { return "/s/" + std::to_string(i % 50) + "\\m" + std::to_string(i); };
  std::thread adder([&] {
    for (int i = 0; i < kRounds; ++i) {
      MessageBody r = result(name(i), i % 3 ? RC_VIRUS_FOUND : RC_CHANGED);
      store.AddResult(&r, i % 2 ? &a.task : &b.task);
    }
  });
  std::thread remover([&] {
    while (!stop) {
      u32 id = 0;
      {
        std::lock_guard g(store.Lock());
        if (FoundRecord* r = store.First()) id = r->id;
      }
      // The lock is free again here, so another thread may have changed the store since the id was
      // read; that is why an id is passed and not the pointer.
      if (id) store.Remove(id);
      store.RemoveTaskResults(&b.task, true);
    }
  });
  std::thread collector([&] {
    std::vector<FoundItem*> out;
    while (!stop) {
      // Outside a job the items are only good while the lock is held.
      std::lock_guard g(store.Lock());
      store.Collect(&out, "/s/1", true);
      // A failed ASSERT returns from this lambda only, so the other threads still run to their
      // end.
      for (FoundItem* i : out) ASSERT_EQ(std::strncmp(i->name, "/s/1", 4), 0);
      // Drops the pointers before the lock is released at the end of the round.
      out.clear();
    }
  });
  std::thread pinner([&] {
    while (!stop) {
      std::vector<u32> ids;
      {
        std::lock_guard g(store.Lock());
        for (FoundRecord* r = store.First(); r && ids.size() < 5; r = r->next) ids.push_back(r->id);
      }
      // Some of the ids may be gone by now; BeginJob leaves them out, so items can be shorter than
      // ids, or empty.
      std::vector<FoundItem*> items = store.BeginJob(ids);
      std::vector<FoundItem*> members;
      store.Collect(&members, "/s/2", false);
      {
        std::lock_guard g(store.Lock());  // job writes are ordered with the views' reads
        for (FoundItem* i : items) i->status = 1;
      }
      store.EndJob(items);
    }
  });
  adder.join();
  // Set only after the adder has finished, so the other three loops compete with it for its whole
  // run.
  stop = true;
  remover.join();
  collector.join();
  pinner.join();
  // Releases what the threads left over; zero counts afterwards show that no record was lost or
  // counted twice.
  store.RemoveTaskResults(&a.task, false);
  store.RemoveTaskResults(&b.task, false);
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.FolderCount(), 0u);
  EXPECT_EQ(a.task.foundCount, 0u);
  EXPECT_EQ(b.task.foundCount, 0u);
}

}  // namespace
