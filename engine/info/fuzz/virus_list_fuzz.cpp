// The shared virus list as a reader finds it: any bytes, any header count.
#include <cstddef>
#include <cstdint>

#include "protocol/virus_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VirusListView view;
  if (!view.parse(data, size)) return 0;
  volatile size_t sink = view.majorVersion() + view.minorVersion() + view.date().size();
  for (u32 i = 0; i <= view.count(); ++i) {
    VirusListRecord r;
    if (view.record(i, r)) sink = sink + r.name.size() + r.attribute1 + r.engine;
  }
  (void)sink;
  return 0;
}
