// QnResi32's command line on arbitrary words (ended by zero bytes): a password written on it is
// never kept, and a server text read as an address reads the same once written out again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/resident/resident_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::resident;
  const auto words = qnfuzz::words(data, size);
  const ResidentArgs a = parseCommandLine(words);
  if (!a.password.empty()) std::abort();
  u8 address[4];
  if (serverAddress(a.server, address)) {
    const std::string text = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                             std::to_string(address[2]) + "." + std::to_string(address[3]);
    u8 again[4];
    if (!serverAddress(text, again) || std::memcmp(address, again, 4) != 0) std::abort();
  }
  return 0;
}
