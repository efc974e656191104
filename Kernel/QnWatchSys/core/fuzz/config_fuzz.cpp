// A configuration block arrives from the control socket; the first byte picks which list a name
// test reads, the rest is the block (padded or cut to its size) followed by a name.
#include <cstring>
#include <vector>

#include "Kernel/QnWatchSys/core/name_tests.h"
#include "Kernel/QnWatchSys/core/watch_config.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  qnwatch::parseWatchConfig(std::span<const u8>(data, size));  // any size: refused or read
  std::vector<u8> block(qnrx::kStandardConfigSize);
  if (size) std::memcpy(block.data(), data, std::min<size_t>(size, block.size()));
  auto c = qnwatch::parseWatchConfig(block);
  if (!c) return 0;
  std::string name;
  if (size > block.size())
    name.assign(reinterpret_cast<const char*>(data) + block.size(), size - block.size());
  qnwatch::TestedName n{name, name};
  qnwatch::QnWatchNameMatches(n, &c->scannedExtensions, &c->exceptions);
  qnwatch::QnWatchNameMatches(n, &c->blockedExtensions, nullptr);
  return 0;
}
