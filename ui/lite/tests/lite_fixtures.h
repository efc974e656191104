// Message bodies and findings for QnLite's tests.
#pragma once
#include <cstring>
#include <string>

#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/lite/found_list.h"

namespace litetest {

inline void putText(MessageBody& b, u32 offset, const std::string& text) {
  std::memcpy(b.bytes + offset, text.data(), text.size());
}

// A MSG_OBJECT_RESULT: a virus (status RC_VIRUS_FOUND) with its name, or another status.
inline MessageBody objectResult(const std::string& object, u32 status,
                                const std::string& virus = "", u32 value316 = 0) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380);
  b.setStatus(status);
  putText(b, kResultObjectName, object);
  putText(b, kResultVirusName, virus);
  b.setU32(kResultValue316, value316);
  return b;
}

inline MessageBody fileActionReply(const std::string& object, u32 status) {
  MessageBody b = MessageBody::request(MSG_FILE_ACTION, 600);
  b.setStatus(status);
  putText(b, kFileActionPath, object);
  return b;
}

// A copy of a finding as the list would show it.
inline FoundRow row(const std::string& object, u32 flags, u32 status = 0, u32 value316 = 0,
                    const std::string& virus = "", const std::string& target = "") {
  FoundRow r;
  std::memcpy(r.item.name, object.data(), object.size());
  std::memcpy(r.item.data, virus.data(), virus.size());
  r.item.flags = flags;
  r.item.status = status;
  r.item.value316 = value316;
  r.moveTarget = target;
  return r;
}

}  // namespace litetest
