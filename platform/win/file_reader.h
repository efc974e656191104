// A file opened for reading at given offsets (pread), as the parsers of containers read it. The
// file is opened read-only and never through a symbolic link's replacement race on the name: what
// was opened is what is read, whatever happens to the name afterwards.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace plat {

class FileReader {
 public:
  FileReader() = default;
  // Reads through a descriptor the caller keeps owning.
  static FileReader borrow(int fd);
  ~FileReader();
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // 0, or the Win32 error of the open (also set as the thread's last error). A folder gives 5.
  u32 open(const std::string& path);
  // Opens for reading and writing in place, held exclusively against other updaters of the file
  // (an advisory lock: a second updater gets 32 at once). The file is never created.
  u32 openForUpdate(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size as the file has it now.
  u64 size() const;
  // Up to n bytes from offset; the count read, 0 at the end of the file or on an error.
  size_t readAt(u64 offset, void* buffer, size_t n) const;
  // Writes n bytes at offset (opened for update only); 0, or the Win32 error (29 short write).
  u32 writeAt(u64 offset, const void* data, size_t n) const;
  // Flushes written data to the disk.
  u32 sync() const;
  // Moves the descriptor's own position back to the start (for readers that use it).
  void rewind() const;
  void close();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Opens `path` for writing from its start: created with mode 0600 when missing, emptied when it
// holds something, never through a symbolic link. The descriptor, or -1 with errno set.
int createForWriting(const std::string& path);

// A file created anew for writing (as createForWriting), written from start to end.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // 0, or the Win32 error of the create.
  u32 create(const std::string& path);
  // 0, or the Win32 error (a short write is 29).
  u32 write(const void* data, size_t n);
  // Closes the file; 0 or the error of the close.
  u32 close();

 private:
  int fd_ = -1;
};

}  // namespace plat
