// The file service over hostile register values (what a segment's code may pass), and the
// segment table of hostile definitions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/segments/file_service.h"
#include "engine/segments/segment_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::seg;
  std::vector<SegmentBytes> triples, pairs;
  readSegments({data, size}, triples, pairs);

  // Calls of 8 bytes each {AH, AL, CX, DX, flags, region}, then the object's bytes.
  const size_t calls = size >= 1 ? std::min<size_t>(data[0], size / 8) : 0;
  const size_t head = 1 + calls * 8;
  if (head > size) return 0;
  std::vector<u8> object(data + head, data + size);
  std::vector<u8> rw(256), ro(64, 0x5A);
  const GuestMemory memory = [&](u32 a, u32 n, bool write) -> u8* {
    if (a >= 0x1000 && u64{a} + n <= 0x1000 + rw.size()) return rw.data() + (a - 0x1000);
    if (!write && a >= 0x2000 && u64{a} + n <= 0x2000 + ro.size()) return ro.data() + (a - 0x2000);
    return nullptr;
  };
  ServiceObject o{object.data(), nullptr, static_cast<u32>(object.size()), 0, 7};
  for (size_t i = 0; i < calls; ++i) {
    const u8* c = data + 1 + i * 8;
    ServiceRegs r;
    r.eax = u32{c[0]} << 8 | (c[1] & 0x7F);
    r.ecx = u32{c[2]} | u32{c[3]} << 8;
    r.edx = (c[7] & 1 ? 0x2000u : 0x1000u) + (u32{c[4]} | u32{c[5]} << 8);
    if (c[1] & 0x80) r.edx = u32{c[4]} | u32{c[5]} << 8;  // a seek's offset word
    r.ebx = c[6] & 1 ? 7 : c[6];
    o.writable = c[6] & 2 ? object.data() : nullptr;
    fileService(r, o, memory);
  }
  return 0;
}
