// CRC-32 throughput on 64 MiB against zlib's crc32.
#include <zlib.h>

#include "bench/throughput.h"
#include "core/checksums.h"

// Times two CRC-32 routines over one shared buffer and hands both figures to a single report.
int main() {
  const size_t kSize = size_t{64} << 20;
  auto data = qnbench::sampleData(kSize);
  // Volatile, so the compiler has to keep the checksum calls, whose results nothing else reads.
  volatile u32 sink = 0;
  auto ours = qnbench::bestThroughput(kSize, 7, [&] {
    sink = sink + aGenerateCRC(data.data(), static_cast<u32>(data.size()));
  });
  auto zlib = qnbench::bestThroughput(kSize, 7, [&] {
    sink = sink + static_cast<u32>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  });
  qnbench::report("CRC-32", "zlib", ours, zlib, 0.9);
  return 0;
}
