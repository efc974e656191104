// The log reader over hostile files: framing, lengths, stamps and every record kind's fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "maint/logdump/log_dump.h"

// Uses the input twice: first as an unscrambled record body, which reaches the field parsing
// without a valid frame, then as a whole log file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  qn::logdump::LogDumpFormatRecord(data, static_cast<u32>(size));
  int fd = memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  // Opening this path gives a new descriptor at offset 0, although the write left fd at its end.
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  const char* argv[] = {"QnLogDump", name.c_str()};
  qn::logdump::LogDumpMain(2, argv, sink);
  ::close(fd);
  return 0;
}
