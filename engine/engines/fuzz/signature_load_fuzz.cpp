// The signature engine's loader over damaged definitions files: the input is a whole definitions
// module; whatever resource it holds must load or be refused, and a loaded engine must scan and
// list without reading outside its memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pe_resource.h"
#include "core/qdf.h"
#include "engine/engines/signature_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> resource;
  if (qn::findPeResource({data, size}, QDF_RESOURCE_TYPE, QDF_RESOURCE_ID, &resource) != 0) {
    resource = {data, size};
  }
  SignatureEngine engine;
  if (engine.load(resource) != 0) return 0;
  static const std::vector<u8> object = [] {
    std::vector<u8> v(20000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<u8>(i * 131 + (i >> 7));
    return v;
  }();
  ObjectView view;
  view.viewBase = object.data();
  view.viewEnd = object.data() + object.size();
  ScanResultBlock result;
  engine.scan(view, &result, 0);
  engine.scan(view, &result, kScanWholeObject | kScanAllKinds);
  std::vector<SVirusInfo> list(engine.virusCount());
  engine.listViruses(static_cast<u32>(list.size()), list.data());
  return 0;
}
