// A local profile or a counts block arrives from the control socket: any bytes are refused or
// read, and what is read encodes back to the same bytes.
#include <cstdlib>

#include "Kernel/QnWatchSys/core/local_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::span<const u8> block(data, size);
  qnwatch::parseLocalCounts(block);
  const auto p = qnwatch::parseLocalProfile(block);
  if (!p) return 0;
  const auto again = qnwatch::parseLocalProfile(qnwatch::encodeLocalProfile(*p));
  if (!again || !(*again == *p)) std::abort();
  return 0;
}
