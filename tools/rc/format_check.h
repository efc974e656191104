// The build's check of a module family (one module name, one module per language): every string
// and message text is a valid format (format_text.h), message texts use only numbered insertions,
// and all modules have the same ids asking for the same values, so a program that formats a text
// of one language formats it in every other.
#pragma once
#include <string>
#include <vector>

#include "platform/res/resource_image.h"

namespace qn::rc {

struct NamedImage {
  std::string name;  // for the messages, e.g. the image's file name
  plat::ResImage image;
};

// One message per problem found; empty when the family is consistent.
std::vector<std::string> checkFormats(const std::vector<NamedImage>& family);

}  // namespace qn::rc
