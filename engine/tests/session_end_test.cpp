// The end of a session: where a medium is looked for by the [Qnrx] keys, and what is done with
// and without one, as a service and as a plain process.
#include "engine/session_end.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qn::engine {
namespace {

// With no keys the CD is found, and with floppies and CDs set to 0 the mounted E: is passed over,
// so the cases also pin the defaults: CDs are looked at, removables are not.
TEST(SessionEnd, MediaAreLookedForByTheKeys) {
  const std::vector<plat::Drive> drives = {
      {'C', plat::kDriveFixed, "/", "/dev/sda1", "ext4"},
      {'D', plat::kDriveCdRom, "/media/cdrom", "/dev/sr0", "iso9660"},
      {'E', plat::kDriveRemovable, "/media/usb", "/dev/sdb1", "vfat"},
      {'F', plat::kDriveRemovable, "", "/dev/sdc1", ""}};
  struct Case {
    const char* what;
    std::map<std::string, int> keys;
    bool diskInA;
    std::vector<plat::Drive> drives;
    char found;  // 0: none
  } cases[] = {
      {"defaults: a diskette in A:", {}, true, drives, 'A'},
      {"defaults: no diskette, the CD", {}, false, drives, 'D'},
      {"diskettes unchecked", {{"CheckFloppies", 0}}, true, drives, 'D'},
      {"removables only", {{"CheckCDROM", 0}, {"CheckRemovables", 1}}, false, drives, 'E'},
      {"nothing checked", {{"CheckFloppies", 0}, {"CheckCDROM", 0}}, true, drives, 0},
      {"an unmounted removable holds nothing",
       {{"CheckCDROM", 0}, {"CheckRemovables", 1}},
       false,
       {drives[3]},
       0},
  };
  for (const auto& c : cases) {
    MediumProbe probe;
    // A key absent from the map gives back the caller's default, so the first two cases exercise
    // the defaults FindMediumInDrive itself passes in.
    probe.qnrxKey = [&](const char* key, int def) {
      auto it = c.keys.find(key);
      return it == c.keys.end() ? def : it->second;
    };
    probe.diskInDrive = [&](char l) { return l == 'A' && c.diskInA; };
    probe.drives = c.drives;
    char letter = 0;
    EXPECT_EQ(FindMediumInDrive(probe, letter), c.found != 0) << c.what;
    // The letter is compared only when a medium is expected; its value after a miss is left open.
    if (c.found) EXPECT_EQ(letter, c.found) << c.what;
  }
}

// Each step appends a word to one string, so a single comparison covers which steps ran, in what
// order and how often. A medium wins over the service flag, and a service without a medium does
// nothing.
TEST(SessionEnd, AMediumWarnsOtherwiseAPlainServerStops) {
  struct Case {
    const char* what;
    bool medium, service;
    std::string done;
  } cases[] = {
      {"medium", true, false, "warn A "},
      {"medium, service", true, true, "warn A "},
      {"plain process", false, false, "ending residents stop "},
      {"service", false, true, ""},
  };
  for (const auto& c : cases) {
    std::string done;
    SessionEndSteps s;
    // The comma sets the letter before the verdict is returned, so 'A' is filled in even when no
    // medium is reported.
    s.findMedium = [&](char& l) { return l = 'A', c.medium; };
    s.warnDiskette = [&](char l) { done += std::string("warn ") + l + " "; };
    s.runsAsService = [&] { return c.service; };
    s.setSessionEnding = [&] { done += "ending "; };
    s.stopResidents = [&] { done += "residents "; };
    s.stopClientsAndServer = [&] { done += "stop "; };
    EXPECT_EQ(QnEngineQueryEndSession(s), c.medium) << c.what;
    EXPECT_EQ(done, c.done) << c.what;
  }
}

}  // namespace
}  // namespace qn::engine
