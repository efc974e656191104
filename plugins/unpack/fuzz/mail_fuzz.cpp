// The mail parser on arbitrary bytes: recognition, listing, extraction of every member and the
// spans that deletion and repair would overwrite, which must lie inside the message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/unpack/mail_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  unpack::MemorySource source(text);
  unpack::looksLikeMail(source);
  std::vector<unpack::MailMember> members;
  unpack::listMailMembers(source, [&](const unpack::MailMember& m) {
    if (m.offset >= size && size > 0) std::abort();
    if (members.size() < 64) members.push_back(m);
  });
  for (const auto& m : members) {
    std::string out;
    unpack::StringSink sink(out, 1 << 20, 34602);
    unpack::extractMailMember(source, m.offset, m.uuencoded, sink);
    unpack::MemberSpan span;
    if (unpack::findMemberSpan(source, m.offset, m.uuencoded, span) == 0 &&
        (span.start > span.end || span.end > size))
      std::abort();
  }
  return 0;
}
