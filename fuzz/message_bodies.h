// Inputs of the message-handler targets: a run of message bodies, each led by one byte that the
// target reads as it likes (which message, whose session). Every body is a whole heap block of
// kMessageBodySize bytes (a short input is zero-filled), so a read past a field's end is caught.
#pragma once
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/message.h"

namespace qnfuzz {

// The next body and its lead byte; null when the input is used up.
inline std::unique_ptr<MessageBody> nextBody(Reader& in, uint8_t& lead) {
  if (in.empty()) return nullptr;
  lead = in.byte();
  auto body = std::make_unique<MessageBody>();
  std::memset(body->bytes, 0, kMessageBodySize);
  const std::string bytes = in.bytes(kMessageBodySize);
  std::memcpy(body->bytes, bytes.data(), bytes.size());
  return body;
}

// One body of a seed, after its lead byte.
inline std::string bodyChunk(uint8_t lead, const MessageBody& b) {
  std::string out(1, static_cast<char>(lead));
  out.append(reinterpret_cast<const char*>(b.bytes), kMessageBodySize);
  return out;
}

}  // namespace qnfuzz
