#include "core/version_info.h"

#include "core/le_bytes.h"
#include "core/pe_resource.h"
#include "platform/win/win_error.h"

namespace {

// VS_VERSIONINFO: u16 length, u16 value length, u16 type, "VS_VERSION_INFO\0" in UTF-16, padding
// to 4 bytes, then the fixed block that starts with its signature.
constexpr u32 kFixedInfo = 40;
constexpr u32 kFixedInfoSize = 52;
constexpr u32 kFixedSignature = 0xFEEF04BDu;

}  // namespace

u32 aGetVersionNumber(const char* file, u32 fileVersion, u32* high, u32* low) {
  try {
    if (!file) return plat::kErrInvalidParameter;
    qn::PeDataFile module;
    if (u32 rc = module.load(file)) return rc;
    std::span<const u8> v;
    if (u32 rc = module.find(qn::PeResourceId(qn::kRtVersion), qn::PeResourceId(u16{1}), &v))
      return rc;
    if (v.size() < kFixedInfo + kFixedInfoSize || qn::le::rd32(v, kFixedInfo) != kFixedSignature)
      return qn::kErrResourceTypeNotFound;
    u32 at = kFixedInfo + (fileVersion ? 8 : 16);
    if (high) *high = qn::le::rd32(v, at);
    if (low) *low = qn::le::rd32(v, at + 4);
    return 0;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
