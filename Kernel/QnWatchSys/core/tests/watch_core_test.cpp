/*
 * Drives the core through control frames and direct calls, with a fake layer and a fake broker
 * standing below it, and compares their records with what should have reached them. The fixture
 * builds well-formed blocks and sends them straight to control(), so rights, sizes and state
 * changes are tested without a socket. Plain tests then cover the profile block, the exemption
 * list and the changed-file table by themselves. The last test runs a real server and client,
 * where the rights depend on who runs the test.
 */
#include "Kernel/QnWatchSys/core/watch_core.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "Kernel/QnWatchSys/core/tests/fakes.h"
#include "platform/win/process.h"
#include "platform/win/process_image.h"
#include "platform/win/process_list.h"
#include "platform/win/tests/test_support.h"

namespace qnwatch {
namespace {

using qnrx::Frame;
using qnwatch_test::FakeBroker;
using qnwatch_test::FakeLayer;

// control() tells these two apart by uid alone: zero passes its admin checks, 1000 does not.
const plat::PeerCredentials kRoot{1, 0, 0}, kUser{2, 1000, 1000};

// Only the path varies, so two profiles made with the same path compare equal and a round trip can
// be checked field by field.
LocalProfile profileOf(std::string path) {
  LocalProfile p;
  p.mayDecide = true;
  p.flagsScan = 0x27;
  p.flagsEngine = 0x140000;
  p.flagsFile = 1;
  p.minTestSize = 3;
  p.definitionsVersion = 0x10002;
  p.serverEngines = 0x21;
  p.definitionsPath = std::move(path);
  return p;
}

class WatchCoreTest : public ::testing::Test {
 protected:
  // Calls control() as the server's handler would. The default fd of -1 stands for a frame that
  // came without a file.
  Frame call(u32 code, std::vector<u8> block = {}, const plat::PeerCredentials& who = kRoot,
             int fd = -1) {
    Frame in;
    in.code = code;
    in.block = std::move(block);
    return core.control(in, who, fd);
  }
  // The words not written here, the create-process index and the reserved one, stay zero because
  // the vector starts zeroed.
  std::vector<u8> startBlock(u32 owner, u32 mask) {
    std::vector<u8> b(kStartBlockSize);
    plat::storeLe32(&b[kStartOwner], owner);
    plat::storeLe32(&b[kStartDriveMask], mask);
    return b;
  }
  // A nonzero kinds also switches program checks on. The default list is 8 bytes, two items each
  // with its closing zero; the zeros after them in the field end the list.
  std::vector<u8> configBlock(u32 kinds, const char* blocked = "com\0exe\0",
                              size_t blockedLen = 8) {
    std::vector<u8> b(qnrx::kStandardConfigSize);
    plat::storeLe32(&b[qnrx::kCfgScanPrograms], kinds ? 1 : 0);
    plat::storeLe32(&b[qnrx::kCfgExecutableKinds], kinds);
    // Delete and format notices are on, while rename, open for writing and silent mode stay zero.
    // The notice and file tests below count on that.
    plat::storeLe32(&b[qnrx::kCfgBlockDelete], 1);
    plat::storeLe32(&b[qnrx::kCfgBlockFormat], 1);
    std::memcpy(&b[qnrx::kCfgBlockedExtensions], blocked, blockedLen);
    const char exc[] = "*\\pagefile.sys";
    std::memcpy(&b[qnrx::kCfgExceptions], exc, sizeof exc);
    return b;
  }
  // A reply that is not four bytes long becomes ~0, so it cannot pass for a verdict of 0 or 1.
  u32 testFile(int fd) {
    Frame r = call(IOCTL_QNWATCH_TEST_FILE, {}, kUser, fd);
    EXPECT_EQ(r.status, 0u);
    return r.block.size() == 4 ? plat::loadLe32(r.block.data()) : ~0u;
  }

  // The core keeps a reference to the layer, so the layer is declared first and destroyed after
  // it.
  FakeLayer layer;
  FakeBroker broker;
  WatchCore core{layer, broker.calls()};
  plat_test::TempDir dir;
};

// The user rows carry well-formed blocks, so a denial there can only come from the caller's
// rights; the root rows carry wrong sizes or an unknown code. The file test is the exception: a
// user may call it, and it fails here for want of a file.
TEST_F(WatchCoreTest, ControlCodesCheckRightsSizesAndReportRealStatus) {
  struct Case {
    u32 code;
    std::vector<u8> block;
    plat::PeerCredentials who;
    u32 status;
  } cases[] = {
      {IOCTL_QNWATCH_SET_CONFIG, configBlock(7), kUser, qnrx::kStatusAccessDenied},
      {IOCTL_QNWATCH_START, startBlock(1, 4), kUser, qnrx::kStatusAccessDenied},
      {IOCTL_QNWATCH_STOP, {}, kUser, qnrx::kStatusAccessDenied},
      {IOCTL_QNWATCH_SET_CONFIG, std::vector<u8>(100), kRoot, qnrx::kStatusInvalidParameter},
      {IOCTL_QNWATCH_START, std::vector<u8>(12), kRoot, qnrx::kStatusInvalidParameter},
      {IOCTL_QNWATCH_STOP, {1}, kRoot, qnrx::kStatusInvalidParameter},
      {IOCTL_QNWATCH_TEST_FILE, {}, kUser, qnrx::kStatusInvalidParameter},  // no file handed
      {IOCTL_QNWATCH_SET_PROFILE, encodeLocalProfile(profileOf("/q.qdf")), kUser,
       qnrx::kStatusAccessDenied},
      {IOCTL_QNWATCH_TAKE_COUNTS, {}, kUser, qnrx::kStatusAccessDenied},
      {IOCTL_QNWATCH_TAKE_COUNTS, {1}, kRoot, qnrx::kStatusInvalidParameter},
      {0xB2C70080, {}, kRoot, qnrx::kStatusInvalidDeviceRequest},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.code, c.block, c.who).status, c.status) << std::hex << c.code;
  // A refused start must end before the layer is asked to intercept, and checking stays off as it
  // was at construction.
  EXPECT_TRUE(core.checkingOff());
  EXPECT_EQ(layer.hookInstalls, 0);
}

// Most refused blocks are the good one with a single thing wrong, or the encoding of a profile
// with a bad path, so each refusal has one cause.
TEST(LocalProfileBlock, ReadsWhatWasWrittenAndRefusesMalformedBlocks) {
  const LocalProfile p = profileOf("/opt/quarn32/Quarn32.qdf");
  const std::vector<u8> good = encodeLocalProfile(p);
  ASSERT_EQ(parseLocalProfile(good), p);
  // Overwrites one 32-bit header word in a copy, leaving the good block intact for the next row.
  auto with = [&](u32 at, u32 value) {
    std::vector<u8> b = good;
    plat::storeLe32(&b[at], value);
    return b;
  };
  std::vector<u8> zeroInPath = good, longer = good;
  // Turns the 't' of "/opt" into a zero while the stored length still fits the block, so only the
  // check of the path's bytes can refuse it.
  zeroInPath[kProfileHeaderSize + 3] = 0;
  longer.push_back('x');
  // The last row's path is a slash and kProfileMaxPath letters, one character over that constant.
  const struct {
    const char* what;
    std::vector<u8> block;
  } refused[] = {
      {"short header", std::vector<u8>(good.begin(), good.begin() + kProfileHeaderSize - 1)},
      {"unknown format", with(kProfileFormat, 2)},
      {"path longer than the block", with(kProfilePathLength, 1000)},
      {"bytes after the path", longer},
      {"no path", encodeLocalProfile(profileOf(""))},
      {"relative path", encodeLocalProfile(profileOf("Quarn32.qdf"))},
      {"zero in the path", zeroInPath},
      {"path too long", encodeLocalProfile(profileOf("/" + std::string(kProfileMaxPath, 'a')))},
  };
  for (const auto& c : refused) EXPECT_FALSE(parseLocalProfile(c.block)) << c.what;
}

TEST_F(WatchCoreTest, AProfileHoldsUntilANewConfigurationOrAStopAndCountsAreTakenOnce) {
  EXPECT_EQ(core.profile(), nullptr);
  ASSERT_EQ(call(IOCTL_QNWATCH_SET_PROFILE, encodeLocalProfile(profileOf("/q.qdf"))).status, 0u);
  ASSERT_NE(core.profile(), nullptr);
  EXPECT_EQ(*core.profile(), profileOf("/q.qdf"));
  // The new configuration is itself valid; accepting it is what drops the profile.
  ASSERT_EQ(call(IOCTL_QNWATCH_SET_CONFIG, configBlock(7)).status, 0u);
  EXPECT_EQ(core.profile(), nullptr);
  ASSERT_EQ(call(IOCTL_QNWATCH_SET_PROFILE, encodeLocalProfile(profileOf("/q.qdf"))).status, 0u);
  // A start leaves the profile alone, so it may be sent before checking begins.
  ASSERT_EQ(call(IOCTL_QNWATCH_START, startBlock(1, 4)).status, 0u);
  EXPECT_NE(core.profile(), nullptr);
  ASSERT_EQ(call(IOCTL_QNWATCH_STOP).status, 0u);
  EXPECT_EQ(core.profile(), nullptr);

  // Two documents of 1024 and 512 bytes must come back as 2 objects and 1536 bytes.
  core.countLocal(1024);
  core.countLocal(512);
  auto take = [&] {
    Frame r = call(IOCTL_QNWATCH_TAKE_COUNTS);
    EXPECT_EQ(r.status, 0u);
    // An unreadable reply turns into counts of all ones, which fail both the first and the second
    // comparison.
    return parseLocalCounts(r.block).value_or(LocalCounts{~0ull, ~0ull});
  };
  const LocalCounts first = take();
  EXPECT_EQ(first.objects, 2u);
  EXPECT_EQ(first.bytes, 1536u);
  // The first take swapped the counts for zeros, so nothing is reported twice.
  const LocalCounts second = take();
  EXPECT_EQ(second.objects, 0u);
  EXPECT_EQ(second.bytes, 0u);
}

TEST_F(WatchCoreTest, StartStopStartAndTheDosFileTest) {
  plat_test::writeText(dir.file("game.exe"), "MZ");
  int fd = ::open(dir.file("game.exe").c_str(), O_RDONLY | O_CLOEXEC);
  // Set before any question is asked: a result of 0 below then means that the broker was not
  // consulted, not that it answered 0.
  broker.verdict = 1;
  EXPECT_EQ(testFile(fd), 0u);  // before any start: checking off
  // The program switch is on, but the kinds lack the MS-DOS bit that the file test looks for.
  ASSERT_EQ(call(IOCTL_QNWATCH_SET_CONFIG, configBlock(qnrx::kExecWin32)).status, 0u);
  ASSERT_EQ(call(IOCTL_QNWATCH_START, startBlock(0x77, 0x4)).status, 0u);
  EXPECT_FALSE(core.checkingOff());
  EXPECT_EQ(testFile(fd), 0u);  // programs checked, but not MS-DOS ones
  EXPECT_TRUE(broker.questions.empty());
  // Takes effect without another start, because each file test fetches the current configuration.
  ASSERT_EQ(call(IOCTL_QNWATCH_SET_CONFIG, configBlock(7)).status, 0u);
  EXPECT_EQ(testFile(fd), 1u);
  ASSERT_EQ(broker.questions.size(), 1u);
  EXPECT_EQ(broker.questions[0].owner, 0x77u);
  // The dialog mode follows from the silent switch being zero in configBlock.
  EXPECT_EQ(broker.questions[0].mode, qnrx::QNRX_MODE_TEST_DLG);
  // The frame held no name; the core read this one from the descriptor.
  EXPECT_EQ(broker.questions[0].name, dir.file("game.exe"));

  ASSERT_EQ(call(IOCTL_QNWATCH_STOP).status, 0u);
  EXPECT_TRUE(core.checkingOff());
  EXPECT_EQ(testFile(fd), 0u);
  // Interception outlives a stop. The second start therefore makes the layer forget its boot
  // memories instead of installing again, which gives one install and one forget below.
  ASSERT_EQ(call(IOCTL_QNWATCH_START, startBlock(0x77, 0x8)).status, 0u);
  EXPECT_FALSE(core.checkingOff());
  EXPECT_EQ(layer.hookInstalls, 1);
  EXPECT_EQ(layer.forgets, 1);
  EXPECT_EQ(layer.deactivations, 1);
  EXPECT_EQ(layer.attached, (std::vector<u32>{0x4, 0x8}));
  ::close(fd);
}

// The status must tell the caller that nothing is intercepted, and the core must not claim to be
// checking.
TEST_F(WatchCoreTest, RefusedInterceptionIsReportedAndLeavesCheckingOff) {
  layer.hooksWork = false;
  EXPECT_EQ(call(IOCTL_QNWATCH_START, startBlock(1, 4)).status, kStatusNotSupported);
  EXPECT_TRUE(core.checkingOff());
}

// The core is never started here: notices depend on the configuration, the name lists and the
// exemptions, not on checkingOff().
TEST_F(WatchCoreTest, NoticesFollowSwitchesListsAndTheExemptionList) {
  call(IOCTL_QNWATCH_SET_CONFIG, configBlock(7));
  const pid_t self = ::getpid();
  // A handle to a live process is needed because "allow and stop" puts the caller on the exemption
  // list together with it.
  const int selfFd = plat::openProcessHandle(self);
  ASSERT_GE(selfFd, 0);
  Caller me{self, selfFd, 42, "qnscan"};
  // Drive form first, Linux path second. The extension is in capitals although the configuration
  // lists "com", since list items are upper-cased when read.
  TestedName com{"C:\\dir\\x.COM", "/dir/x.COM"};
  TestedName txt{"C:\\dir\\x.txt", "/dir/x.txt"};
  TestedName excepted{"C:\\pagefile.sys", "/pagefile.sys"};

  EXPECT_FALSE(core.QnWatchNotifyGui(kNoticeRename, com, me));  // switch off
  EXPECT_FALSE(core.QnWatchNotifyGui(kNoticeDelete, txt, me));  // not a blocked extension
  // A type outside the four known ones is off whatever the configuration says.
  EXPECT_FALSE(core.QnWatchNotifyGui(9, com, me));
  EXPECT_TRUE(broker.notices.empty());

  broker.reply = qnrx::kReplyDeny;
  EXPECT_TRUE(core.QnWatchNotifyGui(kNoticeDelete, com, me));
  ASSERT_EQ(broker.notices.size(), 1u);
  const auto& n = broker.notices[0];
  EXPECT_EQ(plat::loadLe32(&n[qnrx::kGuiType]), kNoticeDelete);
  EXPECT_EQ(plat::loadLe32(&n[qnrx::kGuiConst100]), 100u);
  EXPECT_EQ(plat::loadLe32(&n[qnrx::kGuiConst440]), 440u);
  // The Linux path goes into the block when there is one, in preference to the drive form.
  EXPECT_STREQ(reinterpret_cast<const char*>(&n[qnrx::kGuiName]), "/dir/x.COM");
  EXPECT_STREQ(reinterpret_cast<const char*>(&n[qnrx::kGuiImage]), "qnscan");
  EXPECT_EQ(plat::loadLe32(&n[qnrx::kGuiThread]), 42u);
  // Format notices ignore the lists; exceptions keep names out.
  EXPECT_TRUE(core.QnWatchNotifyGui(kNoticeFormat, txt, me));
  EXPECT_FALSE(core.QnWatchNotifyGui(kNoticeDelete, {"C:\\pagefile.sys", ""}, me));

  // "Allow and stop": this operation passes and the process hears no more until the next stop.
  broker.reply = qnrx::kReplyAllowAndStop;
  EXPECT_FALSE(core.QnWatchNotifyGui(kNoticeDelete, com, me));
  const size_t sent = broker.notices.size();
  // With the broker set to deny again, a false result can only mean that it was not asked; the
  // unchanged notice count confirms it.
  broker.reply = qnrx::kReplyDeny;
  EXPECT_FALSE(core.QnWatchNotifyGui(kNoticeDelete, com, me));
  EXPECT_EQ(broker.notices.size(), sent);
  // A stop clears the exemptions but keeps the configuration, so the same delete is asked about
  // and refused again.
  call(IOCTL_QNWATCH_STOP);
  EXPECT_TRUE(core.QnWatchNotifyGui(kNoticeDelete, com, me));

  // A name longer than the field travels whole beside an empty field.
  const std::string longName = "/d/" + std::string(500, 'n') + ".com";
  // The Linux name has 3 + 500 + 4 = 507 characters, too many for the block's name field.
  core.QnWatchNotifyGui(kNoticeDelete, {"C:\\d\\" + std::string(500, 'n') + ".com", longName}, me);
  EXPECT_EQ(broker.notices.back()[qnrx::kGuiName], 0);
  EXPECT_EQ(broker.names.back(), longName);
  (void)excepted;
  ::close(selfFd);
}

TEST_F(WatchCoreTest, AttachOnDemandByDriveLetter) {
  layer.watched = 0x4;  // C:
  // In turn: a drive already watched, a name under three characters, a digit for a letter, no
  // colon in second place, and an empty name.
  for (const char* name : {"C:\\x", "D:", "1:\\x", "/d/x", ""}) core.QnWatchAttachOnDemand(name);
  EXPECT_TRUE(layer.attached.empty());
  // The letter is folded to D, drive 3, bit 8. The mask is 8 alone because the core has had no
  // start and its own drive mask is still zero.
  core.QnWatchAttachOnDemand("d:\\dir\\x.doc");
  EXPECT_EQ(layer.attached, (std::vector<u32>{0x8}));
}

// The pids in the loop are invented, but the handle belongs to this running process, so none of
// the entries counts as ended while the list fills.
TEST(NoticeExemptionsTest, BoundedAndEndedProcessesDropOut) {
  NoticeExemptions list;
  const int selfFd = plat::openProcessHandle(::getpid());
  for (pid_t pid = 1; pid <= 127; ++pid) ASSERT_TRUE(list.QnWatchExemptFromNotices(pid, selfFd));
  // The 128th entry is turned away and the 127 already there stay.
  EXPECT_FALSE(list.QnWatchExemptFromNotices(500, selfFd));
  EXPECT_EQ(list.size(), 127u);
  list.clear();

  plat::SpawnedProcess child;
  ASSERT_EQ(plat::spawnWithPidfd({"/bin/sleep", "60"}, child), 0u);
  ASSERT_TRUE(list.QnWatchExemptFromNotices(child.pid, child.pidfd));
  EXPECT_TRUE(list.QnWatchIsNoticeExempt(child.pid));
  plat::signalProcess(child.pidfd, SIGKILL);
  ASSERT_EQ(plat::waitProcessEnd(child.pidfd, 20000), 0u);
  // The child is reaped only after these checks, so its pid cannot meanwhile have passed to
  // another process.
  EXPECT_FALSE(list.QnWatchIsNoticeExempt(child.pid));
  EXPECT_EQ(list.size(), 0u);
  u32 code;
  plat::reapProcess(child.pidfd, code);
  plat::closeProcessHandle(child.pidfd);
  ::close(selfFd);
}

// With room for two, marking the same file twice uses one place, and inode 10 on another device is
// another file. Taking an entry succeeds once and frees its place for device 3.
TEST(ChangedFilesTest, BoundedByDeviceAndInode) {
  ChangedFiles t(2);
  EXPECT_TRUE(t.mark(1, 10));
  EXPECT_TRUE(t.mark(1, 10));
  EXPECT_TRUE(t.mark(2, 10));
  EXPECT_FALSE(t.mark(3, 10));
  EXPECT_TRUE(t.take(2, 10));
  EXPECT_FALSE(t.take(2, 10));
  EXPECT_TRUE(t.mark(3, 10));
}

// The runtime directory is moved into the temporary one first, and the core is declared before the
// server that refers to it.
TEST(ControlSocket, RightsComeFromTheCallersCredentials) {
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  FakeLayer layer;
  FakeBroker broker;
  WatchCore core(layer, broker.calls());
  ControlServer server(core);
  ASSERT_EQ(server.start(), 0u);
  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("QnWatch", s), 0u);
  auto exchange = [&](u32 code, std::vector<u8> block, int fd) {
    Frame f;
    f.code = code;
    f.block = std::move(block);
    EXPECT_EQ(s.send(qnrx::encodeFrame(f), fd, 5000), 0u);
    std::vector<u8> bytes;
    EXPECT_EQ(s.receive(bytes, qnrx::kMaxFrameSize, 20000, nullptr), 0u);
    auto r = qnrx::parseFrame(bytes);
    return r ? *r : Frame{};
  };
  // The server sees the test's own credentials, so the expected status depends on who runs it.
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(
      exchange(IOCTL_QNWATCH_SET_CONFIG, std::vector<u8>(qnrx::kStandardConfigSize), -1).status,
      root ? qnrx::kStatusSuccess : qnrx::kStatusAccessDenied);
  // Open to any user: the refusal is for the missing descriptor, not for rights.
  EXPECT_EQ(exchange(IOCTL_QNWATCH_TEST_FILE, {}, -1).status, qnrx::kStatusInvalidParameter);
  plat_test::writeText(dir.file("x.exe"), "MZ");
  int fd = ::open(dir.file("x.exe").c_str(), O_RDONLY | O_CLOEXEC);
  Frame r = exchange(IOCTL_QNWATCH_TEST_FILE, {}, fd);
  EXPECT_EQ(r.status, 0u);
  ASSERT_EQ(r.block.size(), 4u);
  // The core was never started, so the request succeeds with verdict 0 and no question goes to the
  // broker.
  EXPECT_EQ(plat::loadLe32(r.block.data()), 0u);
  ::close(fd);
  server.stop();
}

}  // namespace
}  // namespace qnwatch
