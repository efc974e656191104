// The ZIP kit on arbitrary archives: open, every entry's information, extraction of every entry
// under small limits, and the leading bytes of each.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/zipkit/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qn_zipfuzzXXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  const std::string archive = dir + "/in.zip", target = dir + "/out.bin";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  plat::ZipArchive za;
  if (za.open(archive, false) == plat::kZipOk) {
    const plat::ZipLimits limits{1 << 20, 100, 1 << 16};
    for (u64 i = 0; i < za.count() && i < 64; ++i) {
      plat::ZipEntry e;
      if (za.entry(i, e) != plat::kZipOk) continue;
      u64 index = 0;
      za.locate(e.name, index);
      std::string prefix;
      za.readPrefix(i, 64, prefix);
      if (za.extract(i, target, limits) == plat::kZipOk && e.size > limits.maxBytes) std::abort();
    }
  }
  ::unlink(target.c_str());
  ::unlink(archive.c_str());
  return 0;
}
