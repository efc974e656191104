// Diet: the first byte picks one of the six variants, the rest is the packed stream.
#include "plugins/unpack/fuzz/exe_decoders_fuzz.h"
#include "testing/exe_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int row = 26 + data[0] % 6;
  unpackStub(
      exetest::dietFile(row, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
  return 0;
}
