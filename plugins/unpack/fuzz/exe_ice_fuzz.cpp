// Ice: the first two bytes are the count of encoded bytes as the header gives it (so it may
// disagree with the data), the rest the encoded bytes.
#include "plugins/unpack/fuzz/exe_decoders_fuzz.h"
#include "plugins/unpack/tests/exe_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string file =
      exetest::iceFile(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  exetest::putWord(file, 6, data[0] | data[1] << 8);
  unpackStub(file);
  return 0;
}
