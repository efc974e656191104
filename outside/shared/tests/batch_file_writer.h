// Results batch files for tests: a header of properties, records of message bodies, and the
// validity stamp, each part spoilable on purpose.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "platform/win/byte_order.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"

namespace sharedtest {

class BatchFileWriter {
 public:
  // properties: "name=value" strings each ended by a zero (the final empty string optional).
  explicit BatchFileWriter(const std::string& properties, u32 startTime = 1000,
                           u32 claimedLength = 0) {
    bytes_.assign(24, '\0');
    const u32 key = aSimpleCipherStart();
    put(16, key);
    put(20, claimedLength ? claimedLength : static_cast<u32>(properties.size() + 4));
    std::string plain(4, '\0');
    plat::storeLe32(reinterpret_cast<u8*>(plain.data()), startTime);
    plain += properties;
    aSimpleCipher(reinterpret_cast<u8*>(plain.data()), static_cast<u32>(plain.size()), key);
    bytes_ += plain;
  }

  // One record of length bytes of the body, scrambled.
  BatchFileWriter& record(const MessageBody& body, u32 length) {
    std::string r(8, '\0');
    const u32 key = aSimpleCipherStart();
    plat::storeLe32(reinterpret_cast<u8*>(r.data()), key);
    plat::storeLe32(reinterpret_cast<u8*>(r.data()) + 4, length);
    std::string data(reinterpret_cast<const char*>(body.bytes), length);
    aSimpleCipher(reinterpret_cast<u8*>(data.data()), length, key);
    bytes_ += r + data;
    return *this;
  }
  BatchFileWriter& result(u32 status, const std::string& object, const std::string& virus = "") {
    MessageBody body = MessageBody::request(MSG_OBJECT_RESULT, 380);
    body.setStatus(status);
    body.setText(kResultObjectName, kResultObjectNameSize, object);
    body.setText(kResultVirusName, kResultVirusNameSize, virus);
    return record(body, 380);
  }
  BatchFileWriter& statistics(u32 objects) {
    MessageBody body = MessageBody::request(MSG_TASK_STATISTICS, 104);
    body.setU32(72, objects);
    return record(body, 104);
  }
  BatchFileWriter& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }

  // The file with its stamp.
  std::string bytes() const {
    std::string out = bytes_;
    u8 digest[16];
    aGenerateHash128(out.data(), static_cast<u32>(out.size()), digest);
    std::memcpy(out.data(), digest, sizeof digest);
    return out;
  }

 private:
  void put(size_t at, u32 value) {
    plat::storeLe32(reinterpret_cast<u8*>(bytes_.data()) + at, value);
  }
  std::string bytes_;
};

}  // namespace sharedtest
