// A QnEngine running as root acts on files with the rights of the OS user behind each local
// session: a client started as an unprivileged user lists, looks at, scans, deletes and moves only
// what that user could itself, and the same requests on the user's own files go through.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/server_root.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Unused uids and gids: the kernel checks numbers, no account is needed.
constexpr uid_t kAlice = 61001, kBob = 61002;
constexpr gid_t kSuiteGroup = 61050;  // may reach the server's local endpoint

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
}

class FsRights : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the server takes other users' rights";
    root_ = servertest::makeServerRoot("qnfsid", "");
    {
      // A guest without a password, as installed: QnScan32 logs in as the guest.
      qn::security::StoreConfig users;
      users.folder = (root_ / "rw").string();
      qn::security::CDefinitions store(users);
      store.load();
      qn::security::UserRecord guest = *store.get(2);
      qn::security::passwordDigest("", guest.digest());
      store.set(0xFFFFFFFF, guest);
      ASSERT_EQ(store.save(), 0u);
    }
    // The suite's group reaches the runtime directory; objects made there take its group.
    fs::permissions(root_, fs::perms(0711));
    ASSERT_EQ(::chown((root_ / "run").c_str(), 0, kSuiteGroup), 0);
    ASSERT_EQ(::chmod((root_ / "run").c_str(), 02770), 0);
    alice_ = folder("alice", kAlice, 0700);
    aliceMoved_ = folder("alice/moved", kAlice, 0700);
    aliceHome_ = folder("alice-home", kAlice, 0700);
    bobHome_ = folder("bob-home", kBob, 0700);
    bob_ = folder("bob", kBob, 0700);
    bobShared_ = folder("bob-shared", kBob, 0755);
    rootOnly_ = folder("root-only", 0, 0700);
    put(rootOnly_ + "/secret.com", 0, 0600);
    put(alice_ + "/eicar.com", kAlice, 0600);
    put(alice_ + "/second.com", kAlice, 0600);
    put(bob_ + "/eicar.com", kBob, 0600);
    put(bobShared_ + "/eicar.com", kBob, 0644);

    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_NO_FATAL_FAILURE(synctest::waitForServerLogin());
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string folder(const std::string& name, uid_t owner, mode_t mode) {
    const fs::path p = root_ / name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p.string();
  }
  void put(const std::string& path, uid_t owner, mode_t mode) {
    std::ofstream(path, std::ios::binary) << eicar();
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // Runs the client as uid (its own group, and the suite's) with the arguments; its output lines.
  std::vector<std::string> runAs(uid_t uid, const std::vector<std::string>& commands) {
    const std::string program =
        std::string(std::getenv("QN_BIN_DIR")) + "/../tests/fs_rights_client";
    std::vector<std::string> args = {program, "Anonymous", "Anonymous", "guest"};
    args.insert(args.end(), commands.begin(), commands.end());
    int status = 0;
    std::vector<std::string> lines = runProgramAs(uid, args, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::PrintToString(lines);
    return lines;
  }

  // Runs a program as uid (its own group, and the suite's); its output lines and wait status.
  std::vector<std::string> runProgramAs(uid_t uid, std::vector<std::string> args, int& status) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The user's own places for what a client keeps.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("QUARN32_USER_HIVE=", 0) && v.rfind("HOME=", 0) && v.rfind("TMPDIR=", 0))
        env.push_back(v);
    }
    const std::string& home = uid == kBob ? bobHome_ : aliceHome_;
    env.push_back("QUARN32_USER_HIVE=" + home + "/user.reg");
    env.push_back("HOME=" + home);
    env.push_back("TMPDIR=" + home);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string out = (root_ / "client.out").string();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const gid_t groups[] = {static_cast<gid_t>(uid), kSuiteGroup};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::setgroups(2, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fd);
    status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the client did not end in time";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A ZIP archive of (name, content, stored) members, made by an outside writer.
  static void makeZip(const std::string& path,
                      const std::vector<std::tuple<std::string, std::string, bool>>& members) {
    std::string script = "import os, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    for (const auto& [name, content, stored] : members) {
      // "@random N": N bytes that do not compress.
      std::string bytes = "os.urandom(" + content.substr(std::min<size_t>(8, content.size())) + ")";
      if (content.rfind("@random ", 0) != 0) {
        bytes = "b'";
        for (char c : content) bytes += "\\x" + hex(static_cast<unsigned char>(c));
        bytes += "'";
      }
      script += "z.writestr('" + name + "', " + bytes + ", zipfile." +
                (stored ? "ZIP_STORED" : "ZIP_DEFLATED") + ")\n";
    }
    script += "z.close()\n";
    const std::string file = path + ".py";
    std::ofstream(file) << script;
    EXPECT_EQ(std::system(("/usr/bin/python3 " + file + " " + path).c_str()), 0);
    fs::remove(file);
  }
  static std::string hex(unsigned v) {
    const char* digits = "0123456789abcdef";
    return {digits[v >> 4], digits[v & 15]};
  }
  static std::vector<std::string> zipNames(const std::string& path) {
    const std::string out = path + ".names";
    std::system(("/usr/bin/python3 -c \"import sys, zipfile; print('\\n'.join(zipfile.ZipFile("
                 "sys.argv[1]).namelist()))\" " +
                 path + " > " + out)
                    .c_str());
    std::ifstream in(out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
    fs::remove(out);
    return names;
  }

  static uid_t ownerOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }

  fs::path root_;
  pid_t server_ = -1;
  std::string alice_, aliceMoved_, aliceHome_, bob_, bobHome_, bobShared_, rootOnly_;
};

TEST_F(FsRights, RequestsReachWhatTheSessionsUserReaches) {
  const std::string own = alice_ + "/eicar.com", second = alice_ + "/second.com";
  const std::string bobs = bob_ + "/eicar.com", shared = bobShared_ + "/eicar.com";
  struct Step {
    std::vector<std::string> command;
    std::vector<std::string> expected;  // output lines
  } steps[] = {
      // Folder content and file information: another user's private folder, root's, the own.
      {{"list", bob_}, {"list 5 0"}},
      {{"list", "/root"}, {"list 5 0"}},
      {{"list", alice_}, {"list 259 3"}},
      {{"info", bobs}, {"info 5"}},
      {{"info", rootOnly_ + "/secret.com"}, {"info 5"}},
      {{"info", own}, {"info 0"}},
      // A task's area over another user's private folder finds nothing there.
      {{"scan", bob_, ""}, {"scan 0"}},
      // Another user's file the user may read is found, but not deleted or moved.
      {{"scan", bobShared_, aliceMoved_}, {"scan 0", "found " + shared}},
      {{"delete", shared}, {"delete 5"}},
      {{"move", shared, aliceMoved_ + "/taken.com"}, {"move 5"}},
      // A move folder the user may not write into refuses the move.
      {{"scan", alice_, rootOnly_}, {"scan 0", "found " + own, "found " + second}},
      {{"move", own, rootOnly_ + "/eicar.com"}, {"move 5"}},
      // The own files: moved into the own move folder, and deleted.
      {{"scan", alice_, aliceMoved_}, {"scan 0", "found " + own, "found " + second}},
      {{"move", own, aliceMoved_ + "/eicar.com"}, {"move 0"}},
      {{"delete", second}, {"delete 0"}},
  };
  std::vector<std::string> commands, expected;
  for (const Step& s : steps) {
    commands.insert(commands.end(), s.command.begin(), s.command.end());
    expected.insert(expected.end(), s.expected.begin(), s.expected.end());
  }
  EXPECT_EQ(runAs(kAlice, commands), expected);

  EXPECT_TRUE(fs::exists(bobs));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(aliceMoved_ + "/taken.com"));
  EXPECT_FALSE(fs::exists(rootOnly_ + "/eicar.com"));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(second));
  // The moved file was written with the user's rights: it is the user's.
  EXPECT_EQ(ownerOf(aliceMoved_ + "/eicar.com"), kAlice);
}

// A user deletes an infected member of its own archive: the member goes, the clean ones stay,
// and the rebuilt archive is the user's.
TEST_F(FsRights, AUserDeletesAMemberOfItsOwnArchive) {
  const std::string folder = this->folder("alice/arch", kAlice, 0700);
  const std::string zip = folder + "/own.zip";
  makeZip(zip, {{"clean.txt", "clean one", false},
                {"eicar.com", eicar(), false},
                {"more/clean2.txt", "clean two", true}});
  ASSERT_EQ(::chown(zip.c_str(), kAlice, kAlice), 0);
  const std::string member = zip + "\\eicar.com";
  EXPECT_EQ(runAs(kAlice, {"scan", folder, "", "delete", member}),
            (std::vector<std::string>{"scan 0", "found " + member, "delete 0"}));
  EXPECT_EQ(zipNames(zip), (std::vector<std::string>{"clean.txt", "more/clean2.txt"}));
  EXPECT_EQ(ownerOf(zip), kAlice);
}

// A session with the server's rights acts in a folder its owner controls: a link the owner renames
// over the rebuilt archive's name while it is written leads the server nowhere, and a move
// folder swapped for a link to a root-only folder is refused.
TEST_F(FsRights, TheServersRightsFollowNoLinkInAUsersFolder) {
  const std::string race = this->folder("alice/race", kAlice, 0700);
  const std::string zip = race + "/race.zip";
  // Large enough that writing the rebuilt archive leaves the racer time.
  makeZip(zip, {{"clean.txt", "clean", false},
                {"eicar.com", eicar(), false},
                {"large.bin", "@random 16000000", true}});
  ASSERT_EQ(::chown(zip.c_str(), kAlice, kAlice), 0);
  ASSERT_EQ(::chmod(zip.c_str(), 04755), 0);
  const std::string victim = (root_ / "victim").string();
  put(victim, 0, 0600);

  // The folder's owner waits for every new name there and renames a link to the victim over it.
  const std::string link = race + "/.planted", watched = race;
  const pid_t racer = ::fork();
  if (racer == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAlice) != 0 || ::setuid(kAlice) != 0)
      ::_exit(126);
    const int in = ::inotify_init1(0);
    if (in < 0 || ::inotify_add_watch(in, watched.c_str(), IN_CREATE) < 0) ::_exit(125);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || std::strncmp(e->name, ".qn-member-", 11) != 0) continue;
        char target[4096];
        const size_t length = std::strlen(watched.c_str());
        std::memcpy(target, watched.c_str(), length);
        target[length] = '/';
        std::strcpy(target + length + 1, e->name);
        ::symlink(victim.c_str(), link.c_str());
        ::rename(link.c_str(), target);
      }
    }
  }
  ASSERT_GT(racer, 0);
  const std::string member = zip + "\\eicar.com";
  const std::vector<std::string> lines = runAs(0, {"scan", race, "", "delete", member});
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "found " + member);
  struct stat st {};
  ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), eicar());
  // Whatever the outcome, the archive still holds its clean member.
  const std::vector<std::string> names = zipNames(zip);
  EXPECT_NE(std::find(names.begin(), names.end(), "clean.txt"), names.end());

  // The move folder is the owner's: swapped for a link to a root-only folder before the move.
  const std::string from = this->folder("alice/b2", kAlice, 0700);
  const std::string moveFolder = this->folder("alice/mv", kAlice, 0700);
  put(from + "/eicar.com", kAlice, 0600);
  EXPECT_EQ(
      runAs(0, {"scan", from, moveFolder, "swap", moveFolder, rootOnly_, "move",
                from + "/eicar.com", moveFolder + "/eicar.com"}),
      (std::vector<std::string>{"scan 0", "found " + from + "/eicar.com", "swap 0", "move 5"}));
  EXPECT_FALSE(fs::exists(rootOnly_ + "/eicar.com"));
  EXPECT_TRUE(fs::exists(from + "/eicar.com"));
}

// An ordinary user in the suite's group scans with QnScan32 through the root server.
TEST_F(FsRights, AGroupMemberScansWithQnScan32) {
  const std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnScan32";
  int status = 0;
  std::vector<std::string> lines = runProgramAs(kAlice, {program, "-A", alice_}, status);
  ASSERT_TRUE(WIFEXITED(status)) << testing::PrintToString(lines);
  EXPECT_EQ(WEXITSTATUS(status), 2) << testing::PrintToString(lines);
  size_t found = 0;
  for (const auto& l : lines) found += l.find("infected by") != std::string::npos;
  EXPECT_EQ(found, 2u) << testing::PrintToString(lines);
}

// Runs fn in a child as uid with the suite's group; its result is the child's exit code.
template <typename Fn>
int asMember(uid_t uid, Fn fn) {
  const gid_t groups[] = {static_cast<gid_t>(uid), kSuiteGroup};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(2, groups) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(99);
    ::_exit(fn());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 8) != 0)
    return -1;
  return fd;
}

// One member of the suite's group cannot take another's callbacks: the entries of the shared
// runtime directory (the server's endpoint, another user's callback endpoint) cannot be renamed
// or removed, and an endpoint put under a name of another user's gets nothing from the server.
TEST_F(FsRights, AMemberCannotTakeAnotherMembersCallbacks) {
  const fs::path run = root_ / "run";
  const std::string server = (run / "[quarn32]").string();
  const std::string aliceEndpoint = (run / (std::to_string(kAlice) + ".777")).string();
  ASSERT_EQ(asMember(kAlice, [&] { return listenAt(aliceEndpoint) >= 0 ? 0 : 1; }), 0);
  EXPECT_EQ(asMember(kBob,
                     [&] {
                       const std::string away = (run / "away").string();
                       bool kept = ::rename(server.c_str(), away.c_str()) != 0 &&
                                   ::rename(aliceEndpoint.c_str(), away.c_str()) != 0 &&
                                   ::unlink(aliceEndpoint.c_str()) != 0 && errno == EPERM;
                       return kept ? 0 : 1;
                     }),
            0);
  EXPECT_TRUE(fs::exists(server));
  EXPECT_TRUE(fs::exists(aliceEndpoint));

  // Bob listens under a name of Alice's; Alice's login names it as her callback.
  const std::string squat = (run / (std::to_string(kAlice) + ".778")).string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t bob = ::fork();
  if (bob == 0) {
    ::close(ready[0]);
    const gid_t groups[] = {kBob, kSuiteGroup};
    if (::setgroups(2, groups) != 0 || ::setresgid(kBob, kBob, kBob) != 0 ||
        ::setresuid(kBob, kBob, kBob) != 0)
      ::_exit(99);
    int l = listenAt(squat);
    if (l < 0) ::_exit(97);
    (void)!::write(ready[1], "x", 1);
    // Whatever comes within the time the server takes to call back; nothing may.
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::vector<int> conns;
    while (std::chrono::steady_clock::now() < until) {
      std::vector<pollfd> fds{{l, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
      if (fds[0].revents & POLLIN) conns.push_back(::accept4(l, nullptr, nullptr, SOCK_CLOEXEC));
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[512];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) got += static_cast<size_t>(n);
      }
    }
    ::_exit(got == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(asMember(kAlice,
                     [&] {
                       plat::rpc::BindingSpec spec;
                       spec.endpoint = kServerLocalEndpoint;
                       plat::rpc::Binding b(spec);
                       return rawclient::send(
                                  b, rawclient::loginRecord("", "", PeerAddress::local(778))) == 0
                                  ? 0
                                  : 1;
                     }),
            0);
  int st = 0;
  ::waitpid(bob, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the server called back Bob's endpoint";
}

// What the server keeps for everyone answers a session only what its user may see: a guest
// cannot make its task resident (a resident run acts with the server's rights), a settings file
// that root's session had read is not handed out from the server's cache, and the last finding
// of another user's run is answered empty.
TEST_F(FsRights, ServerWideStateAnswersOnlyWhatTheSessionMaySee) {
  const std::string bobs = bob_ + "/eicar.com";
  const std::string secret = (root_ / "rw" / "secret.ini").string();
  std::ofstream(secret) << "[Keys]\r\nToken=root-only\r\n";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  EXPECT_EQ(runAs(kBob, {"scan", bob_, ""}), (std::vector<std::string>{"scan 0", "found " + bobs}));
  EXPECT_EQ(runAs(0, {"profile", "Keys", "Token", "secret.ini"}),
            (std::vector<std::string>{"profile 0 root-only"}));
  EXPECT_EQ(
      runAs(kAlice, {"resident", bob_, "profile", "Keys", "Token", "secret.ini", "profile", "Virus",
                     "VirusFile", "Quarn32.ini", "profile", "Virus", "VirusName", "Quarn32.ini"}),
      (std::vector<std::string>{"scan 34515", "profile 0 ", "profile 0 ", "profile 0 "}));
  EXPECT_EQ(runAs(kBob, {"profile", "Virus", "VirusFile", "Quarn32.ini"}),
            (std::vector<std::string>{"profile 0 " + bobs}));
}

}  // namespace
