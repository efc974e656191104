// Ini parsing, lookup, rewrite and deciphering of untrusted text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ini.h"
#include "platform/win/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::ProfileDoc doc = plat::ProfileDoc::parse(text);
  std::string out;
  for (const auto& s : doc.sections) {
    doc.findSection(s.name);
    qn::iniDecipher(s.name, out);
    for (const auto& e : s.entries) {
      doc.findEntry(s.name, e.key);
      qn::iniDecipher(e.value, out);
      plat::profileValueUnquoted(e.value);
    }
  }
  if (!doc.sections.empty()) {
    std::string name = doc.sections.front().name;
    doc.write(name, "key", "value");
    doc.write(name, "key", nullptr);
    doc.write(name, nullptr, nullptr);
  }
  (void)doc.serialize();
  return 0;
}
