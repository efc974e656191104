/*
 * Reads and writes raw sectors, reads physical memory, and rebuilds the boot sector of a diskette.
 * The sector calls turn a drive letter or disk number into a path, through the functions given to
 * setSystemAreaDevices or else the drive map and disk list, and pass it to a single device read or
 * write. Memory reads instead share one reader that orxInitSystemAreasAccess must open first. The
 * repair chains the pieces: it reads the old sector, recognises its format, fills in the template
 * and writes the result back.
 */
#include "core/system_areas.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/drives.h"
#include "core/folders.h"
#include "core/le_bytes.h"
#include "core/server_cfg.h"
#include "platform/win/device_io.h"
#include "platform/win/drive_map.h"
#include "platform/win/physical_disks.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

constexpr u32 kSector = SYSTEM_SECTOR_SIZE;

// The BIOS parameter block of the diskette formats the repair knows, from offset 11 of the boot
// sector; the first 21 bytes (up to the hidden sectors) identify the format.
struct DisketteFormat {
  u16 bytesPerSector;
  u8 sectorsPerCluster;
  u16 reserved;
  u8 fats;
  u16 rootEntries, totalSectors;
  u8 media;
  u16 sectorsPerFat, sectorsPerTrack, heads;
  u32 hidden, largeTotal;
};
constexpr DisketteFormat kDisketteFormatTable[] = {
    {512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2, 0, 0},    // 360 KB
    {512, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2, 0, 0},  // 1.2 MB
    {512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2, 0, 0},   // 720 KB
    {512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0},  // 1.44 MB
    {512, 2, 1, 2, 240, 5760, 0xF0, 9, 36, 2, 0, 0},  // 2.88 MB
};
// The match leaves out largeTotal, the block's bytes 21 to 24: a diskette with another value there
// is still recognised, and the repair then writes the table's 0.
constexpr u32 kBpbOffset = 11, kBpbSize = 25, kBpbMatch = 21;
// The texts start at 59 and take at most 357 bytes plus two closing zeros, so they end before
// offset 418, clear of the address fields at 466 (0x1D2) and 476 (0x1DC).
constexpr u32 kSerialOffset = 39, kTextOffset = 59, kMaxTexts = 357;
constexpr u32 kWarningAddress = 0x1D2, kRemovalAddress = 0x1DC, kLoadAddress = 0x7C00;

// Packs field by field because the disk layout has no padding, while the struct may have some; p
// needs room for 25 bytes. The 1.44 MB row starts 00 02 01 01 00 02 E0 00 40 0B F0: 224 root
// entries become E0 00 and 2880 sectors 40 0B.
void encodeBpb(const DisketteFormat& f, u8* p) {
  using qn::le::wr16;
  using qn::le::wr32;
  wr16(p + 0, f.bytesPerSector);
  p[2] = f.sectorsPerCluster;
  wr16(p + 3, f.reserved);
  p[5] = f.fats;
  wr16(p + 6, f.rootEntries);
  wr16(p + 8, f.totalSectors);
  p[10] = f.media;
  wr16(p + 11, f.sectorsPerFat);
  wr16(p + 13, f.sectorsPerTrack);
  wr16(p + 15, f.heads);
  wr32(p + 17, f.hidden);
  wr32(p + 21, f.largeTotal);
}

std::mutex gDevicesLock;
qn::SystemAreaDevices gDevices;
plat::DeviceReader gMemory;

// Hands out a copy, so the lock is released before a caller runs the functions in it, and a
// replacement made meanwhile does not disturb that call.
qn::SystemAreaDevices devices() {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  return gDevices;
}

std::string drivePath(char upper) {
  qn::SystemAreaDevices d = devices();
  if (upper < 'A' || upper > 'Z') return {};
  // A function that is set has the last word: an empty answer from it does not fall back to the
  // map.
  if (d.drive) return d.drive(upper);
  // The result is used as a path to open, so map entries whose source is not an absolute path are
  // passed over.
  for (const plat::Drive& drive : plat::currentDriveMap(qn::floppyImages()))
    if (drive.letter == upper && !drive.source.empty() && drive.source[0] == '/')
      return drive.source;
  return {};
}

// "DiskInDr.log" in the LOG folder, when the server's settings ask for it.
class DiskInDriveLog {
 public:
  // Writes the first half of the entry before the drive is read; result completes the line. With
  // the setting off or the file not opened, file_ stays null and the other members do nothing.
  explicit DiskInDriveLog(char upper) {
    if (!qnscfgIsFlags(SrvFlag::UseDiskInDriveLog)) return;
    std::string path = std::string(orxGetLOGFolder()) + "/DiskInDr.log";
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local))
      std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    std::fprintf(file_, "%s\r\nIsDiskInDrive %c:\\ - ", stamp, upper);
  }
  DiskInDriveLog(const DiskInDriveLog&) = delete;
  DiskInDriveLog& operator=(const DiskInDriveLog&) = delete;
  ~DiskInDriveLog() {
    if (file_) std::fclose(file_);
  }
  void result(u32 rc) {
    if (!file_) return;
    if (rc == 0) {
      std::fputs("YES\r\n", file_);
    } else {
      const char* text = plat::win32ErrorText(rc);
      std::fprintf(file_, "NO, with error: %s (%u)\r\n", text ? text : "", rc);
    }
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace

namespace qn {
void setSystemAreaDevices(SystemAreaDevices d) {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  gDevices = std::move(d);
}
}  // namespace qn

u32 orxInitSystemAreasAccess(u32 memory, u32 open) {
  if (!memory) return 0;
  if (!open) {
    gMemory.close();
    return 0;
  }
  // Any failure to open is reported as access denied, whatever the device's own error was.
  return gMemory.open(devices().memory) ? plat::kErrAccessDenied : 0;
}

u32 orxReadMemory(void* buffer, u32 address, u32 length) {
  if (!buffer) return plat::kErrMoreData;
  std::memset(buffer, 0, length);
  u32 rc = gMemory.readAt(address, buffer, length);
  // Clears what a failed read may have left, so the caller sees zeros rather than part of the
  // range.
  if (rc) std::memset(buffer, 0, length);
  return rc;
}

namespace {
std::string diskPath(u32 disk) {
  qn::SystemAreaDevices d = devices();
  if (d.disk) return d.disk(disk);
  std::vector<std::string> disks = plat::physicalDisks();
  // A number past the end of the list gives an empty path, which orxReadMasterBootSector reports
  // as error 2.
  return disk < disks.size() ? disks[disk] : std::string();
}
}  // namespace

bool qn::systemDiskKnown(u32 disk) { return !diskPath(disk).empty(); }

bool qn::systemDriveKnown(char letter) { return !drivePath(plat::asciiUpper(letter)).empty(); }

u32 orxReadMasterBootSector(u32 disk, void* buffer) {
  if (!buffer) return plat::kErrMoreData;
  std::memset(buffer, 0, kSector);
  std::string path = diskPath(disk);
  if (path.empty()) return plat::kErrFileNotFound;
  return plat::readDeviceAt(path, 0, buffer, kSector);
}

u32 orxReadBootSector(void* buffer, char letter) {
  char upper = plat::asciiUpper(letter);
  if (!buffer) return plat::kErrMoreData;
  std::memset(buffer, 0, kSector);
  std::string path = drivePath(upper);
  if (path.empty()) return plat::kErrFileNotFound;
  u32 rc = plat::readDeviceAt(path, 0, buffer, kSector);
  if (rc) std::memset(buffer, 0, kSector);
  return rc;
}

u32 orxWriteBootSector(const void* buffer, char letter) {
  char upper = plat::asciiUpper(letter);
  // Checked before the path lookup, so the boot sector of a hard disk is refused even when the map
  // knows its letter.
  if (upper != 'A' && upper != 'B') return plat::kErrInvalidParameter;
  if (!buffer) return plat::kErrMoreData;
  std::string path = drivePath(upper);
  if (path.empty()) return plat::kErrFileNotFound;
  return plat::writeDeviceAt(path, 0, buffer, kSector);
}

bool orxIsDiskInDrive(char letter) {
  DiskInDriveLog log(plat::asciiUpper(letter));
  u8 sector[kSector];
  u32 rc = orxReadBootSector(sector, letter);
  log.result(rc);
  return rc == 0;
}

// Builds the new sector in memory and writes it in one call at the end, so each earlier return
// leaves the diskette as it was.
u32 orxRepairDisketteBootSector(char letter, const char* removalText, const char* warningText,
                                u32 check) {
  char upper = plat::asciiUpper(letter);
  if (upper != 'A' && upper != 'B') return plat::kErrInvalidParameter;
  if (!removalText || !warningText || !*removalText || !*warningText)
    return plat::kErrInvalidParameter;
  size_t removalLength = std::strlen(removalText), warningLength = std::strlen(warningText);
  if (removalLength + warningLength > kMaxTexts) return plat::kErrInvalidParameter;
  if (check != 0xFFFFFFFFu) return plat::kErrNotSupported;

  u8 sector[kSector];
  if (u32 rc = orxReadBootSector(sector, upper)) return rc;
  const DisketteFormat* format = nullptr;
  for (const DisketteFormat& f : kDisketteFormatTable) {
    u8 row[kBpbSize];
    encodeBpb(f, row);
    if (std::memcmp(sector + kBpbOffset, row, kBpbMatch) == 0) {
      format = &f;
      break;
    }
  }
  if (!format) return ERROR_DISKETTE_FORMAT_UNKNOWN;

  u8 clean[kSector];
  // The template must come first, as the steps below overwrite parts of it: the parameters at 11
  // to 35, the serial number at 39 to 42 and the texts from 59.
  std::memcpy(clean, qn::cleanBootSectorTemplate().data(), kSector);
  encodeBpb(*format, clean + kBpbOffset);
  // The low 32 bits of the current time in seconds serve as the new volume serial number.
  qn::le::wr32(clean + kSerialOffset, static_cast<u32>(std::time(nullptr)));
  u32 warningAt = kTextOffset;
  // The extra 1 skips the warning's closing zero: a 10-character warning puts the removal text at
  // 59 + 10 + 1 = 70.
  u32 removalAt = warningAt + static_cast<u32>(warningLength) + 1;
  std::memcpy(clean + warningAt, warningText, warningLength + 1);
  std::memcpy(clean + removalAt, removalText, removalLength + 1);
  // The BIOS loads a boot sector at 0x7C00, so these fields hold memory addresses, not offsets:
  // offset 59 becomes 0x7C3B.
  qn::le::wr16(clean + kWarningAddress, static_cast<u16>(kLoadAddress + warningAt));
  qn::le::wr16(clean + kRemovalAddress, static_cast<u16>(kLoadAddress + removalAt));
  return orxWriteBootSector(clean, upper);
}
