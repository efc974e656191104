// A local endpoint is used only when the process behind it is this account or root.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/rpc/socket.h"

namespace {

// Runs fn in a child process under uid; its result is the child's exit code.
template <typename Fn>
int asUser(uid_t uid, Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
    ::_exit(fn());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

}  // namespace

TEST(PeerOwner, AnotherUsersEndpointIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  char tmpl[] = "/tmp/qnpeerXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const std::string path = (dir / "endpoint").string();
  // The listener, another user's; it lives until the pipe closes.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t listener = ::fork();
  if (listener == 0) {
    ::close(done[1]);
    ::close(ready[0]);
    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0)
      ::_exit(97);
    ::chmod(path.c_str(), 0777);
    (void)!::write(ready[1], "x", 1);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  constexpr u32 kAny = plat::rpc::kAnyPeerUid;
  const struct {
    uid_t as;
    u32 named;
    int result;
  } rows[] = {
      {65533, kAny, EACCES},  // another user's
      {65534, kAny, 0},       // its own account's
      {0, kAny, EACCES},      // root's client: a server's name in another user's hands
      {0, 65534, 0},          // root's call back to the account it names
      {65534, 65533, EACCES},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(asUser(r.as,
                     [&] {
                       plat::rpc::Fd fd;
                       return plat::rpc::connectLocal(path, plat::rpc::deadlineIn(5000), fd,
                                                      r.named);
                     }),
              r.result)
        << "as " << r.as << " naming " << r.named;
  }
  ::close(done[1]);
  ::waitpid(listener, nullptr, 0);
  std::filesystem::remove_all(dir);
}
