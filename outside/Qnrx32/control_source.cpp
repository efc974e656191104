/*
 * Decodes the monitor's reply block into ProviderState records, copying each name so the result
 * does not depend on the block.
 */
#include "outside/Qnrx32/control_source.h"

#include <cstring>

#include "outside/Qnrx32/monitor.h"
#include "platform/win/byte_order.h"

namespace qnrx32 {

bool parseProviderInfo(const u8* block, size_t size, u32 count, std::vector<ProviderState>& out) {
  out.clear();
  if (count == 0) return true;
  // Dividing avoids an overflow of count times the record size; spare bytes are ignored.
  if (!block || size / kProviderInfoSize < count) return false;
  constexpr size_t kNameField = kProviderInfoSize - 8;
  for (u32 i = 0; i < count; ++i) {
    const u8* r = block + static_cast<size_t>(i) * kProviderInfoSize;
    ProviderState p;
    p.id = plat::loadLe32(r);
    p.state = plat::loadLe32(r + 4);
    const char* name = reinterpret_cast<const char*>(r + 8);
    // A name that fills its field has no terminator.
    p.name.assign(name, ::strnlen(name, kNameField));
    out.push_back(std::move(p));
  }
  return true;
}

}  // namespace qnrx32
