// PKLite: the first byte picks a row (tiny, small, large, with or without extra compression), the
// rest is the packed stream with its relocation table.
#include "plugins/unpack/fuzz/exe_decoders_fuzz.h"
#include "testing/exe_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int rows[] = {0, 1, 2, 8, 13, 18, 21};
  const int row = rows[data[0] % (sizeof rows / sizeof rows[0])];
  unpackStub(
      exetest::pkliteFile(row, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
  return 0;
}
