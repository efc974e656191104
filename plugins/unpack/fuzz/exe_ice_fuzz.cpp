// Ice: the first two bytes are the count of encoded bytes as the header gives it (so it may
// disagree with the data), the rest the encoded bytes.
#include "fuzz/fuzz_support.h"
#include "plugins/unpack/fuzz/exe_decoders_fuzz.h"
#include "testing/exe_encoders.h"

// Seeds: programs of several shapes through the test packer's encoder (runs of every length up to
// its longest, escaped 0xD5 bytes, short and long tails), with the count their header gives.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    std::string mixed;
    for (int i = 0; i < 600; ++i) mixed += static_cast<char>(i % 7 == 0 ? 0xD5 : i * 13);
    std::string runs;
    for (int n = 1; n <= 260; n += 37) runs += std::string(static_cast<size_t>(n), 'a' + n % 26);
    std::string code;
    for (int i = 0; i < 2000; ++i)
      code += static_cast<char>("\xB4\x09\xCD\x21\x90\x90\x90\x90"[i % 8]);
    const std::string plains[] = {"abc", std::string(4, '\0'),  mixed, runs,
                                  code,  std::string(9000, 'z')};
    int n = 0;
    for (const std::string& plain : plains) {
      const std::string encoded = exetest::iceEncode(plain);
      std::string input(2, '\0');
      input[0] = static_cast<char>((encoded.size() + 52) & 0xFF);
      input[1] = static_cast<char>(((encoded.size() + 52) >> 8) & 0xFF);
      input += encoded;
      qnfuzz::writeFile(dir / ("program" + std::to_string(++n)), input.data(), input.size());
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string file =
      exetest::iceFile(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  exetest::putWord(file, 6, data[0] | data[1] << 8);
  unpackStub(file);
  return 0;
}
