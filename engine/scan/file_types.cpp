#include "engine/scan/file_types.h"

#include "core/wildcards.h"
#include "platform/win/text.h"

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
