// The monitor's server link on hostile deliveries. QnLink is played here: each request the link
// sends is answered, on the caller's thread, with the bodies the input gives (another tag, another
// message or a wanted one), then with a closing answer, so no exchange waits for its time-out.
// Input: exchanges, each led by a byte (low two bits: join, property or feed; the next three: how
// many bodies), then per body a lead byte (low two bits pick the message, bit 7 keeps the tag of
// the request) and up to 1584 bytes. The link must take the first wanted answer of its own tag,
// read the property within its field, and call an object infected when any result of the feed
// said so.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/link/qnlink.h"
#include "fuzz/fuzz_support.h"
#include "outside/Qnrx32/server_link.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kMessages[] = {MSG_LOGIN_EX, MSG_TASK_PROPERTY, MSG_TASK_OP, MSG_OBJECT_RESULT};

ClnHostCallback gCallback = nullptr;
// The bodies the next request is answered with (their tags still to be set), and the closing one.
std::vector<std::pair<bool, MessageBody>> gAnswers;
MessageBody gClosing;

u32 answer(u32 tag) {
  for (auto& [ownTag, body] : gAnswers) {
    if (ownTag)
      body.setTag(tag);
    else if (body.tag() == tag)
      body.setTag(tag ^ 0x80000000u);
    if (gCallback) gCallback(body.bytes);
  }
  gClosing.setTag(tag);
  if (gCallback) gCallback(gClosing.bytes);
  return 0;
}

// One exchange of a seed: the op byte and its bodies (lead byte, body).
std::string exchange(u8 kind, const std::vector<std::pair<u8, MessageBody>>& bodies) {
  std::string out(1, static_cast<char>(kind | bodies.size() << 2));
  for (const auto& [lead, b] : bodies) {
    out.push_back(static_cast<char>(lead));
    out.append(reinterpret_cast<const char*>(b.bytes), kMessageBodySize);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    MessageBody login = MessageBody::request(MSG_LOGIN_EX, 64);
    login.setSession(0x4E000002);
    MessageBody refused = login;
    refused.setStatus(5);
    MessageBody property = MessageBody::request(MSG_TASK_PROPERTY, 556);
    property.setText(kPropertyValue, kPropertyValueSize, "Standard;Qnrx");
    MessageBody member = MessageBody::request(MSG_OBJECT_RESULT, 400);
    member.setStatus(RC_VIRUS_FOUND);
    member.setU32(kResultFlags, kResultMember);
    MessageBody object = MessageBody::request(MSG_OBJECT_RESULT, 400);
    MessageBody busy = MessageBody::request(MSG_TASK_OP, 64);
    busy.setStatus(plat::kErrSharingViolation);
    MessageBody failed = busy;
    failed.setStatus(34505);
    const std::string seeds[] = {
        exchange(0, {{0x80, login}}) + exchange(1, {{0x81, property}}),
        exchange(0, {{0x00, login}, {0x80, refused}}) + exchange(1, {{0x80, login}}),
        exchange(2, {{0x82, busy}, {0x83, member}, {0x83, object}}),
        exchange(3, {{0x03, member}, {0x82, failed}}) + exchange(2, {{0x83, object}}),
    };
    int i = 0;
    for (const std::string& s : seeds)
      qnfuzz::writeFile(dir / ("exchanges" + std::to_string(++i)), s.data(), s.size());
  });
  return 0;
}

u32 clnStart(ClnHostCallback callback) {
  gCallback = callback;
  return 0;
}
u32 clnStop() {
  gCallback = nullptr;
  return 0;
}
u32 clnLoginEx(u32 tag, u32) { return answer(tag); }
u32 clnLogout(u32, u32, u32) { return 0; }
u32 clnGetProperty(u32 tag, u32, u32, const char*) { return answer(tag); }
u32 clnFeedTask(u32 tag, u32, u32, const char*) { return answer(tag); }
// The file actions are not exercised here: they only send.
u32 clnFileDelete(u32, u32, const char*, u32, u32, u32) { return 0; }
u32 clnFileMove(u32, u32, const char*, const char*, u32, u32, u32) { return 0; }
u32 clnFileRepair(u32, u32, const char*, const char*, u32, u32, u32, u32, u32) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnfuzz::Reader in{data, size};
  qnrx32::LinkServer link;
  if (link.start() != 0) std::abort();
  for (int exchanges = 0; !in.empty() && exchanges < 16; ++exchanges) {
    const u8 op = in.byte();
    const int kind = op & 3;
    gAnswers.clear();
    for (int n = (op >> 2) & 7; n > 0 && !in.empty(); --n) {
      const u8 lead = in.byte();
      MessageBody b{};
      const std::string bytes = in.bytes(kMessageBodySize);
      std::memcpy(b.bytes, bytes.data(), bytes.size());
      b.setId(kMessages[lead & 3]);
      gAnswers.emplace_back((lead & 0x80) != 0, b);
    }
    // What the link must make of them: the first wanted body of its own tag (the request's).
    const MessageBody* first = nullptr;
    bool infected = false;
    for (const auto& [ownTag, b] : gAnswers) {
      if (!ownTag || first) continue;
      const u32 id = b.id();
      if (kind == 0 && id == MSG_LOGIN_EX) first = &b;
      if (kind == 1 && id == MSG_TASK_PROPERTY) first = &b;
      if (kind >= 2 && id == MSG_TASK_OP && b.status() != 0 &&
          b.status() != plat::kErrSharingViolation)
        first = &b;
      if (kind >= 2 && id == MSG_OBJECT_RESULT) {
        infected = infected || b.status() == RC_VIRUS_FOUND;
        if ((b.u32At(kResultFlags) & kResultMember) == 0) first = &b;
      }
    }
    gClosing = MessageBody::request(kind == 0   ? MSG_LOGIN_EX
                                    : kind == 1 ? MSG_TASK_PROPERTY
                                                : MSG_OBJECT_RESULT,
                                    32);
    gClosing.setSession(0x51);
    gClosing.setText(kPropertyValue, kPropertyValueSize, "closing");
    const MessageBody& taken = first ? *first : gClosing;
    if (kind == 0) {
      u32 joined = 0;
      const u32 rc = link.join(7, joined);
      const u32 want = taken.status() ? taken.status() : taken.session() ? 0 : 5;
      if (rc != want || joined != (taken.status() ? 0 : taken.session())) std::abort();
      link.leave(joined);
    } else if (kind == 1) {
      std::string value;
      const u32 rc = link.property(7, 9, "Uses_Qnrx", value);
      if (rc != taken.status() ||
          value !=
              (rc ? std::string() : std::string(taken.text(kPropertyValue, kPropertyValueSize))))
        std::abort();
    } else {
      qnrx32::Finding found;
      const u32 rc = link.feed(7, 9, "/srv/share/file", 1, found);
      if (rc != (infected ? RC_VIRUS_FOUND : taken.status())) std::abort();
    }
  }
  link.stop();
  return 0;
}
