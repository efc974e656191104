// Whole-file replacement that a crash or a second writer cannot tear: a writer holds an exclusive
// flock on the file it replaces, writes the new content to a temp file in the same folder, fsyncs
// it and renames it over the old name. Readers take no lock: they see the old or the new file.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace plat {

// Reads a whole file; st (optional) receives the fstat of the opened file. 0 or a Win32 error.
u32 readWholeFile(const std::string& path, std::string& out, struct stat* st = nullptr);
// Reads from an open descriptor's position to its end.
u32 readToEnd(int fd, std::string& out);
// Reads a small secret file (a password, a key): only a regular file of the caller's account that
// group and others can neither read nor write, of at most maxBytes. 0; 2 when missing; 5 when
// the file is another account's or others may use it; 13 when it is not a regular file or too big.
// st (optional) receives its fstat.
u32 readPrivateFile(const std::string& path, std::string& out, size_t maxBytes,
                    struct stat* st = nullptr);

// How replaceFileDurably makes the new file.
struct DurableReplace {
  // The new content's file before the rename, in the target's folder: a name ending in "XXXXXX"
  // is made unique (mkstemp); another name is used as it stands, a leftover of an interrupted
  // write removed first. Empty: "." + the target's name + ".XXXXXX".
  std::string temp;
  mode_t mode = 0644;                  // the new file's mode, exactly
  const struct stat* owner = nullptr;  // its owner and group, when the process may set them
  bool noReplace = false;              // an existing target is kept: 80
};

// The one way a file is replaced so that its new content survives a crash or a kill as soon as
// this returns: write(fd) fills a new file in the target's folder, which is flushed to disk,
// renamed over the target (or linked to its name, with noReplace), and the folder is flushed so
// that the rename itself lasts. Until then the old file stays whole; on failure the new file is
// removed. 0, write's error or a Win32 error.
u32 replaceFileDurably(const std::string& path, const std::function<u32(int fd)>& write,
                       const DurableReplace& how = {});
u32 replaceFileDurably(const std::string& path, std::string_view content,
                       const DurableReplace& how = {});

// Exclusive writer lock on `path` (created empty when missing). Because a replacement changes the
// file's inode, acquire() re-checks after every lock that the name still refers to the locked file,
// so two processes that queue on the same name always serialise.
class FileReplaceLock {
 public:
  FileReplaceLock() = default;
  ~FileReplaceLock();
  FileReplaceLock(const FileReplaceLock&) = delete;
  FileReplaceLock& operator=(const FileReplaceLock&) = delete;

  // 0 or a Win32 error. `createMode` is used only when the file has to be created.
  u32 acquire(const std::string& path, mode_t createMode = 0644);
  // Content of the locked file as it is now; st receives its fstat.
  u32 read(std::string& out, struct stat* st = nullptr) const;
  // Replaces the file with `content` (replaceFileDurably) keeping its owner and mode. The lock
  // stays held on the replaced inode until release() or destruction, which is what makes waiting
  // writers retry on the new file.
  u32 replace(std::string_view content);
  void release();

 private:
  std::string path_;
  int fd_ = -1;
};

// Replaces `path` with `content` under a FileReplaceLock. 0 or a Win32 error.
u32 replaceFileAtomic(const std::string& path, std::string_view content, mode_t createMode = 0644);

// Removes from `folder` the temporary files an interrupted writer left: regular files of this
// account named `prefix` and six more characters (the mkstemp pattern), as replaceFileAtomic
// (prefix "." + name + ".") makes them, and at least minAgeSeconds old (a writer that may still
// be at work keeps its file). The number removed.
u32 removeTempLeftovers(const std::string& folder, const std::string& prefix,
                        u32 minAgeSeconds = 0);

// Creates `dir` and missing parents with `mode`. 0 or a Win32 error.
u32 createDirectories(const std::string& dir, mode_t mode);

}  // namespace plat
