// The InclFileTypes patterns of a scan job: which names a task with FlagsFile 0x10 scans by their
// extension. Built once from the task's TAB-separated list of extensions, then only read.
#pragma once
#include <string>
#include <string_view>
#include <vector>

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
