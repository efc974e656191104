// LZEXE: the first byte picks the version; the bytes up to the first 0xFE 0xFE pair are the packed
// image, the rest the relocation table.
#include "plugins/unpack/fuzz/exe_decoders_fuzz.h"
#include "testing/exe_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = rest.find("\xFE\xFE");
  const std::string stream = rest.substr(0, cut);
  const std::string table = cut == std::string::npos ? std::string() : rest.substr(cut + 2);
  unpackStub(exetest::lzexeFile(data[0] & 1 ? 25 : 24, stream, {}, 0, 0, 0, 0, &table));
  return 0;
}
