// An open file, closed with the object: the few calls the scanning server makes on a file it
// reads for the engines or writes as a record of results. Results are Win32 numbers.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/win/types.h"

namespace plat {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  // A File over a descriptor that the caller keeps owning: closing the File leaves it open.
  static File borrow(int fd);
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading, or for reading and writing. Anything else (a
  // folder, a pipe, a device) is never opened: 5 (267 for a folder to write). 0 or the error.
  u32 openExisting(const std::string& path, bool writable);
  // Creates `name` (a single path component) in the folder `dir` for writing; never an existing
  // name and never through a symbolic link. 0; 80 when the name exists; 123 for a name that is
  // empty, ".", ".." or holds a '/'; else the error.
  u32 createNewIn(const std::string& dir, const std::string& name, mode_t mode);
  // Opens an existing regular file for a change in place, held exclusively against other such
  // openers (an advisory lock: a second one gets 32 at once). 267 for a folder, 5 for anything
  // else that is not a regular file.
  u32 openForUpdate(const std::string& path);
  // Opens `path` for writing from its start: created with mode 0600 when missing, emptied only
  // when it holds something (truncating an empty file makes some file systems write it out at
  // close, which a short-lived temporary file should never pay for), never through a symbolic
  // link.
  u32 createForWriting(const std::string& path);
  void close();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size and kind of the open file. 0 or the error.
  u32 status(u64& size, bool& regularFile) const;
  // The size as the file has it now; 0 when it cannot be told.
  u64 size() const;
  // Reads exactly `size` bytes from `offset`; 30 when the file ends first or the read fails.
  u32 readAt(u64 offset, void* buffer, u64 size) const;
  // Reads up to `size` bytes from `offset`; the count read (0 at the end or on an error).
  size_t readSome(u64 offset, void* buffer, size_t size) const;
  // One read of up to `size` bytes from `offset`: for a regular file fewer only at its end, so no
  // second read is needed to learn that. The count read (0 at the end or on an error).
  size_t readOnce(u64 offset, void* buffer, size_t size) const;
  // As readSome, but only when no device or peer has to be waited for (the bytes are in memory):
  // the count read, or -1 when the read would wait or the file system cannot tell. A file the
  // caller knows to be on a memory file system (memoryFileSystem), which never waits, is read as
  // it is.
  long readInMemory(u64 offset, void* buffer, size_t size, bool memoryFileSystem) const;
  // Writes every byte at `offset`, leaving the position alone; 29 or the error as write().
  u32 writeAt(u64 offset, const void* data, size_t size) const;
  // Flushes what was written to the disk.
  u32 sync() const;
  // Moves the position back to the start (for readers that read through it).
  void rewind() const;
  // Writes every byte at the current position; 29 when the disk takes fewer, else the error.
  u32 write(const void* data, size_t size);
  u32 truncate(u64 size);
  // A name that opens this very file again (a new open of the same file, whatever its own name
  // leads to by now), for code that can only take names. Opening it needs the process's own
  // rights; it is valid while this File stays open.
  std::string reopenName() const;
  // Opens `name` for reading. A name reopenName() gave in this process is that open file itself,
  // borrowed (no path is looked up, and closing this File leaves it open; it must stay open while
  // this File is used); any other name is opened as openExisting does. 0 or the error.
  u32 openForReading(const std::string& name);

 private:
  int fd_ = -1;
  bool owned_ = true;
};

// While one lives, the reads of the calling thread from the open file `fd` (through any File over
// that descriptor) are answered from `bytes`, the whole file as that thread has just read it from
// the descriptor, and the file's size is `size`: a module handed the file by its descriptor then
// looks at the bytes its caller read already instead of reading them again. The caller keeps the
// descriptor open and the bytes unchanged meanwhile. Reads through the descriptor's position are
// not answered.
// Whether a file system type (statfs's f_type) is one the kernel serves alone from local storage or
// memory, so that looking names up and reading files on it never waits on another process or the
// network. FUSE, NFS, CIFS and every type not listed are taken as able to wait.
bool localKernelFileSystem(unsigned long type);
// The same for the file system of an open file; false when it cannot be told.
bool onLocalKernelFileSystem(int fd);
// Whether `path` and every folder on its way lie on such file systems.
bool pathOnLocalKernelFileSystems(const std::string& path);

class HeldFileBytes {
 public:
  HeldFileBytes(int fd, const void* bytes, u64 size);
  ~HeldFileBytes();
  HeldFileBytes(const HeldFileBytes&) = delete;
  HeldFileBytes& operator=(const HeldFileBytes&) = delete;

  // The bytes held on this thread for `fd`; null when none are.
  static const HeldFileBytes* of(int fd);
  // Copies up to n bytes from offset; the count (0 at the end).
  size_t copy(u64 offset, void* buffer, u64 n) const;
  u64 size() const { return size_; }

 private:
  int fd_;
  const u8* bytes_;
  u64 size_;
  const HeldFileBytes* outer_;
};

}  // namespace plat
