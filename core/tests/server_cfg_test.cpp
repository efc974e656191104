#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "core/qncore.h"
#include "core/server_control.h"
#include "core/tests/test_env.h"
#include "platform/win/named_object.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/tests/child_process.h"
#include "platform/win/tests/scoped_env.h"

namespace {

using qn_test::Child;

using ServerCfgTest = qn_test::IsolatedCoreTest;

TEST_F(ServerCfgTest, InitialiseIsUseCounted) {
  EXPECT_EQ(qncoreClose(false), 0u);  // without an initialise: nothing happens
  EXPECT_EQ(globalServerCfg, nullptr);
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  ASSERT_NE(globalServerCfg, nullptr);
  EXPECT_EQ(globalServerCfg->dwFlags, 0x81880u);  // no settings file in the data folder
  EXPECT_NE(qn::processWorkRecord(), nullptr);
  SServerCfg* view = globalServerCfg;
  EXPECT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_EQ(globalServerCfg, view);
  EXPECT_EQ(qncoreClose(false), 0u);
  EXPECT_EQ(globalServerCfg, view);
  EXPECT_EQ(qncoreClose(false), 0u);
  EXPECT_EQ(globalServerCfg, nullptr);
  EXPECT_EQ(qn::processWorkRecord(), nullptr);
  EXPECT_FALSE(qnscfgIsFlags(0xFFFFFFFF));
  EXPECT_EQ(qnscfgGetNewHandle(), 0u);
}

// A runtime directory the environment names that cannot be used (here: below a regular file):
// a client says on stderr that it passes it over and for which folder, the user's private one;
// without that folder it is refused, never replaced by the installed server's /run/quarn32.
TEST_F(ServerCfgTest, AnUnusableNamedRuntimeDirectoryIsSaidAndNeverTheSystemOne) {
  std::ofstream(dir_ + "/file") << "not a folder";
  const std::string named = dir_ + "/file/run";
  setenv("QUARN32_RUNTIME_DIR", named.c_str(), 1);

  const std::string xdg = dir_ + "/xdg";
  ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
  qn_test::ScopedEnv xdgDir("XDG_RUNTIME_DIR", xdg.c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(named), std::string::npos) << said;
  EXPECT_NE(said.find("using " + xdg + "/quarn32 instead"), std::string::npos) << said;
  EXPECT_EQ(qncoreClose(false), 0u);

  xdgDir.set(nullptr);
  EXPECT_EQ(plat::runtimeDirectory(), named);
  EXPECT_EQ(plat::runtimeDirectoryNote(), "");
  std::string why;
  EXPECT_NE(plat::checkRuntimeDirectory(&why), 0u);
  EXPECT_NE(why.find(named), std::string::npos) << why;
  EXPECT_NE(qncoreInitialize(nullptr, false, nullptr), 0u);
}

TEST_F(ServerCfgTest, FilledFromTheSettingsFile) {
  {
    std::ofstream ini(dir_ + "/rw/Quarn32.ini");
    ini << "[Server]\r\n[TaskUpdate]\r\nCheck=1\r\n";
  }
  const u32 kEmptySection = 0x40 | 0x80 | 0x800 | 0x1000 | 0x2000 | 0x80000;
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_EQ(globalServerCfg->dwFlags, kEmptySection);
  EXPECT_EQ(globalServerCfg->UpdStruct[1].dwCheck, 7u);
  ASSERT_EQ(qnscfgWriteProfileString("Server", "StartResidents", "1"), true);
  ASSERT_EQ(qnscfgWriteProfileString("Server", "LogFileType", "blog"), true);
  ASSERT_EQ(qnscfgEncryptIni(true), 0u);
  qncoreClose(false);

  // The next record is built from the ciphered file.
  qn::reloadProcessFolders();
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_EQ(globalServerCfg->dwFlags, kEmptySection | SrvFlag::EncryptionEnabled | 0x1);
  EXPECT_STREQ(globalServerCfg->szLogFileType, "blog");
}

TEST_F(ServerCfgTest, ServerWritesItsStartUpLog) {
  // A server start fixes the process's temp-folder name, so servers start in children here.
  Child first([](Child&) {
    if (qncoreInitialize(nullptr, true, nullptr) != 0) return 1;
    qncoreClose(true);
    return 0;
  });
  ASSERT_EQ(first.exitCode(), 0);
  std::ifstream log(dir_ + "/rw/LastInit.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Group split"), std::string::npos) << text;
  EXPECT_NE(text.find("Full ID"), std::string::npos) << text;

  // With UseInitLog off the log is dropped, also for a record that already existed.
  std::filesystem::remove(dir_ + "/rw/LastInit.log");
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  qnscfgDelFlags(SrvFlag::UseInitLog);
  Child server([](Child&) {
    qncoreClose(false);
    return qncoreInitialize(nullptr, true, nullptr) == 0 ? 0 : 1;
  });
  EXPECT_EQ(server.exitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/rw/LastInit.log"));
}

// Runs only as the fresh process started below: the temp folder's name is fixed once per process.
TEST(ServerTempFolderChild, Run) {
  if (!std::getenv("QN_TEMP_FOLDER_CHILD")) GTEST_SKIP() << "helper of the next test";
  char tmp[260];
  ASSERT_EQ(aCreateTempPath(tmp, true), 0u);
  std::ofstream(std::string(tmp) + "/left.tmp") << "x";
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_EQ(aCreateTempPath(tmp, false), 0u);  // a client leaves it
  qncoreClose(false);
  ASSERT_EQ(qncoreInitialize(nullptr, true, nullptr), 0u);
  EXPECT_EQ(aCreateTempPath(tmp, false), 3u);  // the server removed it
  ASSERT_EQ(aCreateTempPath(tmp, true), 0u);
  std::ofstream(std::string(tmp) + "/again.tmp") << "x";
  qncoreClose(true);
  EXPECT_EQ(aCreateTempPath(tmp, false), 3u);
}

TEST_F(ServerCfgTest, ServerEmptiesTheTempFolderAtStartAndClose) {
  Child child([](Child&) {
    setenv("QN_TEMP_FOLDER_CHILD", "1", 1);
    unsetenv("TMP");
    unsetenv("TEMP");
    execl("/proc/self/exe", "core_test", "--gtest_filter=ServerTempFolderChild.Run", nullptr);
    return 99;
  });
  EXPECT_EQ(child.exitCode(), 0);
}

TEST_F(ServerCfgTest, FlagAccessors) {
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  globalServerCfg->dwFlags = SrvFlag::UseIPProtocolAuto;
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::UseIPProtocolAuto));  // needs UseIPProtocol too
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::UseIPProtocolAuto | SrvFlag::UseIPProtocol));
  qnscfgSetFlags(SrvFlag::UseIPProtocol | SrvFlag::StopServerRequest);
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::UseIPProtocolAuto));
  qnscfgDelFlags(SrvFlag::UseIPProtocol);
  EXPECT_EQ(globalServerCfg->dwFlags, SrvFlag::UseIPProtocolAuto | SrvFlag::StopServerRequest);

  u32 local = globalServerCfg->addrLocal, other = 0x0200007F;
  EXPECT_TRUE(qnscfgIsThisComputer(&local, nullptr));
  EXPECT_TRUE(qnscfgIsThisComputer(&local, "LocalHost"));
  EXPECT_FALSE(qnscfgIsThisComputer(&local, "elsewhere"));
  EXPECT_FALSE(qnscfgIsThisComputer(&other, nullptr));
  EXPECT_FALSE(qnscfgIsThisComputer(nullptr, nullptr));
  EXPECT_TRUE(qnscfgIsThisComputerEx(globalServerCfg->dwComputerID));

  EXPECT_FALSE(qnscfgIsServerRunning());
  auto serverEvent = plat::NamedEvent::create(qn::kServerEventName, true, false);
  EXPECT_TRUE(qnscfgIsServerRunning());
  serverEvent.reset();
  EXPECT_FALSE(qnscfgIsServerRunning());
}

TEST_F(ServerCfgTest, ConcurrentFlagChangesAreNotLost) {
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  globalServerCfg->dwFlags = 0;
  // Each process sets and clears bits of its own; a set bit must be there when its owner looks.
  auto toggle = [](u32 firstBit) {
    int lost = 0;
    for (int i = 0; i < 1000000; ++i) {
      u32 bit = 1u << (firstBit + i % 4);
      qnscfgSetFlags(bit);
      if (!qnscfgIsFlags(bit)) ++lost;
      qnscfgDelFlags(bit);
    }
    return lost;
  };
  Child child([&](Child& c) {
    qncoreClose(false);  // drop the parent's view; map the record as a process of its own
    if (qncoreInitialize(nullptr, false, nullptr) != 0) return 1;
    c.tellParent();
    int lost = toggle(24);
    qncoreClose(false);
    return lost == 0 ? 0 : 2;
  });
  ASSERT_TRUE(child.waitForChild());
  EXPECT_EQ(toggle(0), 0);
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(globalServerCfg->dwFlags, 0u);
}

// Every process of the server's group maps the record writable: the bits by which the server grants
// every task right (SessionEnding) or answers requests without carrying them out (ServerStopping)
// count for it only as it set them itself; the rest of the word is the shared one.
TEST_F(ServerCfgTest, TheServerTakesSessionEndAndStopOnlyFromItself) {
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  globalServerCfg->dwFlags = 0;
  constexpr u32 kBoth = SrvFlag::SessionEnding | SrvFlag::ServerStopping;
  auto anotherProcessSets = [](u32 bits) {
    Child child([bits](Child&) {
      qncoreClose(false);
      if (qncoreInitialize(nullptr, false, nullptr) != 0) return 1;
      qnscfgSetFlags(bits);
      qncoreClose(false);
      return 0;
    });
    EXPECT_EQ(child.exitCode(), 0);
  };
  anotherProcessSets(kBoth | SrvFlag::StopServerRequest);
  EXPECT_EQ(globalServerCfg->dwFlags, kBoth | SrvFlag::StopServerRequest);
  EXPECT_EQ(qnscfgServerFlags(), SrvFlag::StopServerRequest);

  qnscfgSetFlags(SrvFlag::SessionEnding);
  EXPECT_EQ(qnscfgServerFlags(), SrvFlag::StopServerRequest | SrvFlag::SessionEnding);
  qnscfgDelFlags(SrvFlag::SessionEnding | SrvFlag::StopServerRequest);
  anotherProcessSets(SrvFlag::SessionEnding);
  EXPECT_EQ(qnscfgServerFlags(), 0u);
  qnscfgSetFlags(SrvFlag::ServerStopping);
  EXPECT_EQ(qnscfgServerFlags(), SrvFlag::ServerStopping);
}

// What a server scans by, and the names of its own files, are what it read from its settings: the
// record's copies, which the server's group may write, do not make it pass files over or pick its
// files' names (a stamp named like the users file would overwrite it). A client goes by the record.
TEST_F(ServerCfgTest, AServerScansByTheSettingsItReadItself) {
  {
    std::ofstream ini(dir_ + "/rw/Quarn32.ini");
    ini << "[Server]\r\nMinFileSizeLength=20\r\nSkipZipPack=1\r\nTemporaryFileBase=tmq\r\n"
           "BackupFileType=bak\r\nNewFileType=nw\r\nStampFileType=stp\r\n"
           "BatchProcessFileType=bt\r\n";
  }
  Child server([](Child&) {
    if (qncoreInitialize(nullptr, true, nullptr) != 0) return 1;
    static constexpr struct {
      char (SServerCfg::*field)[32];
      const char* own;
    } kNames[] = {{&SServerCfg::szTemporaryFileBase, "tmq"},
                  {&SServerCfg::szBackupFileType, "bak"},
                  {&SServerCfg::szNewFileType, "nw"},
                  {&SServerCfg::szStampFileType, "stp"},
                  {&SServerCfg::szBatchProcessFileType, "bt"}};
    auto names = [] {
      for (const auto& n : kNames)
        if (qnscfgFileName(n.field, "") != n.own) return false;
      return qn::stampFileName("/rw/orx32s.dat") == "/rw/orx32s.stp";
    };
    const bool read =
        qnscfgMinTestFileSize() == 20 && (qnscfgScanFlags() & ScanFlag::SkipZipPack) && names();
    // Another process of the group writes the shared copies.
    globalServerCfg->dwMinTestFileSize = 0xFFFFFFFFu;
    globalServerCfg->dwScanFlags = ScanFlag::NoScanning | ScanFlag::SkipAllPack;
    for (const auto& n : kNames) std::strcpy(globalServerCfg->*n.field, "dat");
    const bool kept = qnscfgMinTestFileSize() == 20 &&
                      (qnscfgScanFlags() & ~ScanFlag::SkipMapiPack) == ScanFlag::SkipZipPack &&
                      names();
    qncoreClose(true);
    return !read ? 2 : !kept ? 3 : 0;
  });
  EXPECT_EQ(server.exitCode(), 0);
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  globalServerCfg->dwMinTestFileSize = 7;
  globalServerCfg->dwScanFlags = ScanFlag::TurboMode;
  std::memset(globalServerCfg->szBackupFileType, 'b', sizeof globalServerCfg->szBackupFileType);
  globalServerCfg->szTemporaryFileBase[0] = 0;
  EXPECT_EQ(qnscfgMinTestFileSize(), 7u);
  EXPECT_EQ(qnscfgScanFlags(), ScanFlag::TurboMode);
  EXPECT_EQ(qnscfgFileName(&SServerCfg::szBackupFileType, ""), std::string(32, 'b'));  // unended
  EXPECT_EQ(qnscfgFileName(&SServerCfg::szTemporaryFileBase, "orx"), "orx");
}

TEST_F(ServerCfgTest, SecondProcessSeesTheBytesAndAServerClearsRunTimeBits) {
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  std::strcpy(globalServerCfg->szDNS, "host.example");
  qnscfgSetFlags(SrvFlag::StopServerRequest | SrvFlag::ResidentsStarted | SrvFlag::StartResidents);
  Child child([](Child&) {
    qncoreClose(false);
    if (qncoreInitialize(nullptr, true, nullptr) != 0) return 1;
    if (std::strcmp(globalServerCfg->szDNS, "host.example") != 0) return 2;
    if (globalServerCfg->dwFlags & 0xFFF00000u) return 3;   // run-time bits cleared
    if (!qnscfgIsFlags(SrvFlag::StartResidents)) return 4;  // settings kept
    qnscfgSetFlags(SrvFlag::TCPIPInitialized);
    qncoreClose(true);
    return 0;
  });
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::StopServerRequest | SrvFlag::ResidentsStarted));
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::TCPIPInitialized));
}

TEST_F(ServerCfgTest, HandlesAreUniqueAcrossProcesses) {
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);  // keeps the record for both children
  constexpr int kCount = 10000;
  auto taker = [&](const std::string& out) {
    return [out](Child&) {
      qncoreClose(false);
      if (qncoreInitialize(nullptr, false, nullptr) != 0) return 1;
      std::vector<u32> values(kCount);
      for (u32& v : values) v = qnscfgGetNewHandle();
      std::ofstream f(out, std::ios::binary);
      f.write(reinterpret_cast<const char*>(values.data()), sizeof(u32) * kCount);
      return f ? 0 : 2;
    };
  };
  Child first(taker(dir_ + "/h1"));
  Child second(taker(dir_ + "/h2"));
  ASSERT_EQ(first.exitCode(), 0);
  ASSERT_EQ(second.exitCode(), 0);
  std::set<u32> all;
  for (const char* name : {"/h1", "/h2"}) {
    std::ifstream f(dir_ + name, std::ios::binary);
    std::vector<u32> values(kCount);
    f.read(reinterpret_cast<char*>(values.data()), sizeof(u32) * kCount);
    ASSERT_TRUE(f);
    all.insert(values.begin(), values.end());
  }
  EXPECT_EQ(all.size(), 2u * kCount);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(qnscfgGetNewHandle(), 2u * kCount + 1);
}

TEST_F(ServerCfgTest, RecordIsMadeAnewAfterItsCreatorIsKilled) {
  Child child([](Child& c) {
    if (qncoreInitialize(nullptr, true, nullptr) != 0) return 1;
    globalServerCfg->dwQdfVersion = 0x00050007;
    qnscfgSetFlags(SrvFlag::StopServerRequest);
    qnscfgGetNewHandle();
    c.tellParent();
    pause();
    return 0;
  });
  ASSERT_TRUE(child.waitForChild());
  child.killHard();
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_EQ(globalServerCfg->dwQdfVersion, 0u);
  EXPECT_EQ(globalServerCfg->dwFlags, 0x81880u);
  EXPECT_EQ(qnscfgGetNewHandle(), 1u);
}

TEST(LocalMarkers, StandForProcessLocalObjects) {
  int a = 0, b = 0;
  u32 ma = qn::localMarkerAdd(&a), mb = qn::localMarkerAdd(&b);
  EXPECT_NE(ma, 0u);
  EXPECT_NE(ma, mb);
  EXPECT_EQ(qn::localMarkerGet(ma), &a);
  EXPECT_EQ(qn::localMarkerGet(mb), &b);
  qn::localMarkerRemove(ma);
  EXPECT_EQ(qn::localMarkerGet(ma), nullptr);
  EXPECT_EQ(qn::localMarkerAdd(nullptr), 0u);
  EXPECT_EQ(qn::localMarkerGet(0), nullptr);
  qn::localMarkerRemove(mb);
}

}  // namespace
