// Ini text from outside: parsing, lookup and rewrite, the cipher, and the file readers.
// Properties: parse → serialize → parse gives the same sections and entries; a key written is found
// after a reparse; a text enciphered deciphers to itself; a file converted to the ciphered form
// reads back the same values, and converted back, the same again.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ini.h"
#include "platform/win/profile.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameSections(const plat::ProfileDoc& a, const plat::ProfileDoc& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const auto& x = a.sections[i];
    const auto& y = b.sections[i];
    if (x.name != y.name || x.entries.size() != y.entries.size()) return false;
    for (size_t j = 0; j < x.entries.size(); ++j)
      if (x.entries[j].key != y.entries[j].key || x.entries[j].value != y.entries[j].value ||
          x.entries[j].hasEquals != y.entries[j].hasEquals)
        return false;
  }
  return true;
}

// In memory where there is a tmpfs, since every rewrite syncs the file; removed at exit.
std::string scratchFile() {
  static std::string dir;
  static std::string path = [] {
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/qn_ini_fuzzXXXXXX"
                                                     : "/tmp/qn_ini_fuzzXXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(dir); });
    return dir + "/Quarn32.ini";
  }();
  return path;
}

std::string read(const std::string& file, bool ciphered, const std::string& section,
                 const std::string& key) {
  char out[qn::kIniRawValueSize] = {};
  qn::iniGetString(file, ciphered, section.c_str(), key.c_str(), "\x01missing", out, sizeof out);
  return out;
}

void files(std::string_view text, const plat::ProfileDoc& doc) {
  const std::string file = scratchFile();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // The first few entries with names the cipher can carry, as read from the plain file.
  struct Seen {
    std::string section, key, value;
  };
  std::vector<Seen> seen;
  // The ciphered form looks names up exactly, the plain one without regard to case: compare only
  // entries that no earlier name differing in case alone would shadow.
  auto unshadowed = [&doc](const plat::ProfileSection& s, const plat::ProfileEntry& e) {
    const plat::ProfileSection* first = doc.findSection(s.name);
    const plat::ProfileEntry* key = first ? doc.findEntry(s.name, e.key) : nullptr;
    return first && first->name == s.name && key && key->key == e.key;
  };
  for (const auto& s : doc.sections) {
    for (const auto& e : s.entries) {
      if (seen.size() == 8) break;
      // [Encryption] is the conversion's own record and stays plain.
      if (!e.hasEquals || e.key.empty() || s.name.find('\0') != std::string::npos ||
          e.key.find('\0') != std::string::npos || strcasecmp(s.name.c_str(), "Encryption") == 0 ||
          !unshadowed(s, e))
        continue;
      seen.push_back({s.name, e.key, read(file, false, s.name, e.key)});
    }
    qn::iniGetInt(file, false, s.name.c_str(), "Enabled", 0);
  }
  // A file that says it is ciphered already: only the way back is taken.
  if (qn::iniGetInt(file, false, "Encryption", "Enabled", 0) != 0) {
    if (qn::iniConvert(file, false) == 0)
      for (const auto& v : seen) read(file, false, v.section, v.key);
    return;
  }
  if (qn::iniConvert(file, true) != 0) return;
  for (const auto& v : seen) check(read(file, true, v.section, v.key) == v.value);
  if (qn::iniConvert(file, false) != 0) return;
  for (const auto& v : seen) check(read(file, false, v.section, v.key) == v.value);
}

}  // namespace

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
  plat::ProfileDoc again = plat::ProfileDoc::parse(doc.serialize());
  check(sameSections(doc, again));
  if (!doc.sections.empty()) {
    std::string name = doc.sections.front().name;
    again.write(name, "FuzzKey", "written");
    plat::ProfileDoc third = plat::ProfileDoc::parse(again.serialize());
    const plat::ProfileEntry* e = third.findEntry(name, "FuzzKey");
    check(e && e->value == "written");
    again.write(name, "FuzzKey", nullptr);
    again.write(name, nullptr, nullptr);
    (void)again.serialize();
  }
  // The cipher: the input enciphered deciphers to itself, so the decipher path is reached whole.
  // It carries zero-terminated texts, so the input counts up to its first zero.
  std::string_view plain = text.substr(0, std::min(text.find('\0'), size_t{qn::kIniCipherMaxText}));
  std::string hex, back;
  if (qn::iniEncipher(plain, hex)) check(qn::iniDecipher(hex, back) && back == plain);
  files(text, doc);
  return 0;
}
