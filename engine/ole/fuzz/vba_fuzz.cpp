// The VBA engine over hostile PowerPoint documents: the persist walk, the inflated project's
// tables and the p-code of its modules.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ole/vba_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<u8> doc(data, data + size);
  qn::ole::VbaSession session;
  ScanResultBlock result;
  qn::ole::vbaScan(doc.data(), doc.size(), session, &result);
  return 0;
}
