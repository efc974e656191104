// The second start's hand-over record over arbitrary bytes: a record that decodes encodes back to
// the same bytes, and one that does not leaves no words behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "outside/shared/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words{"stale"};
  if (DecodeHandover(bytes, &words) != 0) {
    if (!words.empty()) std::abort();
    return 0;
  }
  if (EncodeHandover(words) != bytes) std::abort();
  return 0;
}
