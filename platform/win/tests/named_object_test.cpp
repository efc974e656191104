#include "platform/win/named_object.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/tests/poll_until.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/tests/child_process.h"
#include "platform/win/tests/scoped_env.h"
#include "platform/win/win_error.h"

namespace {

// Every test gets its own runtime directory, so objects of parallel tests never meet.
class NamedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_objXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QUARN32_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN32_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

using qn_test::Child;

TEST_F(NamedObjectTest, CreateOpenAndLifetimeInOneProcess) {
  EXPECT_EQ(plat::SharedMapping::open("m.mem"), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);

  auto a = plat::SharedMapping::create("m.mem", 3008);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(plat::getLastError(), 0u);
  EXPECT_TRUE(a->created());
  ASSERT_EQ(a->size(), 3008u);
  static_cast<char*>(a->data())[100] = 'x';

  auto b = plat::SharedMapping::create("m.mem", 16);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrAlreadyExists);
  EXPECT_FALSE(b->created());
  EXPECT_EQ(b->size(), 3008u);  // the existing object's size counts
  EXPECT_EQ(static_cast<char*>(b->data())[100], 'x');

  // The same name as another kind of object.
  EXPECT_EQ(plat::NamedEvent::create("m.mem", true, false), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrInvalidHandle);

  a.reset();
  b.reset();
  // The file is left behind, but with no holder the object no longer exists.
  EXPECT_EQ(plat::SharedMapping::open("m.mem"), nullptr);
  auto c = plat::SharedMapping::create("m.mem", 3008);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->created());
  EXPECT_EQ(static_cast<char*>(c->data())[100], 0);

  EXPECT_EQ(plat::SharedMapping::create("../escape", 8), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrInvalidName);
}

TEST_F(NamedObjectTest, ObjectsAreNotWorldAccessible) {
  mode_t old = umask(077);
  auto m = plat::SharedMapping::create("perm.mem", 8);
  umask(old);
  ASSERT_NE(m, nullptr);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/run/perm.mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(stat((dir_ + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
}

TEST_F(NamedObjectTest, SecondProcessSeesTheSameBytesAndKeepsTheObject) {
  auto mine = plat::SharedMapping::create("share.mem", 64);
  ASSERT_NE(mine, nullptr);
  std::strcpy(static_cast<char*>(mine->data()), "from parent");

  Child child([](Child& c) {
    auto m = plat::SharedMapping::create("share.mem", 64);
    if (!m || m->created() || plat::getLastError() != plat::kErrAlreadyExists) return 1;
    if (std::strcmp(static_cast<char*>(m->data()), "from parent") != 0) return 2;
    std::strcpy(static_cast<char*>(m->data()), "from child");
    c.tellParent();
    c.waitForParent();
    return 0;  // the child holds the object until here
  });
  ASSERT_TRUE(child.waitForChild());
  EXPECT_STREQ(static_cast<char*>(mine->data()), "from child");
  mine.reset();  // the child still holds it
  auto again = plat::SharedMapping::open("share.mem");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(static_cast<char*>(again->data()), "from child");
  child.tellChild();
  EXPECT_EQ(child.exitCode(), 0);
}

TEST_F(NamedObjectTest, CreatorKilledWhileFillingLeavesNothingBehind) {
  Child child([](Child& c) {
    auto m = plat::SharedMapping::create("fill.mem", 64, /*holdUntilPublished=*/true);
    if (!m || !m->created()) return 1;
    std::strcpy(static_cast<char*>(m->data()), "half");
    c.tellParent();
    pause();
    return 0;
  });
  ASSERT_TRUE(child.waitForChild());
  // An opener waits while the creator fills; the kill ends the wait and the object is made anew.
  std::unique_ptr<plat::SharedMapping> seen;
  std::thread opener([&] { seen = plat::SharedMapping::create("fill.mem", 64); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.killHard();
  opener.join();
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->created());
  EXPECT_EQ(static_cast<char*>(seen->data())[0], 0);
}

TEST_F(NamedObjectTest, OwnedMappingReplacesTheNameAndReadersOnlyRead) {
  // Someone made the name first (another process of the group, or a reader of a stopped owner).
  auto squatter = plat::SharedMapping::create("own.mem", 16);
  ASSERT_NE(squatter, nullptr);
  std::strcpy(static_cast<char*>(squatter->data()), "planted");
  EXPECT_EQ(plat::SharedMapping::openReadOnly("own.mem"), nullptr);  // group-writable: refused
  EXPECT_EQ(plat::getLastError(), plat::kErrAccessDenied);

  auto owner = plat::SharedMapping::createOwned("own.mem", 4000, 0640);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->created());
  EXPECT_EQ(owner->size(), 4000u);  // not the 16 bytes of the object it replaced
  std::strcpy(static_cast<char*>(owner->data()), "published");
  // Readers wait for the owner to finish filling.
  std::unique_ptr<plat::SharedMapping> early;
  std::thread reader([&] { early = plat::SharedMapping::openReadOnly("own.mem"); });
  owner->publish();
  reader.join();
  ASSERT_NE(early, nullptr);
  EXPECT_STREQ(static_cast<const char*>(early->data()), "published");
  EXPECT_STREQ(static_cast<char*>(squatter->data()), "planted");  // its holder keeps the old one
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/run/own.mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A reader's view cannot be written, even by accident.
  Child child([](Child&) {
    auto m = plat::SharedMapping::openReadOnly("own.mem");
    if (!m) return 1;
    signal(SIGSEGV, SIG_DFL);  // no sanitizer report for the expected fault
    static_cast<volatile char*>(m->data())[0] = 'x';
    return 0;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.pid = -1;
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // the write faulted
  EXPECT_EQ(static_cast<char*>(owner->data())[0], 'p');

  // Once the owner is gone the name is not found, even though the file stays behind.
  early.reset();
  owner.reset();
  EXPECT_EQ(plat::SharedMapping::openReadOnly("own.mem"), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);
  EXPECT_EQ(plat::SharedMapping::openReadOnly("none.mem"), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);
}

TEST_F(NamedObjectTest, InstanceLockHeldByOneHolderUntilItEnds) {
  Child child([](Child& c) {
    auto lock = plat::InstanceLock::acquire("one.lck", 0);
    if (!lock) return 1;
    c.tellParent();
    pause();
    return 0;
  });
  ASSERT_TRUE(child.waitForChild());
  EXPECT_EQ(plat::InstanceLock::acquire("one.lck", 0), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrAlreadyExists);
  // A holder killed hard loses it; the wait covers the kernel dropping it late.
  child.killHard();
  auto mine = plat::InstanceLock::acquire("one.lck", 20000);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(plat::getLastError(), 0u);
  EXPECT_EQ(plat::InstanceLock::acquire("one.lck", 0), nullptr);  // one holder, even in-process
  EXPECT_EQ(plat::InstanceLock::acquire("../one.lck", 0), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrInvalidName);
}

// Another start may take the name back and make it anew between this start's open and its lock:
// the lock that counts is the one on the file under the name.
TEST_F(NamedObjectTest, InstanceLockIsTheOneOnTheFileUnderItsName) {
  Child holder([](Child& c) {
    auto lock = plat::InstanceLock::acquire("two.lck", 0);
    if (!lock) return 1;
    c.tellParent();
    c.waitForParent();
    return 0;
  });
  ASSERT_TRUE(holder.waitForChild());
  std::string path;
  ASSERT_TRUE(plat::objectPath("two.lck", path));
  std::unique_ptr<plat::InstanceLock> mine;
  std::thread start([&] { mine = plat::InstanceLock::acquire("two.lck", 60000); });
  // This start has the holder's file open, waiting for its lock.
  auto opened = [&] {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code rc;
      if (std::filesystem::read_symlink(fd.path(), rc) == path) return true;
    }
    return false;
  };
  const bool seen = qn::test::pollUntil(opened, qn::test::kWaitDeadline);
  EXPECT_TRUE(seen);
  // The other start's take-back: the name now stands for a new, free file.
  const bool remade = seen && ::unlink(path.c_str()) == 0 &&
                      ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)) == 0;
  EXPECT_TRUE(remade);
  holder.tellChild();
  EXPECT_EQ(holder.exitCode(), 0);
  start.join();
  ASSERT_NE(mine, nullptr);
  Child second([](Child&) { return plat::InstanceLock::acquire("two.lck", 0) == nullptr ? 0 : 1; });
  EXPECT_EQ(second.exitCode(), 0);
}

// The consoles' one-instance lock and the update's run and kind locks likewise: another start that
// takes the name back between this one's open and its lock leaves this one's lock on a file no
// longer under the name.
TEST_F(NamedObjectTest, LocksAreTakenOnTheFileUnderTheName) {
  std::string path;
  ASSERT_TRUE(plat::objectPath("any.lck", path));
  ASSERT_EQ(plat::ensureRuntimeDirectory(), 0u);
  auto ofd = [](int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
  };
  const struct {
    const char* name;
    std::function<int(int)> lock;
    std::function<bool(int)> othersKeptOut;  // on another open of the file under the name
  } kinds[] = {
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; },
       [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) != 0; }},
      {"read", [&](int fd) { return ofd(fd, F_RDLCK); }, [&](int fd) { return ofd(fd, F_WRLCK); }},
      {"write", [&](int fd) { return ofd(fd, F_WRLCK); }, [&](int fd) { return ofd(fd, F_RDLCK); }},
  };
  for (const auto& k : kinds) {
    ::unlink(path.c_str());
    int fd = -1, tries = 0;
    const int rc = plat::lockOwnLockFile(path, 0600, fd, [&](int f) {
      if (tries++ == 0)  // the other start's take-back, just before this one locks
        EXPECT_TRUE(::unlink(path.c_str()) == 0 &&
                    ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)) == 0);
      return k.lock(f);
    });
    ASSERT_EQ(rc, 0) << k.name;
    struct stat held {
    }, named{};
    ASSERT_EQ(::fstat(fd, &held), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino) << k.name;
    const int other = ::open(path.c_str(), O_RDWR);
    EXPECT_TRUE(k.othersKeptOut(other)) << k.name;
    ::close(other);
    ::close(fd);
  }
}

TEST_F(NamedObjectTest, EventResetKindsAndTimedWaits) {
  auto manual = plat::NamedEvent::create("man.evt", true, false);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(manual->wait(10), plat::kWaitTimeout);
  manual->set();
  EXPECT_EQ(manual->wait(0), plat::kWaitObject0);
  EXPECT_EQ(manual->wait(0), plat::kWaitObject0);  // stays signalled
  manual->reset();
  EXPECT_EQ(manual->wait(0), plat::kWaitTimeout);

  auto autoEv = plat::NamedEvent::create("auto.evt", false, true);
  ASSERT_NE(autoEv, nullptr);
  auto other = plat::NamedEvent::create("auto.evt", true, false);  // existing kind and state win
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrAlreadyExists);
  EXPECT_FALSE(other->manualReset());
  EXPECT_EQ(other->wait(0), plat::kWaitObject0);
  EXPECT_EQ(autoEv->wait(0), plat::kWaitTimeout);  // the one wait took the signal

  EXPECT_TRUE(plat::NamedEvent::exists("auto.evt"));
  EXPECT_FALSE(plat::NamedEvent::exists("none.evt"));
  EXPECT_EQ(plat::NamedEvent::open("none.evt"), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);
}

TEST_F(NamedObjectTest, AutoResetSetReleasesOneWaiterAcrossProcesses) {
  auto ev = plat::NamedEvent::create("wake.evt", false, false);
  ASSERT_NE(ev, nullptr);
  auto waiter = [](Child& c) {
    auto e = plat::NamedEvent::open("wake.evt");
    if (!e) return 1;
    c.tellParent();
    return e->wait(20000) == plat::kWaitObject0 ? 0 : 2;
  };
  Child first(waiter);
  Child second(waiter);
  ASSERT_TRUE(first.waitForChild());
  ASSERT_TRUE(second.waitForChild());
  ev->set();
  int status = 0;
  pid_t done = waitpid(-1, &status, 0);
  ASSERT_TRUE(done == first.pid || done == second.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Child& rest = done == first.pid ? second : first;
  (done == first.pid ? first : second).pid = -1;
  // The signal went to one waiter only: the other cannot end before the next set.
  EXPECT_EQ(waitpid(rest.pid, &status, WNOHANG), 0);
  ev->set();
  EXPECT_EQ(rest.exitCode(), 0);
  EXPECT_EQ(ev->wait(0), plat::kWaitTimeout);
}

TEST_F(NamedObjectTest, RuntimeDirectoryChoice) {
  EXPECT_EQ(plat::runtimeDirectory(), dir_ + "/run");
  unsetenv("QUARN32_RUNTIME_DIR");
  if (geteuid() == 0) {
    EXPECT_EQ(plat::runtimeDirectory(), "/run/quarn32");
  } else {
    setenv("XDG_RUNTIME_DIR", "/x", 1);
    EXPECT_EQ(plat::runtimeDirectory(), "/x/quarn32");
  }
}

}  // namespace

// An object another user made in advance, or one anybody may write, is refused (5), never
// adopted; such a runtime directory is passed over for a private one.
TEST_F(NamedObjectTest, SquattedDirectoriesAndObjectsAreRefused) {
  const std::string run = dir_ + "/run";
  ASSERT_EQ(plat::ensureRuntimeDirectory(), 0u);
  {
    auto own = plat::SharedMapping::create("q32Engin.mem", 64);
    ASSERT_NE(own, nullptr);
  }
  // An object file anybody may write.
  const std::string obj = run + "/q32Engin.mem";
  ASSERT_EQ(::chmod(obj.c_str(), 0666), 0);
  EXPECT_EQ(plat::SharedMapping::create("q32Engin.mem", 64), nullptr);
  EXPECT_EQ(plat::getLastError(), plat::kErrAccessDenied);
  ASSERT_EQ(::chmod(obj.c_str(), 0660), 0);
  EXPECT_NE(plat::SharedMapping::create("q32Engin.mem", 64), nullptr);

  // A directory anybody may write, as another user would leave it in /tmp: passed over for the
  // private fallback, and nothing is made in it.
  const std::string xdg = dir_ + "/xdg";
  ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
  qn_test::ScopedEnv xdgDir("XDG_RUNTIME_DIR", xdg.c_str());
  ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
  std::string why;
  EXPECT_EQ(plat::ensureRuntimeDirectory(&why), 0u) << why;
  EXPECT_EQ(plat::runtimeDirectory(), xdg + "/quarn32");
  EXPECT_NE(plat::runtimeDirectoryNote().find("not ours"), std::string::npos);
  EXPECT_NE(plat::SharedMapping::create("q32Engin.evt.mem", 64), nullptr);
  EXPECT_FALSE(std::filesystem::exists(run + "/q32Engin.evt.mem"));
  ASSERT_EQ(::chmod(run.c_str(), 0770), 0);
  EXPECT_EQ(plat::runtimeDirectory(), run);

  // Owned by another user (only root can stage that).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(run.c_str(), 4242, 4242), 0);
    EXPECT_EQ(plat::runtimeDirectory(), xdg + "/quarn32");
    EXPECT_NE(plat::runtimeDirectoryNote().find("4242"), std::string::npos);
    ASSERT_EQ(::chown(run.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(obj.c_str(), 4242, 4242), 0);
    EXPECT_EQ(plat::SharedMapping::create("q32Engin.mem", 64), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrAccessDenied);
  }
}

// A lock file another member of a shared runtime directory made first, and holds locked, is never
// taken for ours: root takes the name back and locks a file of its own; a user who may not remove
// it is told so (EACCES) rather than handed the stranger's file.
TEST_F(NamedObjectTest, LockFilesAnotherUserMadeFirstAreNeverOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of other users";
  constexpr uid_t kNobody = 65534, kOther = 65533;
  const std::string run = dir_ + "/run";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(::chown(run.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(run.c_str(), 03770), 0);
  auto asUser = [&](uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
  };
  const struct {
    const char* name;
    int (*plant)(const char* path);  // as the stranger; a descriptor to hold, or -1
  } planted[] = {
      {"locked",
       [](const char* p) {
         const int fd = ::open(p, O_RDWR | O_CREAT, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -2;
       }},
      {"link", [](const char* p) { return ::symlink("/etc/passwd", p) == 0 ? -1 : -2; }},
      {"folder", [](const char* p) { return ::mkdir(p, 0777) == 0 ? -1 : -2; }},
      {"fifo", [](const char* p) { return ::mkfifo(p, 0666) == 0 ? -1 : -2; }},
  };
  Child stranger([&](Child& c) {
    if (!asUser(kNobody)) return 1;
    for (const auto& p : planted)
      for (const char* owner : {"root", "other"})
        if (p.plant((run + "/" + p.name + "." + owner).c_str()) == -2) return 2;
    const int server = ::open((run + "/server.lck").c_str(), O_RDWR | O_CREAT, 0666);
    if (server < 0 || ::fchmod(server, 0666) != 0) return 2;
    c.tellParent();
    c.waitForParent();  // keeps its locks until the parent is done
    return 0;
  });
  ASSERT_TRUE(stranger.waitForChild());
  for (const auto& p : planted) {
    const std::string path = run + "/" + p.name + ".root";
    const int fd = plat::openOwnLockFile(path, 0600);
    ASSERT_GE(fd, 0) << p.name;
    struct stat st {};
    EXPECT_TRUE(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) << p.name;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << p.name;
    ::close(fd);
  }
  // A program's instance lock likewise: his file under its name does not keep it from starting.
  EXPECT_NE(plat::InstanceLock::acquire("server.lck", 0), nullptr);
  // Nor does a member who opens the lock file the program made and holds its lock while the
  // program is down.
  Child member([&](Child& c) {
    if (!asUser(kNobody)) return 1;
    const int fd = ::open((run + "/server.lck").c_str(), O_RDONLY);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_len = 1;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) != 0) return 2;
    c.tellParent();
    c.waitForParent();
    return 0;
  });
  ASSERT_TRUE(member.waitForChild());
  EXPECT_NE(plat::InstanceLock::acquire("server.lck", 0), nullptr);
  member.tellChild();
  EXPECT_EQ(member.exitCode(), 0);
  Child other([&](Child&) {
    if (!asUser(kOther)) return 1;
    for (const auto& p : planted) {
      errno = 0;
      if (plat::openOwnLockFile(run + "/" + p.name + ".other", 0600) != -1 || errno != EACCES)
        return 3;
    }
    // A name nobody took is made as before.
    return plat::openOwnLockFile(run + "/free", 0600) >= 0 ? 0 : 4;
  });
  EXPECT_EQ(other.exitCode(), 0);
  stranger.tellChild();
  EXPECT_EQ(stranger.exitCode(), 0);
}
