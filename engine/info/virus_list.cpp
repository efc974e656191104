/*
 * Collects the engines' virus records in a private vector, then lays them out little-endian behind
 * the definitions header in a shared mapping. The mapping is published only once it is filled, and
 * is held until clear() or the destructor zeroes it. A publish that fails leaves no list and a
 * count of 0.
 */
#include "engine/info/virus_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"

namespace qn::info {

u32 VirusListPublisher::publish(const u8* header, EngineTable& engines) {
  clear();
  try {
    u32 total = 0;
    engines.EnginesVirusCount(&total);
    std::vector<SVirusInfo> records(total);
    u32 filled = 0;
    if (total) engines.EnginesListViruses(records.data(), total, &filled);
    auto mapping = plat::SharedMapping::createOwned(kVirusListName, virusListSize(total), 0640);
    if (!mapping) return plat::getLastError();
    u8* p = static_cast<u8*>(mapping->data());
    std::memcpy(p, header, kVirusListHeaderSize);
    // The field holds 16 bits, so 70000 records are announced as 65535.
    plat::storeLe16(p + kVirusListCount, static_cast<u16>(std::min<u32>(filled, 0xFFFF)));
    for (u32 i = 0; i < filled; ++i) {
      u8* r = p + kVirusListHeaderSize + static_cast<size_t>(i) * kVirusListRecordSize;
      const SVirusInfo& v = records[i];
      plat::storeLe32(r + kVirusRecordEngine, v.engine);
      plat::storeLe32(r + kVirusRecordIndex, v.index);
      r[kVirusRecordAttribute1] = v.attribute1;
      r[kVirusRecordAttribute2] = v.attribute2;
      // The engine's name field may lack its end: the list's always has one.
      std::memcpy(r + kVirusRecordName, v.name, kVirusRecordNameSize - 1);
      r[kVirusRecordName + kVirusRecordNameSize - 1] = 0;
    }
    mapping->publish();
    mapping_ = std::move(mapping);
    count_ = filled;
    return 0;
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  }
}

void VirusListPublisher::clear() {
  if (!mapping_) return;
  // Zeroing has to come before the reset, which gives up the pointer; the trailer at the end is
  // left as it is.
  std::memset(mapping_->data(), 0, mapping_->size() - kVirusListTrailerSize);
  mapping_.reset();
  count_ = 0;
}

}  // namespace qn::info
