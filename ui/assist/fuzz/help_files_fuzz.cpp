// Contents, reference and page readers over arbitrary bytes. The first byte picks how the rest
// splits between the contents file and the reference file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ui/assist/help_contents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  std::istringstream toc(rest.substr(0, split));
  auto topics = qn::assist::readToc(toc);
  std::istringstream ref(rest.substr(split));
  auto ids = qn::assist::readHelpIds(ref, topics);
  qn::assist::HelpContents contents;
  contents.setTopics(topics, ids);
  for (const auto& topic : topics) {
    contents.neighbour(topic.address, qn::assist::Neighbour::Parent);
    contents.titleOf(topic.address);
  }
  std::istringstream page(rest);
  qn::assist::pageBodyContains(page, "A");
  qn::assist::localPathOf(rest.substr(0, split));
  return 0;
}
