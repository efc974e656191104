// System areas: low physical memory, the master boot record of a disk and the boot sector of a
// drive, and the clean boot sector for diskettes. Drives and disks come from the drive map; the
// physical memory from /dev/mem (what the kernel lets this process read of it).
//
// The memory device stays open from orxInitSystemAreasAccess(open) to its close, for the whole
// process and without a lock: callers keep the open, the reads and the close of one scan on one
// thread and do not overlap them with another scan's open or close.
#pragma once
#include <functional>
#include <span>
#include <string>

#include "core/export.h"

#define SYSTEM_SECTOR_SIZE 512
// The diskette's parameter block matches no known format.
#define ERROR_DISKETTE_FORMAT_UNKNOWN 34539u

// Opens (open non-zero) or closes the physical-memory device; nothing without the memory flag.
// 0, or 5 when the device cannot be opened.
QN_API u32 orxInitSystemAreasAccess(u32 memory, u32 open);
// Reads `length` bytes of physical memory from `address`; the buffer is zeroed first. 0; 234 for
// no buffer; 30 when the device is not open or the range cannot be read.
QN_API u32 orxReadMemory(void* buffer, u32 address, u32 length);
// The first 512 bytes of disk `disk` (0 = the disk that holds "/"). 0; 234 for no buffer; the open
// error (2 for an unknown disk); 30 for a short read.
QN_API u32 orxReadMasterBootSector(u32 disk, void* buffer);
// The first 512 bytes of the device or image of drive `letter` (either case). 0; 234; the open
// error (2 for a drive the map does not know); 30 for a short read.
QN_API u32 orxReadBootSector(void* buffer, char letter);
// Writes a boot sector to diskette drive A or B only (87 for every other letter). 0; 234; the
// open error (2 for a drive the map does not know); 32 when another writer holds it; 29.
QN_API u32 orxWriteBootSector(const void* buffer, char letter);
// True when the drive's boot sector can be read.
QN_API bool orxIsDiskInDrive(char letter);
// Writes the clean boot sector, with the diskette's own parameter block and the two texts, to
// diskette drive A or B. 87 for another drive, an empty text or texts longer than 357 together;
// 50 unless check is 0xFFFFFFFF; the read error; 34539 for an unknown format; the write's result.
QN_API u32 orxRepairDisketteBootSector(char letter, const char* removalText,
                                       const char* warningText, u32 check);

namespace qn {

// Where the system areas live. Empty functions (the default) ask the drive map.
struct SystemAreaDevices {
  std::function<std::string(char letter)> drive;  // upper-case letter -> device or image; "" none
  std::function<std::string(u32 disk)> disk;      // disk number -> whole-disk device; "" none
  std::string memory = "/dev/mem";
};
// Replaces the devices for the whole process (tests point them at image files).
void setSystemAreaDevices(SystemAreaDevices devices);
// True when disk `disk` has a device, so its master boot record can be named.
bool systemDiskKnown(u32 disk);
// True when drive `letter` (either case) has a device or image, so its boot sector can be read.
bool systemDriveKnown(char letter);

// The 512-byte template the repair starts from (assembled from core/boot/clean_boot.asm).
std::span<const u8, SYSTEM_SECTOR_SIZE> cleanBootSectorTemplate();

}  // namespace qn
