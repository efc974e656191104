// The event stream of an FID-mode notification group (renames, moves, deletes), as a read()
// returns it. Seeds: make_name_corpus.py.
#include <vector>

#include "platform/nt/name_notices.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<plat::NameEvent> events;
  plat::parseNameEvents(std::span<const u8>(data, size), events);
  return 0;
}
