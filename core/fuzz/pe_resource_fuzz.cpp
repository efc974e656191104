// The definitions file as outside input: the PE resource directory, the resource's header length
// word and the packed tables behind it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/le_bytes.h"
#include "core/pe_resource.h"
#include "core/qdf.h"
#include "core/qdf_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> image(data, size);
  std::span<const u8> v;
  // The result is not used; this call only runs the lookup over the input.
  qn::findPeResource(image, qn::PeResourceId(u16{qn::kRtVersion}), qn::PeResourceId(u16{1}), &v);
  std::span<const u8> r;
  if (qn::findPeResource(image, qn::PeResourceId(QDF_RESOURCE_TYPE),
                         qn::PeResourceId(u16{QDF_RESOURCE_ID}), &r) != 0 ||
      r.size() < 4)
    return 0;
  u32 h = qn::le::rd16(r.data() + 2);
  // At least 4 bytes are present here, so the subtraction cannot wrap; the lower bound keeps the
  // four bytes at kHdrPairPacked inside the header.
  if (h > r.size() - 4 || h < qn::qdf::kHdrPairPacked + 4) return 0;
  // A copy, since the input is const and the decoder takes a writable buffer.
  std::vector<u8> hdr(r.begin() + 4, r.begin() + 4 + h);
  orxDecodeQdf(hdr.data(), h, 0);
  u32 kp = qn::le::rd32(hdr.data() + qn::qdf::kHdrKindPacked);
  size_t pos = 4 + h;
  // h was checked against the resource's size, so pos is at most r.size().
  if (kp > r.size() - pos) return 0;
  std::vector<u8> kinds(qn::qdf::kKindTables * qn::qdf::kKindTableSize);
  orxDecompressQdf(kinds.data(), static_cast<u32>(kinds.size()), r.data() + pos, kp, nullptr);
  return 0;
}
