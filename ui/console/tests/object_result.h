// A MSG_OBJECT_RESULT body of session 7 as the console's tests feed it to the store.
#pragma once
#include <cstring>
#include <string>

#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace console::test {

inline MessageBody objectResult(const std::string& name, u32 status = RC_VIRUS_FOUND, u32 value = 0,
                                const char* virus = "EICAR") {
  MessageBody b{};
  b.setId(MSG_OBJECT_RESULT);
  b.setStatus(status);
  b.setSession(7);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  b.setU32(kResultValue316, value);
  std::memcpy(b.bytes + kResultVirusName, virus, std::strlen(virus) + 1);
  return b;
}

}  // namespace console::test
