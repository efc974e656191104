/*
 * Runs the drive listing on a made-up drive table, so the expected records do not depend on the
 * mounts of the machine, and then calls the path, address and registry helpers in the running
 * process. In the listing, count goes in as the capacity and comes back as the number of records,
 * so it is set again before each call. The address helpers answer only after qncoreInitialize and
 * the TCP/IP flag, in that order. The registry test works on a hive file in a temporary folder
 * named through an environment variable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/qncore.h"
#include "core/tests/test_env.h"

namespace {

// One drive for each case of the listing: a letter below C, the root, a CD, an NFS mount and a
// CIFS mount.
std::vector<plat::Drive> sampleDrives() {
  auto drive = [](char letter, u32 type, const char* mount, const char* source, const char* fs) {
    plat::Drive d;
    d.letter = letter;
    d.type = type;
    d.mountPoint = mount;
    d.source = source;
    d.fsType = fs;
    return d;
  };
  return {drive('A', plat::kDriveFixed, "", "/dev/fd0", ""),
          drive('C', plat::kDriveFixed, "/", "/dev/sda1", "ext4"),
          drive('D', plat::kDriveCdRom, "/media/cd", "/dev/sr0", "iso9660"),
          drive('E', plat::kDriveRemote, "/mnt/nfs", "srv:/export/data/", "nfs4"),
          drive('Z', plat::kDriveRemote, "/mnt/office", "//nas/office", "cifs")};
}

TEST(ConnectedFolders, DrivesAndNetworkConnections) {
  std::vector<ConnectedFolder> out(8);
  u32 count = 8;
  // Kind 1 asks for drives, 2 for network connections and 3 for both. Here A, C and D stay drives,
  // and E and Z appear once each as connections, which makes 5.
  ASSERT_EQ(qn::fillConnectedFolders(sampleDrives(), out.data(), &count, 3, false), 0u);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(out[0].dwType, plat::kDriveRemovable);  // below C: removable, whatever the map says
  EXPECT_STREQ(out[0].szName, "/dev/fd0");
  EXPECT_EQ(out[1].cLetter, 'C');
  EXPECT_STREQ(out[1].szName, "/");
  EXPECT_EQ(out[2].dwType, plat::kDriveCdRom);
  // The connections replace the records of their drive letters.
  EXPECT_EQ(out[3].dwType, plat::kDriveRemote);
  EXPECT_EQ(out[3].dwFlags, kConnectedNetwork);
  EXPECT_EQ(out[3].cLetter, 0);
  // "srv:/export/data/" turns into a UNC name: the colon goes, the slashes turn round and the last
  // one is dropped.
  EXPECT_STREQ(out[3].szName, "\\\\srv\\export\\data");
  EXPECT_STREQ(out[4].szName, "\\\\nas\\office");
  // The record after the last one is left as the vector made it.
  EXPECT_EQ(out[5].dwType, 0u);
}

TEST(ConnectedFolders, CapacityKindsAndService) {
  std::vector<ConnectedFolder> out(2);
  u32 count = 2;
  // Room for two records cuts the list short, and the call still succeeds.
  ASSERT_EQ(qn::fillConnectedFolders(sampleDrives(), out.data(), &count, 1, false), 0u);
  EXPECT_EQ(count, 2u);

  out.resize(8);
  count = 8;
  ASSERT_EQ(qn::fillConnectedFolders(sampleDrives(), out.data(), &count, 2, false), 0u);
  EXPECT_EQ(count, 2u);  // network connections only
  EXPECT_EQ(out[0].dwFlags, kConnectedNetwork);

  // Needed because the call before left 2 here, which would be taken as the capacity.
  count = 8;
  ASSERT_EQ(qn::fillConnectedFolders(sampleDrives(), out.data(), &count, 3, true), 0u);
  EXPECT_EQ(count, 3u);  // a service leaves out remote drives and connections
  for (u32 i = 0; i < count; ++i) EXPECT_NE(out[i].dwType, plat::kDriveRemote);

  // With no capacity the null buffer is accepted; a null count is an error (87).
  count = 0;
  EXPECT_EQ(qn::fillConnectedFolders(sampleDrives(), nullptr, &count, 3, false), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(qn::fillConnectedFolders(sampleDrives(), out.data(), nullptr, 3, false), 87u);
}

TEST(Drives, PathsAndLetters) {
  EXPECT_EQ(aGetDriveType(nullptr), 0u);
  // A Windows path on C: is looked up as the root folder, whatever the case of the letter.
  EXPECT_EQ(aGetDriveType("c:\\windows"), aGetDriveType("/"));
  EXPECT_EQ(aGetDriveType("\\\\server\\share\\x"), plat::kDriveRemote);
  EXPECT_EQ(aGetDriveType("Q:\\"), plat::kDriveNoRootDir);  // no such mount in a test machine
  // Filled with other text to show that an unknown drive clears the label.
  char label[64] = "junk";
  aGetVolumeName("Q:\\", label, sizeof(label));
  EXPECT_STREQ(label, "");
  // Nothing is checked afterwards; the call only has to return with a null path.
  aGetVolumeName(nullptr, label, sizeof(label));
  EXPECT_EQ(aDACLRegistryChange(nullptr, nullptr, "x", 1, true), 50u);
  EXPECT_EQ(aDACLRegistryCopy(nullptr, nullptr), 50u);
  std::vector<ConnectedFolder> out(4);
  u32 count = 4;
  EXPECT_EQ(aFindConnectedFolders(out.data(), &count, 1), 0u);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(out[0].cLetter, 'C');
}

using NetAddressTest = qn_test::IsolatedCoreTest;

TEST_F(NetAddressTest, AddressHelpers) {
  u32 addr = 5;
  EXPECT_FALSE(wsString2IPAddress("10.0.0.1", &addr));  // no record
  // From here on the core's record exists, but the conversion still refuses until the flag below
  // is set.
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_FALSE(wsString2IPAddress("10.0.0.1", &addr));  // TCP/IP not initialised
  qnscfgSetFlags(SrvFlag::TCPIPInitialized);
  EXPECT_TRUE(wsString2IPAddress("10.0.0.1", &addr));
  EXPECT_EQ(addr, 0x0100000Au);
  // Only dotted addresses are converted; a host name is not looked up.
  EXPECT_FALSE(wsString2IPAddress("localhost", &addr));
  EXPECT_FALSE(wsString2IPAddress("10.0.0.1", nullptr));
  char host[128];
  ASSERT_EQ(wsGetIPAddress(host, &addr), 0u);
  EXPECT_STREQ(host, "localhost");
  EXPECT_EQ(addr, 0x0100007Fu);
  char domain[32], user[32];
  EXPECT_EQ(aObtainBasicNetInfo(domain, user), 0u);
  EXPECT_STREQ(user, globalServerCfg->szNetUser);
}

}  // namespace

namespace {

TEST(RegistryHelpers, CreatePathAndAutoDial) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/qn_hiveXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  setenv("QUARN32_USER_HIVE", (dir + "/user.reg").c_str(), 1);
  const char* kSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  bool previous = true;
  EXPECT_EQ(aEnableAutoDialup(true, &previous), 2u);  // no settings key yet

  EXPECT_EQ(aCreateRegistryPath(plat::kHKeyCurrentUser, "A\\B\\C"), 0u);
  // Key names ignore case, so this is the path made above.
  EXPECT_EQ(aCreateRegistryPath(plat::kHKeyCurrentUser, "a\\b\\c"), 0u);  // existing: opened
  plat::HKEY key = 0;
  ASSERT_EQ(plat::regOpenKey(plat::kHKeyCurrentUser, "A\\B\\C", &key), 0u);
  plat::regCloseKey(key);

  ASSERT_EQ(aCreateRegistryPath(plat::kHKeyCurrentUser, kSettings), 0u);
  // Each call returns the setting it replaces: false before the first, true before the second. The
  // call with null only sets the value, and the last one reads back the false left by it.
  EXPECT_EQ(aEnableAutoDialup(true, &previous), 0u);
  EXPECT_FALSE(previous);
  EXPECT_EQ(aEnableAutoDialup(false, &previous), 0u);
  EXPECT_TRUE(previous);
  EXPECT_EQ(aEnableAutoDialup(false, nullptr), 0u);
  EXPECT_EQ(aEnableAutoDialup(false, &previous), 0u);
  EXPECT_FALSE(previous);
  unsetenv("QUARN32_USER_HIVE");
  std::filesystem::remove_all(dir);
}

}  // namespace
