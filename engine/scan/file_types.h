// The InclFileTypes patterns of a scan job: which names a task with FlagsFile 0x10 scans by their
// extension. Built once from the task's TAB-separated list of extensions, then only read.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

// What a file's bytes say it is, whatever its name: on Linux programs and documents rarely carry
// the extensions the file types were once told by.
enum class ContentKind {
  kProgram,   // ELF, a "#!" script, an MZ/PE image
  kDocument,  // an OLE2 compound file, an OOXML or OpenDocument package, a PDF
  kArchive,   // any other ZIP
  kOther,
};
ContentKind contentKindOf(const u8* bytes, size_t size);

class FileTypePatterns {
 public:
  // "exe\tcom\tdo?" gives the plain list ".exe.com." and the wildcard entry "do?".
  void build(std::string_view inclFileTypes);
  // Whether the extension of the name's last component (after its last '/' or '\') is listed, in
  // any case. A name without a folder part, or without an extension, never matches.
  bool matches(std::string_view name) const;

  const std::string& plain() const { return plain_; }
  const std::vector<std::string>& wildcards() const { return wildcards_; }

 private:
  std::string plain_;  // lower case, each extension between dots: ".exe.com."
  std::vector<std::string> wildcards_;
};
