// The resource compiler on hostile scripts: a script compiles to an image the reader accepts, or
// is refused with an error and a line inside the script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/rc/resource_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  std::vector<u8> image;
  qn::rc::ScriptError err;
  if (qn::rc::compileScript(script, image, err)) {
    plat::ResImage r;
    if (r.open(image) != 0) __builtin_trap();
  } else {
    if (err.message.empty() || err.line < 0) __builtin_trap();
  }
  return 0;
}
