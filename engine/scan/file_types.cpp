#include "engine/scan/file_types.h"

#include <algorithm>
#include <cstring>

#include "core/wildcards.h"
#include "platform/win/text.h"

namespace {

bool startsWith(const u8* bytes, size_t size, std::string_view magic) {
  return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

bool holds(const u8* bytes, size_t size, std::string_view text) {
  return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// A PDF may have bytes before its header; readers look through the first kilobyte.
constexpr size_t kPdfHeaderWindow = 1024;
// The central directory, which names every entry, sits at the end of a ZIP.
constexpr size_t kZipTailWindow = 64 * 1024;
constexpr size_t kZipNameAt = 30;

// A ZIP whose entries make an office package: the first entry (where writers put the package's
// index) or the directory at the end names "[Content_Types].xml", or it opens with "mimetype".
bool officePackage(const u8* bytes, size_t size) {
  if (size >= kZipNameAt) {
    const size_t nameLength = bytes[26] | static_cast<size_t>(bytes[27]) << 8;
    const size_t end = std::min(size, kZipNameAt + nameLength);
    const std::string_view first(reinterpret_cast<const char*>(bytes) + kZipNameAt,
                                 end - kZipNameAt);
    for (std::string_view lead :
         {"[Content_Types].xml", "mimetype", "_rels/", "docProps/", "word/", "xl/", "ppt/"})
      if (first.starts_with(lead)) return true;
  }
  const size_t tail = std::min(size, kZipTailWindow);
  return holds(bytes + size - tail, tail, "[Content_Types].xml");
}

}  // namespace

ContentKind contentKindOf(const u8* bytes, size_t size) {
  if (!bytes) return ContentKind::kOther;
  if (startsWith(bytes, size,
                 "\x7F"
                 "ELF") ||
      startsWith(bytes, size, "#!") || startsWith(bytes, size, "MZ") ||
      startsWith(bytes, size, "ZM"))
    return ContentKind::kProgram;
  if (startsWith(bytes, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") ||
      holds(bytes, std::min(size, kPdfHeaderWindow), "%PDF-"))
    return ContentKind::kDocument;
  if (startsWith(bytes, size, "PK\x03\x04"))
    return officePackage(bytes, size) ? ContentKind::kDocument : ContentKind::kArchive;
  return ContentKind::kOther;
}

void FileTypePatterns::build(std::string_view inclFileTypes) {
  std::string list = "." + plat::asciiLower(inclFileTypes) + ".";
  for (char& c : list)
    if (c == '\t') c = '.';
  wildcards_.clear();
  for (;;) {
    size_t at = list.find('?');
    if (at == std::string::npos) at = list.find('*');
    if (at == std::string::npos) break;
    // The entry around it runs between the dots on either side; the dot before it goes with it.
    const size_t begin = list.rfind('.', at);
    const size_t end = list.find('.', at);
    wildcards_.push_back(list.substr(begin + 1, end - begin - 1));
    list.erase(begin, end - begin);
  }
  plain_ = std::move(list);
}

bool FileTypePatterns::matches(std::string_view name) const {
  const size_t separator = name.find_last_of("/\\");
  if (separator == std::string_view::npos) return false;
  const std::string_view last = name.substr(separator + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == last.size()) return false;
  const std::string extension = plat::asciiLower(last.substr(dot + 1));
  if (plain_.find("." + extension + ".") != std::string::npos) return true;
  for (const std::string& pattern : wildcards_)
    if (aMatchesWildcards(pattern.c_str(), extension.c_str())) return true;
  return false;
}
