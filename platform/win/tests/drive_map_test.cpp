#include "platform/win/drive_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const char* name) {
  const char* src = std::getenv("QN_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/platform/win/tests/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// sdb (8:16-31) is a USB stick.
bool fakeRemovable(u32 major, u32 minor) { return major == 8 && minor >= 16 && minor < 32; }

TEST(DriveMap, DesktopMountTable) {
  auto mounts = plat::parseMountInfo(fixture("mountinfo_desktop.txt"));
  ASSERT_EQ(mounts.size(), 19u);  // the two damaged lines are skipped
  auto drives = plat::buildDriveMap(mounts, {"/dev/loop0", ""}, fakeRemovable);

  struct Expect {
    char letter;
    u32 type;
    const char* mountPoint;
  };
  const Expect want[] = {
      {'A', plat::kDriveRemovable, "/mnt/floppy"},
      {'C', plat::kDriveFixed, "/"},
      {'D', plat::kDriveFixed, "/boot/efi"},
      {'E', plat::kDriveFixed, "/home"},
      {'F', plat::kDriveFixed, "/tmp"},  // in memory, but users' files: a local drive
      {'G', plat::kDriveRemote, "/mnt/nfs"},
      {'H', plat::kDriveRemote, "/mnt/office"},
      {'I', plat::kDriveRemovable, "/media/alice/My Stick"},
      {'J', plat::kDriveCdRom, "/media/alice/DEBIAN"},
  };
  ASSERT_EQ(drives.size(), std::size(want));
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].letter, want[i].letter) << i;
    EXPECT_EQ(drives[i].type, want[i].type) << want[i].letter;
    EXPECT_EQ(drives[i].mountPoint, want[i].mountPoint) << want[i].letter;
  }
  EXPECT_EQ(drives[5].source, "fileserver:/export/data");

  // Without a floppy named, the image mount is an ordinary (fixed) drive after the others.
  auto plain = plat::buildDriveMap(mounts, {}, fakeRemovable);
  EXPECT_EQ(plain.front().letter, 'C');
  EXPECT_EQ(plain.back().mountPoint, "/mnt/floppy");
  EXPECT_EQ(plain.back().letter, 'K');
}

// Storage whose mounts carry no block device number: Fedora's btrfs, where "/" and /home are
// subvolumes sharing one anonymous number, and Ubuntu's zfs datasets. /home is a drive of its
// own, so a scan of the local drives and on-access reach it; a bind mount of a folder of one
// subvolume, a further view of a dataset, and a FUSE share stay none.
TEST(DriveMap, HomeOnBtrfsOrZfsIsALocalDrive) {
  const struct {
    const char* system;
    const char* mountinfo;
    std::vector<std::string> want;
  } cases[] = {
      {"fedora",
       "63 1 0:31 /root / rw,relatime shared:1 - btrfs /dev/vda3 "
       "rw,seclabel,compress=zstd:1,subvolid=257,subvol=/root\n"
       "70 63 252:2 / /boot rw,relatime shared:30 - ext4 /dev/vda2 rw\n"
       "97 63 0:31 /home /home rw,relatime shared:50 - btrfs /dev/vda3 "
       "rw,seclabel,compress=zstd:1,subvolid=256,subvol=/home\n"
       "98 63 0:31 /home/alice/www /srv/www rw,relatime - btrfs /dev/vda3 "
       "rw,subvolid=256,subvol=/home\n"
       "99 97 0:58 / /home/alice/remote rw - fuse.sshfs alice@host:/srv rw\n",
       {"C /", "D /boot", "E /home"}},
      {"ubuntu-zfs",
       "25 1 0:25 / / rw,relatime shared:1 - zfs rpool/ROOT/ubuntu_abc rw,xattr,posixacl\n"
       "40 25 0:41 / /home rw,relatime shared:2 - zfs rpool/USERDATA/home_abc rw,xattr\n"
       "41 25 0:41 / /mnt/home-again rw,relatime - zfs rpool/USERDATA/home_abc rw,xattr\n",
       {"C /", "D /home"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const plat::Drive& d :
         plat::buildDriveMap(plat::parseMountInfo(c.mountinfo), {}, fakeRemovable)) {
      EXPECT_EQ(d.type, plat::kDriveFixed) << c.system << " " << d.mountPoint;
      got.push_back(std::string(1, d.letter) + " " + d.mountPoint);
    }
    EXPECT_EQ(got, c.want) << c.system;
  }
}

// udisks mounts removable media under /run/media/<user> on Fedora and Arch: a drive as under
// /media, while the rest of /run (the user's runtime folder, locks) stays the system's.
TEST(DriveMap, RemovableMediaUnderRunMediaIsADrive) {
  const auto drives = plat::buildDriveMap(
      plat::parseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                           "2 1 0:25 / /run rw - tmpfs tmpfs rw\n"
                           "3 2 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                           "4 2 8:17 / /run/media/alice/STICK rw - vfat /dev/sdb1 rw\n"
                           "5 2 11:0 / /run/media/alice/Fedora-WS ro - iso9660 /dev/sr0 ro\n"
                           "6 2 8:18 / /run/mediax rw - ext4 /dev/sdb2 rw\n"
                           "7 2 0:31 / /run/media rw - tmpfs tmpfs rw\n"),
      {}, fakeRemovable);
  std::vector<std::string> got;
  for (const plat::Drive& d : drives)
    got.push_back(std::string(1, d.letter) + " " + std::to_string(d.type) + " " + d.mountPoint);
  const std::vector<std::string> want = {
      "C " + std::to_string(plat::kDriveFixed) + " /",
      "D " + std::to_string(plat::kDriveRemovable) + " /run/media/alice/STICK",
      "E " + std::to_string(plat::kDriveCdRom) + " /run/media/alice/Fedora-WS"};
  EXPECT_EQ(got, want);
}

// An Ubuntu desktop: every snap revision is a squashfs image on a loop device. However many there
// are, a stick mounted after them still gets a letter, before theirs.
TEST(DriveMap, PackageImagesDoNotTakeTheLettersOfLaterMedia) {
  std::string table = "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n";
  for (int i = 0; i < 30; ++i)
    table += std::to_string(10 + i) + " 1 7:" + std::to_string(i) + " / /snap/app" +
             std::to_string(i) + "/1 ro - squashfs /dev/loop" + std::to_string(i) + " ro\n";
  table += "50 1 8:17 / /media/alice/STICK rw - vfat /dev/sdb1 rw\n";
  const auto drives = plat::buildDriveMap(plat::parseMountInfo(table), {}, fakeRemovable);
  ASSERT_GE(drives.size(), 3u);
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[1].mountPoint, "/media/alice/STICK");
  EXPECT_EQ(drives[1].type, plat::kDriveRemovable);
  EXPECT_EQ(drives[2].mountPoint, "/snap/app0/1");
  EXPECT_EQ(drives.back().letter, 'Z');
}

// What a watch of some mounts leaves out, for the log: every other mount a user's files may be on,
// once, as the last mount on its point shows it; the system's own trees are not listed.
TEST(DriveMap, MountsOutsideAWatchAreNamedOnce) {
  const auto mounts = plat::parseMountInfo(fixture("mountinfo_desktop.txt"));
  EXPECT_EQ(plat::mountsOutside(mounts, {"/", "/home", "/tmp", "/media/alice/My Stick"}),
            (std::vector<std::string>{"/boot/efi (vfat)", "/srv/share (ext4)", "/mnt/nfs (nfs4)",
                                      "/mnt/office (cifs)", "/media/alice/DEBIAN (iso9660)",
                                      "/mnt/floppy (vfat)"}));
  const auto hidden = plat::parseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "3 1 0:40 / /data rw - fuse.sshfs a@b:/ rw\n"
      "4 1 0:41 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "5 1 8:17 / /run/media/alice/STICK rw - vfat /dev/sdb1 rw\n");
  EXPECT_EQ(plat::mountsOutside(hidden, {"/"}),
            (std::vector<std::string>{"/data (fuse.sshfs)", "/run/media/alice/STICK (vfat)"}));
}

// What a watch of some drives marks: each drive's mount and every further view of its device, the
// root's included (Fedora Atomic's /var holds /var/home), each point once; other drives' mounts
// and what has no drive stay out.
TEST(DriveMap, MountsOfDrivesTakeTheirFurtherViews) {
  const auto mounts = plat::parseMountInfo(
      "60 1 0:32 /root/ostree/deploy/fedora/deploy/abc.0 / ro - btrfs /dev/vda3 rw,subvol=/root\n"
      "61 60 0:32 /root/ostree/deploy/fedora/var /var rw - btrfs /dev/vda3 rw,subvol=/root\n"
      "62 60 0:32 /root/ostree/deploy/fedora/deploy/abc.0/usr /usr ro - btrfs /dev/vda3 "
      "rw,subvol=/root\n"
      "63 60 0:33 /home /var/home rw - btrfs /dev/vda3 rw,subvol=/home\n"
      "64 60 252:2 / /boot rw - ext4 /dev/vda2 rw\n"
      "65 60 0:40 / /tmp rw - tmpfs tmpfs rw\n"
      "66 60 0:41 / /mnt/share rw - fuse.sshfs a@b:/ rw\n"
      "67 60 252:2 /grub /mnt/grub rw - ext4 /dev/vda2 rw\n");
  const auto drives = plat::buildDriveMap(mounts, {}, fakeRemovable);
  std::map<char, u32> bit;
  for (const plat::Drive& d : drives) bit[d.letter] = 1u << (d.letter - 'A');
  ASSERT_EQ(bit.size(), 4u);  // C /, D /var/home, E /boot, F /tmp
  EXPECT_EQ(plat::mountsOfDrives(drives, mounts, bit['C']),
            (std::vector<std::string>{"/", "/var", "/usr"}));
  EXPECT_EQ(plat::mountsOfDrives(drives, mounts, bit['C'] | bit['D'] | bit['F']),
            (std::vector<std::string>{"/", "/var", "/usr", "/var/home", "/tmp"}));
  EXPECT_EQ(plat::mountsOfDrives(drives, mounts, bit['E']),
            (std::vector<std::string>{"/boot", "/mnt/grub"}));
  EXPECT_TRUE(plat::mountsOfDrives(drives, mounts, 0).empty());
}

TEST(DriveMap, ContainerHasOnlyItsRoot) {
  auto drives = plat::buildDriveMap(plat::parseMountInfo(fixture("mountinfo_container.txt")), {},
                                    fakeRemovable);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].type, plat::kDriveFixed);
  EXPECT_EQ(drives[0].fsType, "ext4");
}

TEST(DriveMap, MountOfPathTakesTheLongestAndLatestMount) {
  auto mounts = plat::parseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "3 1 11:0 / /data rw - iso9660 /dev/sr0 ro\n"
      "4 1 0:40 / /data2 rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(plat::mountOfPath(mounts, "/data/x")->fsType, "iso9660");
  EXPECT_EQ(plat::mountOfPath(mounts, "/data2")->fsType, "tmpfs");
  EXPECT_EQ(plat::mountDriveType(*plat::mountOfPath(mounts, "/data2"), {}), plat::kDriveRamDisk);
  EXPECT_EQ(plat::mountOfPath(mounts, "/datax")->mountPoint, "/");
  EXPECT_EQ(plat::driveTypeOfPath(""), plat::kDriveUnknown);
  EXPECT_EQ(plat::driveTypeOfPath("/"), plat::kDriveFixed);
}

TEST(DriveMap, DamagedTextIsSkipped) {
  const char* bad[] = {"",
                       "\n\n",
                       "1 2 3",
                       "1 0 8:1 / / rw ext4 /dev/sda1 rw",
                       "1 0 8:1 / / rw -",
                       "1 0 99999999999:1 / / rw - ext4 /dev/a rw",
                       "1 0 8:1 / relative rw - ext4 /dev/a rw",
                       "1 0 8:1 / /\\0 rw - ext4 x rw"};
  for (const char* text : bad) {
    auto mounts = plat::parseMountInfo(text);
    for (auto& m : mounts) EXPECT_FALSE(m.mountPoint.empty()) << text;
  }
  EXPECT_TRUE(plat::parseMountInfo("1 0 8:1 / / rw ext4 /dev/sda1 rw").empty());
  // A line without a source still names its type.
  auto m = plat::parseMountInfo("1 0 8:1 / /x rw - ext4");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].source, "");
}

}  // namespace
