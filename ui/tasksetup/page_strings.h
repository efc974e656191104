// Texts of the language modules for the task pages.
#pragma once
#include <string>

#include "platform/ui/resource_chain.h"

namespace tasksetup {

inline std::string pageString(u32 id) { return plat::ui::currentChain().string(id); }

// The text with its first "%s" replaced by value (the text alone when it has none).
inline std::string insertText(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace tasksetup
