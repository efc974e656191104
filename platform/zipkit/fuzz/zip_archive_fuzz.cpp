// The ZIP kit on arbitrary archives: open, the information of every entry the central directory
// declares, lookup by name, and extraction of the entries under small limits (up to a budget of
// bytes per input) with their leading bytes.
//
// Properties: every declared entry can be described and none past them; a name looks up an entry
// that exists; an extraction that succeeds wrote exactly the declared size, within the limits.
// The archive and the extracted files live in the process's scratch folder, removed at its end.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/zipkit/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = (qnfuzz::scratch() / "in.zip").string();
  const std::string target = (qnfuzz::scratch() / "out.bin").string();
  qnfuzz::writeFile(archive, data, size);
  plat::ZipArchive za;
  if (za.open(archive, false) == plat::kZipOk) {
    const plat::ZipLimits limits{1 << 20, 100, 1 << 16};
    const u64 count = za.count();
    u64 budget = 8 << 20;
    for (u64 i = 0; i < count; ++i) {
      plat::ZipEntry e;
      if (za.entry(i, e) != plat::kZipOk) std::abort();
      u64 index = 0;
      if (za.locate(e.name, index) == plat::kZipOk && index >= count) std::abort();
      if (budget == 0) continue;
      std::string prefix;
      if (za.readPrefix(i, 64, prefix) == plat::kZipOk && prefix.size() > 64) std::abort();
      if (za.extract(i, target, limits) == plat::kZipOk) {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 || static_cast<u64>(st.st_size) != e.size ||
            e.size > limits.maxBytes)
          std::abort();
        budget = e.size >= budget ? 0 : budget - e.size;
      }
    }
    plat::ZipEntry past;
    if (za.entry(count, past) != plat::kZipIndexRange) std::abort();
  }
  return 0;
}
