// The exported text parsers on outside text. Properties: hex texts made from bytes convert back to
// the same bytes (both cases), valid UTF-8 survives the trip through UTF-16, the UTF-16 converter
// takes any units, and the wildcard matcher agrees with a small reference matcher of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_routines.h"
#include "core/wildcards.h"
#include "platform/win/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// "?" takes one character; "*" swallows the "*" and "?" after it, then looks for the first
// occurrence of the literal run that follows (at most 129 characters) and never a later one.
bool referenceMatch(std::string_view pattern, std::string_view name) {
  std::string p, n;
  for (char c : pattern) p += lower(c);
  for (char c : name) n += lower(c);
  std::string_view ps(p), ns(n);
  while (!ps.empty()) {
    if (ps.front() == '*') {
      while (!ps.empty() && (ps.front() == '*' || ps.front() == '?')) ps.remove_prefix(1);
      if (ps.empty()) return true;
      size_t run = std::min(ps.find_first_of("*?"), size_t{129});
      run = std::min(run, ps.size());
      size_t hit = ns.find(ps.substr(0, run));
      if (hit == std::string_view::npos) return false;
      ns.remove_prefix(hit + run);
      ps.remove_prefix(run);
    } else {
      if (ns.empty() || (ps.front() != '?' && ps.front() != ns.front())) return false;
      ps.remove_prefix(1);
      ns.remove_prefix(1);
    }
  }
  return ns.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text(all.c_str());  // up to the first zero, as the exports see it

  // Numbers and hex texts from the outside.
  aatox(text.c_str());
  std::vector<u8> bytes(text.size() / 2 + 1);
  aS2A(text.c_str(), bytes.data(), static_cast<u32>(bytes.size()));
  aHexToBin(bytes.data(), static_cast<u32>(bytes.size()), text.c_str());

  // Bytes to hex and back, in both cases.
  const u32 count = static_cast<u32>(std::min<size_t>(size, 512));
  std::string upper(count * 2 + 1, '\x7f'), lowerHex(count * 2 + 1, '\x7f');
  aA2S(data, static_cast<int>(count), upper.data());
  aHexFromBin(data, count, lowerHex.data());
  check(std::strlen(upper.c_str()) == count * 2 && std::strlen(lowerHex.c_str()) == count * 2);
  std::vector<u8> back(count + 1, 0xAA);
  check(aS2A(upper.c_str(), back.data(), count) == count);
  check(count == 0 || std::memcmp(back.data(), data, count) == 0);
  std::fill(back.begin(), back.end(), 0xAA);
  aHexToBin(back.data(), count, lowerHex.c_str());
  check(count == 0 || std::memcmp(back.data(), data, count) == 0);

  // UTF-8 to UTF-16 and back: the sizes asked first are the sizes used.
  int wideSize = aA2U(text.c_str(), nullptr, 0);
  check(wideSize >= 1);
  std::u16string wide(static_cast<size_t>(wideSize), u'\0');
  check(aA2U(text.c_str(), wide.data(), wideSize) == wideSize);
  int narrowSize = aU2A(wide.c_str(), nullptr, 0);
  check(narrowSize >= 1);
  std::string narrow(static_cast<size_t>(narrowSize), '\0');
  check(aU2A(wide.c_str(), narrow.data(), narrowSize) == narrowSize);
  std::u16string check16;
  if (plat::utf8ToUtf16(text, check16)) check(std::string(narrow.c_str()) == text);
  // Any UTF-16 units, lone surrogates included.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  units = std::u16string(units.c_str());
  if (int n = aU2A(units.c_str(), nullptr, 0); n > 0) {
    std::string out(static_cast<size_t>(n), '\0');
    check(aU2A(units.c_str(), out.data(), n) == n);
    if (n > 1) check(aU2A(units.c_str(), out.data(), n - 1) == 0);  // too small: refused
  }

  // Pattern and name, split at the first zero.
  size_t zero = all.find('\0');
  if (zero != std::string::npos) {
    std::string pattern = all.substr(0, zero);
    std::string name(all.c_str() + zero + 1);
    check(aMatchesWildcards(pattern.c_str(), name.c_str()) == referenceMatch(pattern, name));
  }
  return 0;
}
