/*
 * Compares the string and message texts of several resource images. One pass parses each text into
 * a signature, holds it against the first one seen for the same type and id, and counts the id; a
 * second pass reports ids whose count is below the number of images. Problems are collected rather
 * than ending the check, so one run reports them all.
 */
#include "tools/rc/format_check.h"

#include <cstdio>
#include <map>
#include <utility>

#include "platform/res/format_text.h"

namespace qn::rc {

namespace {

// Message ids are shown as eight hex digits, string ids in decimal.
std::string entryName(u16 type, u32 id) {
  if (type != plat::kResTypeMessage) return "string " + std::to_string(id);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", id);
  return std::string("message ") + hex;
}

}  // namespace

std::vector<std::string> checkFormats(const std::vector<NamedImage>& family) {
  std::vector<std::string> problems;
  // (type, id) -> the first module's signature and that module's name.
  std::map<std::pair<u16, u32>, std::pair<plat::FormatSignature, std::string>> first;
  std::map<std::pair<u16, u32>, size_t> present;
  for (const NamedImage& m : family) {
    for (size_t i = 0; i < m.image.size(); ++i) {
      plat::ResEntry e = m.image.entry(i);
      if (e.type != plat::kResTypeString && e.type != plat::kResTypeMessage) continue;
      const std::string where = m.name + ": " + entryName(e.type, e.id);
      plat::FormatSignature sig;
      std::string why;
      if (!plat::formatSignature(e.text(), sig, &why)) {
        problems.push_back(where + ": " + why);
        continue;
      }
      if (e.type == plat::kResTypeMessage && sig.kind == plat::FormatSignature::Kind::kPrintf) {
        problems.push_back(where + ": a message text may hold only %1, %2 ... insertions");
        continue;
      }
      const auto key = std::make_pair(e.type, e.id);
      // Counts only texts that passed both checks above.
      ++present[key];
      // emplace leaves an existing entry alone, so every later module is compared with the first
      // one that had the id.
      auto [it, added] = first.emplace(key, std::make_pair(sig, m.name));
      if (!added && !(it->second.first == sig)) {
        problems.push_back(where + " asks for " + sig.describe() + ", " + it->second.second +
                           " for " + it->second.first.describe());
      }
    }
  }
  for (const auto& [key, count] : present) {
    if (count != family.size()) {
      problems.push_back(entryName(key.first, key.second) + " is missing in " +
                         std::to_string(family.size() - count) + " of the modules");
    }
  }
  return problems;
}

}  // namespace qn::rc
