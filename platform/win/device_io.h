// Raw reads and writes at fixed offsets of a block device, a memory device or an image file, for
// the system-area routines. Results are Win32 numbers: the open error, 30 for a short or failed
// read, 29 for a short or failed write. Never creates a file.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace plat {

u32 readDeviceAt(const std::string& path, u64 offset, void* buffer, u32 length);
// Opens without sharing for writers: a second writer of the same device gets 32.
u32 writeDeviceAt(const std::string& path, u64 offset, const void* buffer, u32 length);

// A device kept open for reading between an open and a close (the physical-memory device).
class DeviceReader {
 public:
  DeviceReader() = default;
  DeviceReader(const DeviceReader&) = delete;
  DeviceReader& operator=(const DeviceReader&) = delete;
  ~DeviceReader() { close(); }

  u32 open(const std::string& path);  // replaces (and closes) a device already open
  void close();
  bool isOpen() const { return fd_ >= 0; }
  u32 readAt(u64 offset, void* buffer, u32 length) const;

 private:
  int fd_ = -1;
};

}  // namespace plat
