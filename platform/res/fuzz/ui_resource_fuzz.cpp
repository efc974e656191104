// The UI resource decoders on hostile bytes: the first byte picks the kind, the rest is the entry.
// Whatever decodes must encode again to the same bytes; BMP headers are only read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/res/ui_resource.h"

namespace {

template <typename T, typename Decode, typename Encode>
void roundTrip(std::span<const u8> data, Decode decode, Encode encode) {
  T value;
  if (decode(1, data, value) != 0) return;
  std::string again;
  if (!encode(value, again) || again.size() != data.size() ||
      std::memcmp(again.data(), data.data(), data.size()) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const u8> entry(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      roundTrip<plat::DialogTemplate>(entry, plat::decodeDialog, plat::encodeDialog);
      break;
    case 1:
      roundTrip<plat::MenuTemplate>(entry, plat::decodeMenu, plat::encodeMenu);
      break;
    case 2:
      roundTrip<plat::AcceleratorTable>(entry, plat::decodeAccelerators, plat::encodeAccelerators);
      break;
    case 3:
      roundTrip<plat::ToolbarTemplate>(entry, plat::decodeToolbar, plat::encodeToolbar);
      break;
    case 4:
      roundTrip<plat::ImageGroup>(entry, plat::decodeImageGroup, plat::encodeImageGroup);
      break;
    case 6: {
      plat::BitmapInfo info;
      plat::readBitmapInfo(entry, info);
      break;
    }
    default:
      roundTrip<plat::DialogInit>(entry, plat::decodeDialogInit, plat::encodeDialogInit);
      break;
  }
  return 0;
}
