// The transfer-encoding decoders on arbitrary text, and the round trip of the two encoders: what
// a repair writes decodes back to the bytes it was given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/unpack/mail_codecs.h"

namespace {

std::string decode(u32 (*decoder)(unpack::LineReader&, unpack::ByteSink&), const std::string& t) {
  unpack::MemorySource source(t);
  unpack::LineReader reader(source, 0, unpack::kTextLineMax);
  std::string out;
  unpack::StringSink sink(out, 1 << 22, 34602);
  decoder(reader, sink);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  decode(unpack::decodeBase64, bytes);
  decode(unpack::decodeUu, bytes);
  std::string qp;
  unpack::decodeQpLine(bytes, qp);
  if (decode(unpack::decodeBase64, unpack::encodeBase64Lines(bytes)) != bytes) std::abort();
  if (decode(unpack::decodeUu, "begin 600 x\r\n" + unpack::encodeUuLines(bytes) + "end\r\n") !=
      bytes)
    std::abort();
  if (unpack::encodeBase64Lines(bytes).size() != unpack::base64LinesSize(size)) std::abort();
  if (unpack::blanking(size % 4096).size() != size % 4096) std::abort();
  return 0;
}
