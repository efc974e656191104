#include "engine/info/file_actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/action_journal.h"
#include "core/files.h"
#include "core/pending_file_ops.h"
#include "core/temp_files.h"
#include "engine/info/tests/info_fixture.h"
#include "engine/scan/packed_in_process.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/event_log.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
using qn::info::kActionAtRestart;
using qn::info::kActionNoShell;

// Members of the fake unpacking module: "container\member" -> bytes.
std::map<std::string, std::string> gMembers;
std::vector<std::string> gDeletedMembers;
std::vector<std::string> gUnpackedMembers;
std::set<std::string> gUndeletable;   // members whose pack cannot delete
std::function<void()> gWhileWriting;  // runs as the module changes a container

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The actions hand the module a private copy of the container: a member is known by its part.
std::string keyOf(const ScanObject* o) {
  const std::string name = o->name;
  if (gMembers.count(name) || o->memberOffset < 0) return name;
  const std::string part = name.substr(static_cast<size_t>(o->memberOffset));
  for (const auto& [key, bytes] : gMembers)
    if (key.size() > part.size() && key.compare(key.size() - part.size(), part.size(), part) == 0)
      return key;
  return name;
}

UnpackApi fakeUnpack() {
  UnpackApi api;
  // The actions name a member by their open container: only the part after it is known here.
  api.qnunpackGetFileData = [](const char* name, plat::FindData* data, u32* packId, i32* offset) {
    ScanObject o;
    ScanObjectSetName(&o, name);
    o.memberOffset = static_cast<i32>(std::string(name).find('\\'));
    auto it = gMembers.find(keyOf(&o));
    if (it == gMembers.end() || o.memberOffset < 0) return u32{2};
    *packId = PACK_ZIP;
    *offset = o.memberOffset;
    if (data) {
      std::memset(data, 0, sizeof *data);
      data->setSize(it->second.size());
    }
    return u32{0};
  };
  api.qnunpackUnpackFile = [](ScanObject* o, const char* target, u32) {
    auto it = gMembers.find(keyOf(o));
    if (it == gMembers.end()) return u32{34602};
    gUnpackedMembers.push_back(it->first);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << it->second;
    return u32{0};
  };
  api.qnunpackPackFile = [](ScanObject* o, const char* source) {
    if (gWhileWriting) gWhileWriting();
    gMembers[keyOf(o)] = readAll(source);
    return u32{0};
  };
  api.qnunpackDeleteFile = [](ScanObject* o, u32 flags) {
    const std::string key = keyOf(o);
    if (gUndeletable.count(key)) return u32{50};
    if (flags & kUnpackDeleteCheckOnly) return u32{0};
    if (gWhileWriting) gWhileWriting();
    gDeletedMembers.push_back(key);
    gMembers.erase(key);
    return u32{0};
  };
  return api;
}

class FileActionsTest : public infotest::InfoRoot {
 protected:
  static constexpr u32 kMover = 21, kDeleter = 22, kRepairer = 23, kUpdater = 24, kLinked = 25;
  static constexpr u32 kTask = 0x500, kTaskWithoutFolder = 0x501, kTaskLinkedFolder = 0x502;

  void SetUp() override {
    InfoRoot::SetUp();
    startEngines();
    accounts[kMover] = qn::info::kRightMove;
    accounts[kDeleter] = qn::info::kRightDelete;
    accounts[kRepairer] = qn::info::kRightRepair;
    accounts[kUpdater] = qn::info::kRightUpdate;
    accounts[kLinked] = 0;
    data = dir_ + "/data";
    moveDir = dir_ + "/moved";
    fs::create_directories(data);
    fs::create_directories(moveDir);
    qn::info::FileActionHost host;
    host.account = [this](u32 s, u32& flags) {
      auto it = accounts.find(s);
      if (it == accounts.end()) return false;
      flags = it->second;
      return true;
    };
    host.linkedSession = [](u32 s) { return s == kLinked ? kDeleter : 0u; };
    host.requeue = [this](const MessageRecord& r, u32 seconds) {
      requeued.emplace_back(r, seconds);
      return u32{0};
    };
    host.taskMoveFolder = [this](u32 task, std::string& folder) {
      if (task != kTask && task != kTaskLinkedFolder) return false;
      folder = task == kTask ? moveDir : dir_ + "/link-to-moved";
      return true;
    };
    actions = std::make_unique<qn::info::FileActions>(engines, reported, host);
    gMembers.clear();
    gDeletedMembers.clear();
    setUnpackApi(fakeUnpack());
  }
  void TearDown() override {
    setUnpackApi({});
    actions.reset();
    InfoRoot::TearDown();
  }

  std::string file(const std::string& name, const std::string& content = "infected") {
    std::string p = data + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string quarantine() {
    std::string q;
    EXPECT_EQ(qn::info::quarantineFolder(q), 0u);
    return q;
  }
  u32 act(u32 session, u32 action, const std::string& path, const std::string& target = "",
          u32 engine = 0) {
    MessageRecord r = request(MSG_FILE_ACTION, session);
    r.body.setText(kFileActionPath, kFileActionPathSize, path);
    r.body.setText(kFileActionSecondPath, kFileActionPathSize, target);
    r.body.setU32(kFileActionAction, action);
    r.body.setU32(kFileActionValue556, engine);
    return actions->handle(r);
  }

  std::string data, moveDir;
  qn::info::ReportedObjects reported;
  std::unique_ptr<qn::info::FileActions> actions;
  std::vector<std::pair<MessageRecord, u32>> requeued;
};

TEST_F(FileActionsTest, OnlyReportedObjectsWithTheAccountsRight) {
  const std::string a = file("a"), b = file("b");
  reported.add(kGuest, kTask, a);
  reported.add(kDeleter, kTask, b);
  reported.add(kUpdater, kTask, a);
  reported.add(kAdmin, kTask, a);
  struct Case {
    u32 session, action;
    std::string path;
    u32 result;
  } cases[] = {
      {kGuest, kFileActionIgnore, a, 0},                 // ignoring needs no right
      {kGuest, kFileActionIgnore, b, RC_ACCESS_DENIED},  // another session's finding
      {kOther, kFileActionIgnore, a, RC_ACCESS_DENIED},
      {kGuest, kFileActionAccept, a, RC_ACCESS_DENIED},
      {kUpdater, kFileActionAccept, a, 0},
      {kMover, kFileActionDelete, b, RC_ACCESS_DENIED},   // neither the right nor the finding
      {kAdmin, kFileActionDelete, b, RC_ACCESS_DENIED},   // administrators too act on their own
      {kLinked, kFileActionDelete, b, RC_ACCESS_DENIED},  // the linked login lacks the right
      {kUpdater, 5, a, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.session) + " " + std::to_string(c.action) + " " + c.path);
    EXPECT_EQ(act(c.session, c.action, c.path), c.result);
  }
  EXPECT_EQ(infotest::gEngines.ignored, std::vector<std::string>{a});
  EXPECT_EQ(infotest::gEngines.accepted, std::vector<std::string>{a});
  EXPECT_TRUE(fs::exists(b));
  accounts[kLinked] = qn::info::kRightDelete;  // the finding of the session it was linked to
  EXPECT_EQ(act(kLinked, kFileActionDelete | kActionNoShell, b), 0u);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, b), RC_ACCESS_DENIED);  // done
}

TEST_F(FileActionsTest, DeleteOverFilesOfEachKind) {
  const std::string readOnly = file("ro"), open = file("open"), target = file("target");
  ::chmod(readOnly.c_str(), 0444);
  int held = ::open(open.c_str(), O_RDONLY);
  const std::string link = data + "/link";
  ::symlink(target.c_str(), link.c_str());
  const std::string wiped = file("wiped", "secret bytes");
  ::link(wiped.c_str(), (dir_ + "/second-name").c_str());  // sees what happens to the bytes
  // A folder swapped for a link to another one after the scan.
  fs::create_directory(data + "/sub");
  const std::string swapped = file("sub/x.com");
  fs::rename(data + "/sub", dir_ + "/behind");
  fs::create_directory_symlink(dir_ + "/behind", data + "/sub");
  const std::string zip = file("a.zip", "PK"), member = zip + "\\dir\\x.com";
  gMembers[member] = "member";
  for (const std::string& p : {readOnly, open, link, wiped, swapped, member})
    reported.add(kDeleter, kTask, p);
  struct Case {
    std::string path;
    u32 flags, result;
  } cases[] = {
      {readOnly, 0, 0},              // into the quarantine
      {open, 0, 0},                  // an open file goes too
      {link, 0, 5},                  // never through a link
      {swapped, kActionNoShell, 5},  // nor through a linked folder
      {wiped, kActionNoShell, 0},    // wiped, then removed
      {member, 0, 87},               // members only with 0x100
      {member, kActionNoShell, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(act(kDeleter, kFileActionDelete | c.flags, c.path), c.result);
  }
  ::close(held);
  const std::string q = quarantine();
  struct stat st {};
  ASSERT_EQ(::stat(q.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(readAll(q + "/ro"), "infected");
  EXPECT_EQ(readAll(q + "/open"), "infected");
  EXPECT_FALSE(fs::exists(readOnly) || fs::exists(open) || fs::exists(wiped));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readAll(target), "infected");
  EXPECT_EQ(readAll(dir_ + "/behind/x.com"), "infected");
  EXPECT_EQ(readAll(dir_ + "/second-name"), "");  // the bytes were wiped before the removal
  EXPECT_EQ(gDeletedMembers, std::vector<std::string>{member});

  // The same name again does not replace what the quarantine holds.
  const std::string again = file("ro", "second");
  reported.add(kDeleter, kTask, again);
  EXPECT_EQ(act(kDeleter, kFileActionDelete, again), 0u);
  EXPECT_EQ(readAll(q + "/ro"), "infected");
  EXPECT_EQ(readAll(q + "/ro.1"), "second");
}

TEST_F(FileActionsTest, TheFirstMoveIntoTheQuarantineMakesIt) {
  const std::string q = rw + "/Quarantine";
  ASSERT_FALSE(fs::exists(q));
  const std::string path = file("first", "first");
  reported.add(kMover, kTask, path);
  EXPECT_EQ(act(kMover, kFileActionMove, path, q + "/first"), 0u);
  EXPECT_EQ(readAll(q + "/first"), "first");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileActionsTest, MovesStayInTheMoveFolderOrTheQuarantine) {
  const std::string q = quarantine();
  fs::create_directories(dir_ + "/elsewhere");
  fs::create_directory_symlink(q, dir_ + "/to-quarantine");
  fs::create_directory_symlink(moveDir, dir_ + "/link-to-moved");
  std::ofstream(q + "/taken") << "kept";
  std::ofstream(dir_ + "/elsewhere/victim") << "victim";
  ::symlink((dir_ + "/elsewhere/victim").c_str(), (moveDir + "/planted").c_str());
  struct Case {
    const char* name;
    std::string target;
    u32 task, result;
  } cases[] = {
      {"q", q + "/q", kTask, 0},
      {"m", moveDir + "/m", kTask, 0},
      {"through-link", dir_ + "/to-quarantine/through-link", kTask, 0},
      {"no-folder", moveDir + "/no-folder", kTaskWithoutFolder, 5},
      {"elsewhere", dir_ + "/elsewhere/x", kTask, 5},
      {"missing-folder", dir_ + "/missing/x", kTask, 3},  // the folder, not the file, is missing
      {"up", q + "/../up", kTask, 87},
      // A move folder is reached without following a link, however the task names it.
      {"target-via-link", dir_ + "/link-to-moved/target-via-link", kTask, 5},
      {"folder-via-link", dir_ + "/link-to-moved/folder-via-link", kTaskLinkedFolder, 5},
      {"dots", q + "/..", kTask, 87},
      {"relative", "moved/relative", kTask, 87},
      {"taken", q + "/taken", kTask, 80},
      {"planted", moveDir + "/planted", kTask, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, c.name);
    reported.add(kMover, c.task, path);
    EXPECT_EQ(act(kMover, kFileActionMove, path, c.target), c.result);
    EXPECT_EQ(fs::exists(path), c.result != 0);
    if (c.result == 0) {
      EXPECT_EQ(readAll(c.target), c.name);
      struct stat st {};
      ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  EXPECT_EQ(readAll(q + "/taken"), "kept");
  EXPECT_EQ(readAll(dir_ + "/elsewhere/victim"), "victim");
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/x") || fs::exists(dir_ + "/up"));

  // A member leaves its container only once its copy is in place.
  const std::string zip = file("m.zip", "PK"), member = zip + "\\x.com";
  gMembers[member] = "member";
  reported.add(kMover, kTask, member);
  EXPECT_EQ(act(kMover, kFileActionMove, member, q + "/taken"), 80u);
  EXPECT_TRUE(gDeletedMembers.empty());
  EXPECT_EQ(act(kMover, kFileActionMove, member, q + "/x.com"), 0u);
  EXPECT_EQ(readAll(q + "/x.com"), "member");
  EXPECT_EQ(gDeletedMembers, std::vector<std::string>{member});

  // A pack that cannot delete answers the move before anything is extracted.
  const std::string kept = zip + "\\kept.com";
  gMembers[kept] = "kept";
  gUndeletable.insert(kept);
  gUnpackedMembers.clear();
  reported.add(kMover, kTask, kept);
  EXPECT_EQ(act(kMover, kFileActionMove, kept, q + "/kept.com"), 50u);
  EXPECT_TRUE(gUnpackedMembers.empty());
  EXPECT_FALSE(fs::exists(q + "/kept.com"));
  EXPECT_EQ(gMembers[kept], "kept");
  gUndeletable.clear();
}

TEST_F(FileActionsTest, MoveLeftToTheNextStartWhenTheCopyFails) {
  const std::string path = file("big", std::string(4000, 'v'));
  const std::string swapped = file("big2", std::string(4000, 'w'));
  reported.add(kMover, kTask, path);
  reported.add(kMover, kTask, swapped);
  const std::string target = moveDir + "/big";
  // Files may not grow past 1000 bytes for a moment: the copy fails, the list entry fits.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const u32 without = act(kMover, kFileActionMove, path, target);
  const u32 deferred = act(kMover, kFileActionMove | kActionAtRestart, path, target);
  const u32 deferred2 = act(kMover, kFileActionMove | kActionAtRestart, swapped, target + "2");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_NE(without, 0u);  // the write error itself
  EXPECT_EQ(deferred, 0u);
  EXPECT_EQ(deferred2, 0u);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(readAll(path), std::string(4000, 'v'));
  // A file put in the second one's place before the next start is not moved, and that is said.
  std::ofstream(swapped + ".new") << "clean";
  ::rename((swapped + ".new").c_str(), swapped.c_str());
  std::vector<std::string> said;
  plat::setEventSink([&](std::string_view, plat::EventSeverity, std::string_view text) {
    said.emplace_back(text);
  });
  // The next start moves it, unless something took the name meanwhile.
  EXPECT_EQ(qn::runPendingFileOps(qn::pendingFileOpsName()), 0u);
  plat::setEventSink({});
  EXPECT_EQ(readAll(target), std::string(4000, 'v'));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readAll(swapped), "clean");
  EXPECT_FALSE(fs::exists(target + "2"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(swapped + ": changed or replaced"), std::string::npos) << said[0];
}

TEST_F(FileActionsTest, ContainerInUseIsDoneLater) {
  const std::string zip = file("busy.zip", "PK"), member = zip + "\\x.com";
  gMembers[member] = "member";
  reported.add(kDeleter, kTask, member);
  packedInProcess().Add(zip.c_str());
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, member), RC_CONTAINER_IN_USE);
  ASSERT_EQ(requeued.size(), 1u);
  EXPECT_EQ(requeued[0].second, globalServerCfg->dwFileOpDelay);
  EXPECT_EQ(requeued[0].first.body.text(kFileActionPath, kFileActionPathSize), member);
  EXPECT_TRUE(gDeletedMembers.empty());
  packedInProcess().Remove(zip.c_str());
  EXPECT_EQ(actions->handle(requeued[0].first), 0u);  // the request when it comes back
  EXPECT_EQ(gDeletedMembers, std::vector<std::string>{member});
}

// Member actions put off while a scan reads their container are gathered, and so are the ones that
// come soon after the scan let go of it; the container is rewritten once with all of them, when a
// put-off request comes back and nothing joined since it was put off; each request is answered
// with its own outcome.
TEST_F(FileActionsTest, PutOffMemberActionsAreDoneInOneRewrite) {
  const std::string zip = file("many.zip", "PK");
  const std::string a = zip + "\\a.com", b = zip + "\\b.com", c = zip + "\\c.com";
  for (const std::string& m : {a, b, c}) {
    gMembers[m] = "member";
    reported.add(kDeleter, kTask, m);
  }
  gMembers[zip + "\\clean.txt"] = "clean";
  const u32 del = kFileActionDelete | kActionNoShell;
  packedInProcess().Add(zip.c_str());
  EXPECT_EQ(act(kDeleter, del, a), RC_CONTAINER_IN_USE);
  EXPECT_EQ(act(kDeleter, del, b), RC_CONTAINER_IN_USE);
  packedInProcess().Remove(zip.c_str());
  EXPECT_EQ(act(kDeleter, del, c), RC_CONTAINER_IN_USE);  // the client catching up
  ASSERT_EQ(requeued.size(), 3u);
  EXPECT_TRUE(gDeletedMembers.empty());
  struct stat before {};
  ASSERT_EQ(::stat(zip.c_str(), &before), 0);
  // a's request comes back: b and c joined since it was put off, so it waits once more.
  EXPECT_EQ(actions->handle(requeued[0].first), RC_CONTAINER_IN_USE);
  ASSERT_EQ(requeued.size(), 4u);
  EXPECT_TRUE(gDeletedMembers.empty());
  // c's comes back: nothing joined since, all three go in one rewrite.
  EXPECT_EQ(actions->handle(requeued[2].first), 0u);
  EXPECT_EQ(gDeletedMembers.size(), 3u);
  EXPECT_EQ(gMembers.count(zip + "\\clean.txt"), 1u);
  struct stat after {};
  ASSERT_EQ(::stat(zip.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  // The others are answered with their outcomes, nothing written again.
  EXPECT_EQ(actions->handle(requeued[1].first), 0u);
  EXPECT_EQ(actions->handle(requeued[3].first), 0u);
  struct stat last {};
  ASSERT_EQ(::stat(zip.c_str(), &last), 0);
  EXPECT_EQ(last.st_ino, after.st_ino);
  EXPECT_EQ(gDeletedMembers.size(), 3u);
  // Answered once: the same request again names a member no longer reported.
  EXPECT_EQ(actions->handle(requeued[1].first), RC_ACCESS_DENIED);
}

TEST_F(FileActionsTest, RepairOfFilesAndMembers) {
  const std::string plain = file("plain"), zip = file("r.zip", "PK");
  const std::string member = zip + "\\x.com", failing = zip + "\\y.com";
  gMembers[member] = "member";
  gMembers[failing] = "broken";
  const std::string link = data + "/link";
  ::symlink(plain.c_str(), link.c_str());
  for (const std::string& p : {plain, member, failing, link}) reported.add(kRepairer, kTask, p);

  EXPECT_EQ(act(kMover, kFileActionRepair, plain), RC_ACCESS_DENIED);
  EXPECT_EQ(act(kRepairer, kFileActionRepair, plain, "", 3), 0u);
  EXPECT_EQ(readAll(plain), "Rnfected");
  EXPECT_EQ(act(kRepairer, kFileActionRepair, link, "", 3), 5u);
  infotest::gEngines.repairResult = RC_REPAIRED;
  EXPECT_EQ(act(kRepairer, kFileActionRepair, member, "", 3), RC_REPAIRED);
  EXPECT_EQ(gMembers[member], "Rember");  // repaired outside, packed back
  infotest::gEngines.repairResult = RC_REPAIR_FAILED;
  EXPECT_EQ(act(kRepairer, kFileActionRepair, failing, "", 3), RC_REPAIR_FAILED);
  EXPECT_EQ(gMembers[failing], "broken");
  ASSERT_EQ(infotest::gEngines.repaired.size(), 3u);
  EXPECT_EQ(infotest::gEngines.repaired[0], plain);
  EXPECT_NE(infotest::gEngines.repaired[1], member);  // a private temporary copy
  EXPECT_FALSE(fs::exists(infotest::gEngines.repaired[1]));
  setUnpackApi({});
  EXPECT_EQ(act(kRepairer, kFileActionRepair, member, "", 3), 87u);  // no module: no member
}

TEST_F(FileActionsTest, NothingIsDoneToAFileSwappedOrChangedSinceItWasReported) {
  accounts[kDeleter] = qn::info::kRightDelete | qn::info::kRightMove | qn::info::kRightRepair;
  infotest::gEngines.repaired.clear();
  const std::string q = quarantine();
  const std::string clean = file("clean", "clean bytes");
  struct Swap {
    const char* name;
    std::function<void(const std::string&)> apply;
  } swaps[] = {
      {"hard link to a clean file",
       [&](const std::string& p) {
         ::link(clean.c_str(), (p + ".new").c_str());
         ::rename((p + ".new").c_str(), p.c_str());
       }},
      {"new file",
       [&](const std::string& p) {
         std::ofstream(p + ".new") << "new clean";
         ::rename((p + ".new").c_str(), p.c_str());
       }},
      {"grown in place", [&](const std::string& p) { std::ofstream(p, std::ios::app) << "!"; }},
  };
  struct Action {
    const char* name;
    u32 action;
    bool toQuarantine;
  } actionsTried[] = {
      {"delete", kFileActionDelete, false},
      {"delete outright", kFileActionDelete | kActionNoShell, false},
      {"move", kFileActionMove, true},
      {"repair", kFileActionRepair, false},
  };
  int n = 0;
  for (const Swap& swap : swaps) {
    for (const Action& a : actionsTried) {
      SCOPED_TRACE(std::string(swap.name) + ", " + a.name);
      const std::string name = "s" + std::to_string(++n);
      const std::string path = file(name);
      reported.add(kDeleter, kTask, path);
      swap.apply(path);
      const std::string before = readAll(path);
      EXPECT_EQ(act(kDeleter, a.action, path, a.toQuarantine ? q + "/" + name : "", 3),
                RC_OBJECT_CHANGED);
      EXPECT_EQ(readAll(path), before);
      EXPECT_FALSE(fs::exists(q + "/" + name));
    }
  }
  EXPECT_EQ(readAll(clean), "clean bytes");
  EXPECT_TRUE(infotest::gEngines.repaired.empty());
  // Reported again as it is now, it is acted on.
  const std::string again = data + "/s1";
  reported.add(kDeleter, kTask, again);
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, again), 0u);
  EXPECT_FALSE(fs::exists(again));
  EXPECT_EQ(readAll(clean), "");  // the same bytes, now reported: wiped
}

// The module works on a copy of the container read from the checked descriptor; a container
// swapped or written while it does so keeps what was put there, and the answer is 34606.
TEST_F(FileActionsTest, AContainerChangedWhileAMemberIsTakenOutStaysAsItWasPut) {
  accounts[kDeleter] = qn::info::kRightDelete | qn::info::kRightMove | qn::info::kRightRepair;
  infotest::gEngines.repairResult = RC_REPAIRED;
  const std::string q = quarantine();
  struct Case {
    const char* name;
    u32 action;
    bool swap;  // else written in place
  } cases[] = {
      {"delete, swapped", kFileActionDelete | kActionNoShell, true},
      {"move, swapped", kFileActionMove, true},
      {"repair, swapped", kFileActionRepair, true},
      {"delete, written", kFileActionDelete | kActionNoShell, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = file("c" + std::to_string(++n) + ".zip", "PK original");
    const std::string member = zip + "\\x.com", moved = q + "/m" + std::to_string(n);
    gMembers[member] = "member";
    reported.add(kDeleter, kTask, member);
    gWhileWriting = [&] {
      if (c.swap) {
        std::ofstream(zip + ".new") << "PK swapped";
        ::rename((zip + ".new").c_str(), zip.c_str());
      } else {
        std::ofstream(zip, std::ios::app) << " and more";
      }
    };
    EXPECT_EQ(act(kDeleter, c.action, member, c.action == kFileActionMove ? moved : "", 3),
              RC_OBJECT_CHANGED);
    gWhileWriting = nullptr;
    EXPECT_EQ(readAll(zip), c.swap ? "PK swapped" : "PK original and more");
    EXPECT_FALSE(fs::exists(moved));
  }
  // Unchanged meanwhile, the container takes the module's copy in its place; the other findings
  // in it stay reported, with the container's new identity.
  const std::string zip = file("two.zip", "PK two");
  const std::string first = zip + "\\a.com", second = zip + "\\b.com";
  gMembers[first] = gMembers[second] = "member";
  reported.add(kDeleter, kTask, first);
  reported.add(kDeleter, kTask, second);
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, first), 0u);
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, second), 0u);
  EXPECT_EQ(readAll(zip), "PK two");
}

TEST_F(FileActionsTest, ALongNameIsActedOnByItsStandInNeverByTheCutName) {
  // The name cut to the field would name the clean sibling.
  std::string folder = data;
  while (folder.size() < 240)
    folder += "/" + std::string(std::min<size_t>(60, 250 - folder.size()), 'd');
  fs::create_directories(folder);
  const std::string infected = folder + "/" + std::string(260 - folder.size() - 1, 'x');
  ASSERT_EQ(infected.size(), 260u);
  const std::string sibling = infected.substr(0, 259);
  std::ofstream(infected) << "infected";
  std::ofstream(sibling) << "clean";
  const std::string text = reported.note(kDeleter, kTask, infected, {});
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, sibling), RC_ACCESS_DENIED);
  EXPECT_EQ(act(kDeleter, kFileActionDelete | kActionNoShell, text), 0u);
  EXPECT_FALSE(fs::exists(infected));
  EXPECT_EQ(readAll(sibling), "clean");
}

}  // namespace

namespace {

TEST(ReportedObjects, FindingsTheirStandInsAndTheirBounds) {
  qn::info::ReportedObjects r;
  qn::info::ReportedObject found;
  EXPECT_EQ(r.note(1, 0x77, "/v", {}), "/v");
  ASSERT_TRUE(r.find(1, "/v", found));
  EXPECT_EQ(found.task, 0x77u);
  EXPECT_EQ(found.file, "/v");
  EXPECT_FALSE(found.identity.known);  // no such file: nothing may change it
  EXPECT_FALSE(r.find(2, "/v", found));
  // A virtual object has no file; a member's file is its container.
  r.add(1, 1, "*MEM");
  ASSERT_TRUE(r.find(1, "*MEM", found));
  EXPECT_TRUE(found.file.empty());

  // A long name travels as a numbered stand-in that keeps the head and the file's name; the
  // name cut to the field names nothing.
  const std::string folder = "/" + std::string(200, 'd') + "/" + std::string(100, 'e');
  const std::string longName = folder + "/eicar.com";
  const std::string text = r.note(1, 5, longName, {});
  EXPECT_LE(text.size(), 259u);
  EXPECT_EQ(text.substr(0, 100), longName.substr(0, 100));
  EXPECT_NE(text.find("\xE2\x80\xA6[#"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 10), "/eicar.com");
  ASSERT_TRUE(r.find(1, text, found));
  EXPECT_EQ(found.name, longName);
  EXPECT_FALSE(r.find(1, longName.substr(0, 259), found));
  EXPECT_NE(r.note(1, 5, longName, {}), text);  // each report its own number
  EXPECT_TRUE(r.find(1, text, found));
  // A stand-in never splits a character.
  const std::string wide = "/" + std::string(127, 'a') + "\xC3\xA9\xC3\xA9" + std::string(200, 'b');
  const std::string cut = r.note(1, 5, wide, {});
  EXPECT_EQ(cut.substr(0, 128), wide.substr(0, 128));
  EXPECT_EQ(cut[128], '\xE2') << cut;

  // A session that ended leaves with its findings when another arrives; until then its handle
  // is said to be kept, so that no new session gets it with them.
  EXPECT_TRUE(r.keepsFor(1));
  r.setSessionAlive([](u32 s) { return s != 1; });
  r.add(2, 5, "/w");
  EXPECT_FALSE(r.find(1, "/v", found));
  EXPECT_FALSE(r.keepsFor(1));
  EXPECT_EQ(r.sessionCount(), 1u);

  // A session keeps its latest findings only.
  for (size_t i = 0; i <= qn::info::ReportedObjects::kPerSession; ++i)
    r.add(3, 1, "/f" + std::to_string(i));
  EXPECT_FALSE(r.find(3, "/f0", found));
  EXPECT_TRUE(r.find(3, "/f1", found));
  r.forget(3, "/f1");
  EXPECT_FALSE(r.find(3, "/f1", found));
  r.clear();
  EXPECT_EQ(r.sessionCount(), 0u);
}

}  // namespace

// A server killed during a move or delete leaves a record of the action and its files as they were
// at that moment; the next start finishes or undoes each one: the file whole in exactly one place
// (or, for a delete, whole or gone), and no partial copy or file gone aside left.
TEST_F(FileActionsTest, TheNextStartFinishesOrUndoesAnInterruptedAction) {
  struct Case {
    const char* what;
    char kind, stage;
    bool aside;            // the original went aside (else it is at its name)
    const char* part;      // what the partial copy holds (null: none)
    const char* named;     // what the target name holds (null: nothing)
    const char* original;  // expected at the original's name afterwards (null: nothing)
    const char* target;    // expected at the target's name afterwards (null: nothing)
  };
  const std::string whole(5000, 'w');
  const Case cases[] = {
      {"a move while copying", 'M', 'C', false, "ww", nullptr, "W", nullptr},
      {"a move copied, the copy not named yet", 'M', 'K', false, "W", nullptr, nullptr, "W"},
      {"a move copied, the original gone aside", 'M', 'K', true, nullptr, "W", nullptr, "W"},
      {"a move whose target name was taken meanwhile", 'M', 'K', false, "W", "other", "W", "other"},
      {"a delete, the file gone aside and half wiped", 'D', 'A', true, nullptr, nullptr, nullptr,
       nullptr},
      {"a delete that never began", 'D', 'A', false, nullptr, nullptr, "W", nullptr},
  };
  auto content = [&](const char* c) {
    return std::string(c) == "W" ? whole : std::string(c) == "ww" ? whole.substr(0, 100) : c;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(++n) + ".com";
    const std::string original = file(name, whole);
    qn::ActionRecord r;
    r.kind = c.kind;
    r.stage = c.stage;
    r.folder = data;
    r.name = name;
    r.aside = qn::actionTempName("aside");
    r.identity = fileIdentityAt(original.c_str());
    if (c.kind == 'M') {
      r.targetFolder = moveDir;
      r.part = qn::actionTempName("part");
      r.target = name;
    }
    if (c.aside) {
      ASSERT_EQ(::rename(original.c_str(), (data + "/" + r.aside).c_str()), 0);
      if (c.kind == 'D') std::ofstream(data + "/" + r.aside, std::ios::in) << "\0\0\0";
    }
    if (c.part) std::ofstream(moveDir + "/" + r.part) << content(c.part);
    if (c.named) std::ofstream(moveDir + "/" + name) << content(c.named);
    const std::string journal = qn::rwFolderName() + "/ActionJournal";
    fs::create_directories(journal);
    fs::permissions(journal, fs::perms::owner_all);
    std::ofstream(journal + "/record" + std::to_string(n)) << qn::actionRecordText(r);

    EXPECT_EQ(qn::finishInterruptedActions(), 0u);
    EXPECT_TRUE(fs::is_empty(journal));
    if (c.original)
      EXPECT_EQ(readAll(original), content(c.original));
    else
      EXPECT_FALSE(fs::exists(original));
    if (c.target)
      EXPECT_EQ(readAll(moveDir + "/" + name), content(c.target));
    else
      EXPECT_FALSE(fs::exists(moveDir + "/" + name));
    for (const std::string& folder : {data, moveDir})
      for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind(".qn-", 0), 0u) << e.path();
  }
}
