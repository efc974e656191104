// A virus list as the scanning server publishes it, for the virus views' tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/named_object.h"
#include "protocol/virus_list.h"

namespace qn::test {

struct VirusRec {
  std::string name;
  u8 a = 0, b = 0;
};

inline std::vector<u8> virusListBytes(const std::vector<VirusRec>& recs) {
  std::vector<u8> bytes(virusListSize(recs.size()));
  plat::storeLe16(bytes.data() + kVirusListCount, static_cast<u16>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) {
    u8* r = bytes.data() + kVirusListHeaderSize + i * kVirusListRecordSize;
    r[8] = recs[i].a;
    r[9] = recs[i].b;
    std::memcpy(r + 10, recs[i].name.data(), std::min<size_t>(recs[i].name.size(), 29));
  }
  return bytes;
}

// Publishes the records under the runtime folder; the list stays while the result lives.
inline std::unique_ptr<plat::SharedMapping> publishViruses(const std::vector<VirusRec>& recs) {
  const std::vector<u8> bytes = virusListBytes(recs);
  auto m = plat::SharedMapping::createOwned(kVirusListName, bytes.size(), 0640);
  if (!m) return nullptr;
  std::memcpy(m->data(), bytes.data(), bytes.size());
  m->publish();
  return m;
}

}  // namespace qn::test
