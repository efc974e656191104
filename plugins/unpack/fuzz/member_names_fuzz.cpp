// Member-name handling on arbitrary text: the member part of a virtual name read as a mail
// marker, a ZIP alias, a MAPI store item and a nested name; what the parsers give back must lie
// inside the input, and every name the module makes reads back to what it was made from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/unpack/member_names.h"

using namespace unpack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MailMemberRef mail;
  parseMailMemberName(text, mail);
  ZipAliasRef alias;
  bool wellFormed = false;
  parseZipAlias(text, alias, wellFormed);
  NestedRef nested;
  if (parseNestedName(text, nested) == NestedParse::Nested) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (nested.outer.data() < begin || nested.outer.data() + nested.outer.size() > end ||
        (nested.innerPack && nested.inner.data() + nested.inner.size() > end))
      std::abort();
  }
  std::string_view container, part;
  const std::string c = text.substr(0, text.find('\0'));
  for (i32 off : {-1, 0, 1, static_cast<i32>(c.size() / 2), static_cast<i32>(c.size())})
    if (splitVirtualName(c.c_str(), off, container, part) &&
        container.size() + part.size() + 1 != c.size())
      std::abort();

  // Made names read back.
  const size_t half = size / 2;
  const std::string outer = text.substr(0, half), inner = text.substr(half);
  if (!outer.empty() && !inner.empty()) {
    const std::string made = nestedMemberName(outer, 17, inner);
    if (parseNestedName(made, nested) != NestedParse::Nested || nested.outer != outer ||
        nested.inner != inner || nested.innerPack != 17)
      std::abort();
  }
  const MailMemberRef ref{size * 977u, size, (size & 1) != 0};
  const std::string name = mailMemberName(ref, text, kMemberNameMax);
  if (name.size() > kMemberNameMax || !parseMailMemberName(name, mail) ||
      mail.containerSize != ref.containerSize || mail.offset != ref.offset ||
      mail.uuencoded != ref.uuencoded || name.find('/', 3) != std::string::npos)
    std::abort();
  const std::string aliasName = zipAliasName(ZipAliasRef{size, 0xDEADBEEF}, text, kMemberNameMax);
  if (!parseZipAlias(aliasName, alias, wellFormed) || !wellFormed || alias.index != size ||
      alias.crc != 0xDEADBEEF)
    std::abort();
  MapiMemberRef mapi;
  if (parseMapiMemberName(text, mapi) && !mapi.attachment.empty() &&
      (mapi.attachment.data() < text.data() ||
       mapi.attachment.data() + mapi.attachment.size() > text.data() + text.size()))
    std::abort();
  const std::string component = mapiNameComponent(outer);
  const std::string mapiName = mapiMemberName(component, static_cast<u32>(size * 2654435761u),
                                              mapiNameComponent(inner), kMemberNameMax);
  if (mapiName.size() > kMemberNameMax || !parseMapiMemberName(mapiName, mapi) ||
      mapi.messageId != static_cast<u32>(size * 2654435761u))
    std::abort();
  return 0;
}
