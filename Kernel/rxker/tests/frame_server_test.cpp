#include "Kernel/rxker/frame_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace qnrx {
namespace {

// A connection the server gives up (here: idle) ends for its peer at once, not only when the next
// caller is accepted: a monitor whose link was dropped must see it to connect again.
TEST(FrameServerTest, APeerSeesItsDroppedConnectionEnd) {
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  std::atomic<int> closed{0};
  FrameServer server([](const plat::PeerCredentials&) { return true; },
                     [](const FrameServer::Call& call, int&) { return call.frame; },
                     [&](u64) { ++closed; }, 4, 200);
  ASSERT_EQ(server.start("frames", 0600), 0u);
  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("frames", s), 0u);
  Frame f;
  f.code = 7;
  std::vector<u8> bytes;
  ASSERT_EQ(s.send(encodeFrame(f), -1, 5000), 0u);
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, nullptr), 0u);
  EXPECT_EQ(s.receive(bytes, kMaxFrameSize, 60000, nullptr), plat::kErrHandleEof);
  EXPECT_EQ(closed, 1);
  server.stop();
}

// A member of the suite's group may create files in the shared runtime directory: a socket he
// planted under a service's name while it was down is never called, and does not keep the service
// from starting.
TEST(FrameServerTest, ASocketAnotherUserPlantedUnderTheNameIsNeitherCalledNorKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a listener of another user";
  constexpr u32 kNobody = 65534;
  plat_test::TempDir dir;
  const std::string run = dir.path() + "/run";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(::chown(run.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(run.c_str(), 03770), 0);
  ::setenv("QUARN32_RUNTIME_DIR", run.c_str(), 1);
  const std::string path = run + "/frames";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();  // listens until killed
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);

  plat::PacketSocket s;
  EXPECT_EQ(plat::PacketSocket::connect("frames", s), plat::kErrAccessDenied);
  FrameServer server([](const plat::PeerCredentials&) { return true; },
                     [](const FrameServer::Call& call, int&) { return call.frame; }, [](u64) {}, 4,
                     20000);
  EXPECT_EQ(server.start("frames", 0600), 0u);
  EXPECT_EQ(plat::PacketSocket::connect("frames", s), 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  server.stop();
  ::unsetenv("QUARN32_RUNTIME_DIR");
}

}  // namespace
}  // namespace qnrx
