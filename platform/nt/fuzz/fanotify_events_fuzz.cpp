// The event stream of a notification group, as a read() returns it. The descriptors in the
// records are not real; none is closed.
#include <vector>

#include "platform/nt/fanotify.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<plat::AccessEvent> events;
  plat::parseAccessEvents(std::span<const u8>(data, size), events);
  return 0;
}
