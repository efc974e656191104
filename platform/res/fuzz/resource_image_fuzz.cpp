// The resource-module reader on hostile bytes: every lookup and every text it finds, formatted as
// the programs format them, stays inside the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/res/format_text.h"
#include "platform/res/resource_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::ResImage img;
  if (img.open(std::span<const u8>(data, size)) != 0) return 0;
  const std::string_view inserts[] = {"one", "two"};
  for (size_t i = 0; i < img.size() && i < 4096; ++i) {
    plat::ResEntry e = img.entry(i);
    plat::ResEntry again;
    if (!img.find(e.type, e.id, again) || again.data.data() != e.data.data()) __builtin_trap();
    plat::FormatSignature sig;
    plat::formatSignature(e.text(), sig);
    plat::formatText(e.text(), {"text", 7u, -3, 'c'});
    plat::formatInsertions(e.text(), inserts);
  }
  plat::ResVersion v;
  img.version(v);
  return 0;
}
