#include "plugins/unpack/member_names.h"

#include <charconv>
#include <cstdio>

namespace unpack {
namespace {

// A decimal number of at most maxDigits digits at the front of s; s moves past it.
bool takeNumber(std::string_view& s, u64& out, size_t maxDigits = 20) {
  size_t n = 0;
  while (n < s.size() && n < maxDigits + 1 && s[n] >= '0' && s[n] <= '9') ++n;
  // The scan goes one digit past the limit, so an overlong run is refused instead of being split
  // in two. On any failure s stays where it was.
  if (n == 0 || n > maxDigits) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + n, out);
  // Twenty digits can still exceed 64 bits; from_chars reports that as an error.
  if (ec != std::errc() || p != s.data() + n) return false;
  s.remove_prefix(n);
  return true;
}

bool takeText(std::string_view& s, std::string_view text) {
  if (s.substr(0, text.size()) != text) return false;
  s.remove_prefix(text.size());
  return true;
}

std::string cleaned(std::string_view name, size_t maxLen) {
  std::string out;
  for (char c : name.substr(0, maxLen)) {
    const bool bad = static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7F;
    out.push_back(bad ? '_' : c);
  }
  return out;
}

// The longest prefix of s within maxLen bytes that does not end inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, size_t maxLen) {
  if (s.size() <= maxLen) return s;
  // s[n] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: "a" plus a two-byte character, cut at 2, leaves just "a".
  size_t n = maxLen;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string mapiNameComponent(std::string_view text, size_t maxLen) {
  std::string out(utf8Prefix(text, maxLen));
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '?' || c == '*') c = '_';
  }
  return out;
}

std::string mapiMemberName(std::string_view path, u32 messageId, std::string_view attachment,
                           size_t maxLen) {
  char marker[24];
  std::snprintf(marker, sizeof marker, "\\??%08x??", messageId);
  const std::string_view att = utf8Prefix(attachment, kMapiAttachmentNameMax);
  // The path alone gives way to maxLen, since the id and attachment are needed to find the member.
  // The marker takes 13 bytes, so with attachment "a.txt" the tail is 13 + 1 + 5 = 19.
  const size_t tail = std::char_traits<char>::length(marker) + (att.empty() ? 0 : 1 + att.size());
  std::string out(utf8Prefix(path, maxLen > tail ? maxLen - tail : 0));
  out += marker;
  if (!att.empty()) out.append("\\").append(att);
  return out;
}

bool parseMapiMemberName(std::string_view s, MapiMemberRef& out) {
  out = MapiMemberRef{};
  const size_t open = s.find("??");
  if (open == std::string_view::npos) return false;
  s.remove_prefix(open + 2);
  size_t n = 0;
  u32 id = 0;
  // Up to nine digits are read so that a ninth is noticed and refused below. Only lower-case hex
  // is accepted, as the builder writes it.
  for (; n < s.size() && n < 9; ++n) {
    const char c = s[n];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) break;
    id = id << 4 | static_cast<u32>(v);
  }
  if (n == 0 || n > 8) return false;
  s.remove_prefix(n);
  if (!takeText(s, "??")) return false;
  out.messageId = id;
  if (s.empty()) return true;
  // A separator with nothing after it is refused; a name without an attachment has to end at the
  // marker.
  if (s[0] != '\\' || s.size() == 1) return false;
  out.attachment = s.substr(1);
  return true;
}

std::string mailMemberName(const MailMemberRef& ref, std::string_view fileName, size_t maxLen) {
  char marker[64];
  std::snprintf(marker, sizeof marker, ref.uuencoded ? "??%llu_%llu_??\\" : "??%llu_%llu??\\",
                static_cast<unsigned long long>(ref.containerSize),
                static_cast<unsigned long long>(ref.offset));
  std::string out = marker;
  if (fileName.empty()) fileName = "BadName";
  // Only the file name is shortened; the marker stays whole even when it alone exceeds maxLen.
  if (out.size() < maxLen) out += cleaned(fileName, maxLen - out.size());
  return out;
}

bool parseMailMemberName(std::string_view s, MailMemberRef& out) {
  out = MailMemberRef{};
  if (!takeText(s, "??") || !takeNumber(s, out.containerSize) || !takeText(s, "_") ||
      !takeNumber(s, out.offset))
    return false;
  if (takeText(s, "_??"))
    out.uuencoded = true;
  else if (!takeText(s, "??"))
    return false;
  // The file name after the marker is not checked, as size and offset alone identify the member.
  return s.empty() || s[0] == '\\';
}

std::string zipAliasName(const ZipAliasRef& ref, std::string_view entryName, size_t maxLen) {
  char marker[64];
  std::snprintf(marker, sizeof marker, "??Z%llu_%08x??\\",
                static_cast<unsigned long long>(ref.index), ref.crc);
  std::string out = marker;
  // The name after the marker is only shown: separators as '\', nothing else that could mislead.
  for (char c : entryName) {
    if (out.size() >= maxLen) break;
    const bool bad = static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7F;
    out.push_back(c == '/' ? '\\' : bad ? '_' : c);
  }
  return out;
}

bool parseZipAlias(std::string_view s, ZipAliasRef& out, bool& wellFormed) {
  out = ZipAliasRef{};
  wellFormed = false;
  if (s.substr(0, 2) != "??") return false;
  u64 crc = 0;
  if (!takeText(s, "??Z") || !takeNumber(s, out.index) || !takeText(s, "_")) return true;
  if (s.size() < 8) return true;
  // All eight characters must be hex digits, hence the check that parsing stopped exactly at the
  // eighth.
  auto [p, ec] = std::from_chars(s.data(), s.data() + 8, crc, 16);
  if (ec != std::errc() || p != s.data() + 8) return true;
  s.remove_prefix(8);
  if (!takeText(s, "??") || !(s.empty() || s[0] == '\\')) return true;
  out.crc = static_cast<u32>(crc);
  wellFormed = true;
  return true;
}

std::string nestedMemberName(std::string_view outer, u32 innerPack, std::string_view inner) {
  std::string out =
      "?\?>" + std::to_string(outer.size()) + "_" + std::to_string(innerPack) + "??\\";
  out.append(outer);
  if (innerPack != 0) {
    out.push_back('\\');
    out.append(inner);
  }
  return out;
}

size_t nestedPrefixLength(std::string_view outer, u32 innerPack) {
  return nestedMemberName(outer, innerPack, {}).size();
}

NestedParse parseNestedName(std::string_view s, NestedRef& out) {
  out = NestedRef{};
  if (s.substr(0, 3) != "?\?>") return NestedParse::Plain;
  s.remove_prefix(3);
  u64 len = 0, pack = 0;
  // len is compared with what remains after the marker, so the substr below cannot come up short.
  if (!takeNumber(s, len, 6) || !takeText(s, "_") || !takeNumber(s, pack, 5) ||
      !takeText(s, "??\\") || len > s.size() || pack > 0xFFFF)
    return NestedParse::Broken;
  out.outer = s.substr(0, len);
  s.remove_prefix(len);
  out.innerPack = static_cast<u32>(pack);
  // Pack 0 means there is no inner member, so the name must end with outer.
  if (pack == 0) return s.empty() && !out.outer.empty() ? NestedParse::Nested : NestedParse::Broken;
  if (!takeText(s, "\\") || s.empty() || out.outer.empty()) return NestedParse::Broken;
  out.inner = s;
  return NestedParse::Nested;
}

bool splitVirtualName(const char* virtualName, i32 memberOffset, std::string_view& container,
                      std::string_view& memberPart) {
  if (!virtualName || memberOffset <= 0) return false;
  std::string_view name(virtualName);
  const size_t at = static_cast<size_t>(memberOffset);
  // The offset must point at the backslash between container and member, with at least one
  // character after it. Both results are views into virtualName and live no longer than it does.
  if (at + 1 >= name.size() || name[at] != '\\') return false;
  container = name.substr(0, at);
  memberPart = name.substr(at + 1);
  return true;
}

}  // namespace unpack
